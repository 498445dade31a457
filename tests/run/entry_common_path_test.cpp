// Whole updates through the common boot-loader path: the wake-up material (the 0xFF burst, the
// two 0xFF, the text at 1200 bit/s, the entry string, the unframed wake requests of family H),
// the key exchange, the pattern synchronisation and the "ISP" challenge; the four attempts of
// the directly connected 199; the "VG" frames of family H seen from the device.
#include "inline_entry_support.h"

#include "devices/link_offers.h"
#include "devices/shared_device_data.h"
#include "devices/stage_types.h"
#include "families/entry/entry_procedures.h"
#include "protocol/challenge_reader.h"
#include "protocol/tokens.h"
#include "sim/device_link.h"

namespace quillon {
namespace {

using run_test::InlineRun;
using run_test::RunBench;
using run_test::SealedKindOne;

int AnomalyCount(const InlineRun& run, const std::string& kind) {
  const auto& anomalies = run.Bench.Device->Stats().Anomalies;
  const auto it = anomalies.find(kind);
  return it == anomalies.end() ? 0 : it->second;
}

TEST(EntryCommonPath, EveryWakeUpAndSynchronisationUpdatesItsDevice) {
  struct Case {
    int Type;
    bool Direct;        // "&Direct connection" on the program and a device without the frames
    bool InApplication; // the application runs at the start (else the boot loader)
    const char* Handed; // what the device notes when its boot loader takes over
  };
  const Case cases[] = {
      // Family H: the unframed wake request, then the pair wake (94) or the challenge (95, 129),
      // in "VG" frames or unframed on a direct connection.
      {94, false, true, "application hands over"},
      {94, true, true, "application hands over"},
      {95, false, true, "challenge answered"},
      {95, true, true, "challenge answered"},
      {129, false, true, "challenge answered"},
      {129, true, true, "challenge answered"},
      // The 0xFF burst at 9600 and at 115200, the pair wake at 9600, the texts at 1200.
      {76, false, true, "application hands over"},
      {79, false, true, "application hands over"},
      {91, false, true, "application hands over"},
      {67, false, true, "application hands over"},
      {89, false, true, "application hands over"},
      // The entry string, then the key exchange at 4800 with the speed set (90) or kept (93).
      {90, false, true, "application hands over"},
      {93, false, true, "application hands over"},
      // The challenge after the operator's service function, without a time limit.
      {53, false, true, "challenge answered"},
      // The pattern synchronisation of a boot loader started at power-on.
      {109, false, false, "boot loader entered"},
      // The directly connected 199 (entry family 30199), first attempt.
      {199, false, true, "application hands over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << (c.Direct ? " direct" : ""));
    InlineRun run(static_cast<std::uint16_t>(c.Type));
    run.Bench.Ctx.Options.DirectConnection = c.Direct;
    run.Device.DirectConnection = c.Direct;
    run.Device.StartInApplication = c.InApplication;
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text() << "\n" << run.Bench.Device->SummaryJson();
    EXPECT_TRUE(run.Written());
    EXPECT_EQ(run.Refusals(), 0);
    EXPECT_EQ(AnomalyCount(run, "bad_check"), 0);
    EXPECT_NE(run.NotedAtMs(c.Handed), 0u);
  }
}

TEST(EntryCommonPath, AFramedFamilyHDeviceTakesNothingFromADirectConnection) {
  // With "&Direct connection" on, the program sends its commands unframed: a device that takes
  // "VG" frames never starts its boot loader.
  for (const int type : {94, 95, 129}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    InlineRun run(static_cast<std::uint16_t>(type));
    run.Bench.Ctx.Options.DirectConnection = true;
    run.Device.ServiceFunctionAfterMs = 0;
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
    EXPECT_FALSE(run.Written());
    EXPECT_EQ(run.NotedAtMs("application hands over"), 0u);
  }
}

TEST(EntryCommonPath, ATextOrRequestOfAnotherTypeIsRefused) {
  // The device hears the wake-up material of another type of its group.
  struct Case {
    int RunType;
    int DeviceType;
  };
  const Case cases[] = {{89, 67}, {67, 89}, {93, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.DeviceType << " hearing " << c.RunType);
    InlineRun run(static_cast<std::uint16_t>(c.RunType));
    run.Device.DeviceType = static_cast<std::uint16_t>(c.DeviceType);
    run.Device.Firmware = SealedKindOne(static_cast<std::uint16_t>(c.DeviceType), "2.01");
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
    EXPECT_GE(run.Refusals(), 1);
    EXPECT_EQ(run.NotedAtMs("application hands over"), 0u);
  }
}

TEST(EntryCommonPath, DirectlyConnected199TriesFourRatesThenEnds) {
  // A device listening at one rate: the entry string goes out at 19200, 9600 and 4800, and the
  // fourth attempt sends the 12-byte request at 115200; 38400 hears none of them.
  struct Case {
    std::int32_t ListenBps;
    std::size_t Strings;   // entry strings sent
    std::size_t Requests;  // last requests sent
    std::uint32_t Exit;
  };
  const Case cases[] = {
      {19200, 1, 0, 6}, {9600, 2, 0, 6}, {4800, 3, 0, 6}, {115200, 3, 1, 6}, {38400, 3, 1, 3},
  };
  const std::string entry(device_data::CommonPathEntryString(kDirect199Framing));
  const std::string request(device_data::Direct199LastRequest());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "listening at " << c.ListenBps);
    InlineRun run(199);
    run.Device.EntryBps = c.ListenBps;
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, c.Exit) << run.Bench.Board.Text();
    EXPECT_EQ(run.Written(), c.Exit == 6);
    EXPECT_EQ(run.SentWith(entry).size(), c.Strings);
    EXPECT_EQ(run.SentWith(request).size(), c.Requests);
    if (c.Exit == 6) {
      EXPECT_NE(run.NotedAtMs("entry taken at " + std::to_string(c.ListenBps) + " bit/s"), 0u);
    }
  }
}

TEST(EntryCommonPath, ChallengeWaitIsLimitedOnlyForTheByteFrameTypes) {
  // The operator starts the service function late, and the wake request is never heard.
  struct Case {
    int Type;
    std::uint32_t ServiceAfterMs;  // 0: never
    std::uint32_t Exit;
  };
  const Case cases[] = {
      {95, 20000, 6},  // inside the 25 s
      {95, 0, 3},      // never: the 25 s run out
      {129, 0, 3},
      {53, 60000, 6},  // no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << ", service function after " << c.ServiceAfterMs);
    InlineRun run(static_cast<std::uint16_t>(c.Type));
    run.Device.EntryBps = 9600;  // the unframed wake request at 115200 is garbage to it
    run.Device.ServiceFunctionAfterMs = c.ServiceAfterMs;
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, c.Exit) << run.Bench.Board.Text();
    EXPECT_EQ(run.Written(), c.Exit == 6);
    if (c.Exit == 3) {
      EXPECT_GE(run.Bench.NowMs(), 25000u);
      EXPECT_LT(run.Bench.NowMs(), 27000u);
    }
  }
}

TEST(EntryCommonPath, GarbageBeforeTheChallengeStillGetsItAnswered) {
  // Noise, a cut-off "IS", and an "ISP" whose twelfth byte is not CR.
  const std::string lead = std::string("\x00\xFFIS", 4) + "xISP12345678Z" + "ISP\r";
  for (const int type : {53, 95}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    InlineRun run(static_cast<std::uint16_t>(type));
    run.Device.ChallengeLead = lead;
    run.Device.ServiceFunctionAfterMs = 1000;
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text();
    EXPECT_TRUE(run.Written());
    EXPECT_EQ(run.Refusals(), 0);
  }
}

// A device on the wire with the program's port open at 115200, driven byte by byte.
struct DeviceAtHand {
  RunBench Bench;
  explicit DeviceAtHand(std::uint16_t type, const sim::DeviceSetup& setup)
      : Bench({{1, SealedKindOne(type, "2.07")}}, {"1", "AUTO"}) {
    Bench.Connect(setup);
    Bench.Ctx.SelectedPort = "COM1";
    Bench.Wire.RSinitbps(Bench.Ctx.SelectedPort, 115200, 'N');
  }
  // Everything the device sent within ms.
  std::string Heard(std::uint32_t ms) {
    Bench.Clock.Sleep(ms);
    std::string got;
    std::uint8_t b = 0;
    while (Bench.Wire.RSread(b)) got.push_back(static_cast<char>(b));
    return got;
  }
  int Anomaly(const std::string& kind) const {
    const auto& anomalies = Bench.Device->Stats().Anomalies;
    const auto it = anomalies.find(kind);
    return it == anomalies.end() ? 0 : it->second;
  }
};

sim::DeviceSetup ChallengeDevice(std::uint16_t type) {
  sim::DeviceSetup setup;
  setup.DeviceType = type;
  setup.Firmware = SealedKindOne(type, "2.01");
  setup.ContainerKind = 1;
  setup.StartInApplication = true;
  setup.ServiceFunctionAfterMs = 10;
  return setup;
}

// The answer as the program sends it: whole, or one byte per frame (head, byte, check byte),
// each in a "VG" frame for the byte-frame types.
std::string AnswerOnTheLine(const std::string& answer, bool byteFrames, int spoilCheckAt) {
  if (!byteFrames) return answer;
  std::string line;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    std::string frame(device_data::ByteFrameHead());
    const auto b = static_cast<std::uint8_t>(answer[i]);
    frame.push_back(static_cast<char>(b));
    std::uint8_t check = ByteFrameCheck(b);
    if (static_cast<int>(i) == spoilCheckAt) check ^= 0x01;
    frame.push_back(static_cast<char>(check));
    line += sim::VgFrame(frame, 0x03);
  }
  return line;
}

TEST(EntryCommonPath, AWrongChallengeAnswerIsRefusedAndTheRightOneStillTaken) {
  struct Case {
    int Type;
    int SpoilByte;   // answer byte changed (-1: none)
    int SpoilCheck;  // answer frame whose check byte is changed (-1: none)
    int Refusals;
  };
  const Case cases[] = {
      {53, 5, -1, 1},   // a transformed byte off by one
      {53, 11, -1, 1},  // no CR at the end
      {95, 5, -1, 1},
      {95, -1, 4, 1},   // a frame with a bad check byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " byte " << c.SpoilByte << " check " << c.SpoilCheck);
    const auto type = static_cast<std::uint16_t>(c.Type);
    DeviceAtHand device(type, ChallengeDevice(type));
    ChallengeCollector collector;
    bool whole = false;
    for (const char b : device.Heard(500)) {
      whole = collector.Take(static_cast<std::uint8_t>(b));
      if (whole) break;
    }
    ASSERT_TRUE(whole);
    const std::string answer = ChallengeAnswerText(collector.Challenge());
    const bool byteFrames = ByteFrameEntryType(type);

    std::string spoiled = answer;
    if (c.SpoilByte >= 0) spoiled[static_cast<std::size_t>(c.SpoilByte)] ^= 0x01;
    device.Bench.Wire.RSwrite(AnswerOnTheLine(spoiled, byteFrames, c.SpoilCheck));
    const std::string after = device.Heard(1000);
    EXPECT_EQ(device.Anomaly("entry_refused"), c.Refusals);
    EXPECT_NE(after.find("ISP"), std::string::npos);  // it goes on asking
    EXPECT_EQ(after.find("????????"), std::string::npos);

    device.Bench.Wire.RSwrite(AnswerOnTheLine(answer, byteFrames, -1));
    EXPECT_NE(device.Heard(1000).find("????????"), std::string::npos);
    EXPECT_EQ(device.Anomaly("entry_refused"), c.Refusals);
  }
}

TEST(EntryCommonPath, AFamilyHBootLoaderTakesOnlyGoodVgFrames) {
  // The boot loader of a 94 started at power-on, synchronised by the program; then the ready
  // request in a frame with a bad check, unframed, with the mark of 95, and as it should be.
  sim::DeviceSetup setup;
  setup.DeviceType = 94;
  setup.Firmware = SealedKindOne(94, "2.01");
  setup.ContainerKind = 1;
  DeviceAtHand device(94, setup);
  SyncOptions sync;
  sync.SyncWaitMs = 3000;
  SyncBootLoader(device.Bench.Ctx, sync);
  ASSERT_FALSE(device.Bench.Ctx.TimedOut);
  const std::string ready = "Start ISP mode\r\n";
  std::string badCheck = sim::VgFrame(ready, 0x01);
  badCheck.back() = static_cast<char>(badCheck.back() ^ 0x40);
  struct Case {
    const char* What;
    std::string Bytes;
    bool Answered;
    int BadChecks;  // "bad_check" anomalies after it
  };
  const Case cases[] = {
      {"bad check", badCheck, false, 1},
      {"unframed", ready, false, 1},
      {"mark of 95", sim::VgFrame(ready, 0x03), false, 2},
      {"good frame", sim::VgFrame(ready, 0x01), true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    device.Bench.Wire.RSwrite(c.Bytes);
    EXPECT_EQ(!device.Heard(200).empty(), c.Answered);
    EXPECT_EQ(device.Anomaly("bad_check"), c.BadChecks);
  }
}

}  // namespace
}  // namespace quillon
