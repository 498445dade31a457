// Whole updates through the families that send a request or an entry string of their own and
// then find the boot loader by the key exchange or its prompt, and through the two boot-loader
// generations, whose firmware follows the generation that answered.
#include "inline_entry_support.h"

#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

using run_test::InlineRun;
using run_test::RunBench;
using run_test::SealedKindOne;

TEST(EntryRequest, EveryProcedureUpdatesItsDevice) {
  // Entry string and key exchange (26, 137, and 232 with the line watch), request and key
  // exchange at 38400 (157), the short and the reset request (161, 178), entry string and prompt
  // (63), the burst (50), the older boot-loader generation (135), and the 2-byte request in the
  // hex text frame of family F (24, 86).
  for (const int type : {26, 137, 232, 157, 161, 178, 63, 50, 135, 24, 86}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    InlineRun run(static_cast<std::uint16_t>(type));
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text() << "\n" << run.Bench.Device->SummaryJson();
    EXPECT_TRUE(run.Written());
    EXPECT_EQ(run.Refusals(), 0);
    EXPECT_NE(run.NotedAtMs("application hands over to the boot loader"), 0u);
  }
}

// How many lines of the board say text, whatever status was shown behind it.
int LinesSaying(const run_test::RunBoard& board, std::string_view text) {
  return static_cast<int>(std::count_if(board.Lines.begin(), board.Lines.end(), [text](const std::string& line) {
    return std::string_view{line}.substr(0, line.find(" | ")) == text;
  }));
}

TEST(EntryRequest, FamilyFSendsItsRequestInAHexTextFrameAndShowsTheByteThatEndedTheWait) {
  const std::string framed = BuildFrameF(device_data::FamilyFRequest());
  struct Case {
    std::uint16_t Type;
    bool Restart;  // the boot loader runs from power-on and nothing is sent to the application
  } cases[] = {{24, false}, {86, false}, {24, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << (c.Restart ? " restart mode" : ""));
    InlineRun run(c.Type);
    if (c.Restart) {
      run.Bench.Ctx.Options.Restart = true;
      run.Device.StartInApplication = false;
      run.Device.BootWindowMs = 0;
    }
    run.Run();
    const run_test::RunBoard& board = run.Bench.Board;
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << board.Text() << "\n" << run.Bench.Device->SummaryJson();
    EXPECT_TRUE(run.Written());
    EXPECT_EQ(run.SentWith(framed).size(), c.Restart ? 0u : 1u);
    // "sent" in both modes, and "?" (63) ended the wait.
    EXPECT_EQ(LinesSaying(board, "sent"), 1) << board.Text();
    EXPECT_EQ(LinesSaying(board, "recd = 63 ="), 1) << board.Text();
    EXPECT_TRUE(run.Bench.Device->Stats().Anomalies.empty()) << run.Bench.Device->SummaryJson();
  }
}

TEST(EntryRequest, FamilyFWithoutAnAnswerEndsTheRunWithThree) {
  // The application listens at another rate: it never takes the request. In restart mode a
  // device that never announces itself holds an unattended run only as long as its bound.
  struct Case {
    bool Restart;
    std::uint64_t AtLeastMs;
  } cases[] = {{false, 1200}, {true, kUnattendedWaitLimitMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Restart ? "restart mode" : "entry");
    InlineRun run(24);
    run.Device.EntryBps = 9600;
    if (c.Restart) {
      run.Bench.Unattended(true);
      run.Bench.Ctx.Options.Restart = true;
    }
    run.Run();
    const run_test::RunBoard& board = run.Bench.Board;
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << board.Text();
    EXPECT_EQ(run.NotedAtMs("application hands over"), 0u);
    EXPECT_EQ(LinesSaying(board, "sent"), 1) << board.Text();
    EXPECT_EQ(std::count_if(board.Lines.begin(), board.Lines.end(),
                            [](const std::string& l) { return l.starts_with("recd"); }),
              0)
        << board.Text();
    EXPECT_GE(run.Bench.NowMs(), c.AtLeastMs);
  }
}

TEST(EntryRequest, TypesUpdatedOnlyInRestartModeFindTheRunningBootLoader) {
  // 116 and 117 offer no restart option: the run is always in restart mode, sends nothing to an
  // application, and finds the boot loader that runs from power-on by the ready handshake. The
  // boot loader of 116 says its ready text unasked; 117 is asked.
  struct Case {
    std::uint16_t Type;
    bool ReadyRequest;
    const char* Instruction;
  };
  for (const Case c : {Case{116, false, "Waiting for ISP mode | ok"}, Case{117, true, "Power off and next power on the device | ok"}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type);
    InlineRun run(c.Type);
    run.Device.StartInApplication = false;
    run.Device.BootWindowMs = 0;
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text() << "\n" << run.Bench.Device->SummaryJson();
    EXPECT_TRUE(run.Written());
    EXPECT_TRUE(run.Bench.Device->Stats().Anomalies.empty()) << run.Bench.Device->SummaryJson();
    const std::string& sent = run.Bench.Wire.HostSent();
    EXPECT_EQ(sent.find("Start ISP mode") != std::string::npos, c.ReadyRequest);
    const std::string_view request = device_data::PlainRequest(c.Type);
    EXPECT_TRUE(request.empty() || sent.find(request) == std::string::npos);
    EXPECT_TRUE(run.Bench.Board.Has(c.Instruction)) << run.Bench.Board.Text();
  }
}

TEST(EntryRequest, TypeFiftyOneIsFoundByTheKeyExchangeAt57600) {
  // Nothing goes to the application: the boot loader runs from power-on and exchanges the key
  // at 57600 bit/s.
  InlineRun run(51);
  run.Device.StartInApplication = false;
  run.Device.BootWindowMs = 0;
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text();
  EXPECT_TRUE(run.Written());
  EXPECT_TRUE(run.Bench.Device->Stats().Anomalies.empty()) << run.Bench.Device->SummaryJson();
  EXPECT_EQ(run.Bench.Device->Stats().Commands.at("key"), 1);
  EXPECT_TRUE(run.Bench.Board.Has("Power off and next power on the device")) << run.Bench.Board.Text();
}

TEST(EntryRequest, TypeFiftyOneWithoutABootLoaderEndsAnUnattendedRunAtTheWaitLimit) {
  // The key exchange has no limit of its own; with nobody to stop it the wait is bounded.
  InlineRun run(51);
  run.Device.StartInApplication = true;  // an application that takes no entry: nothing comes
  run.Bench.Unattended(true);
  const std::uint64_t start = run.Bench.NowMs();
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
  EXPECT_GE(run.Bench.NowMs() - start, kUnattendedWaitLimitMs);
  EXPECT_LT(run.Bench.NowMs() - start, kUnattendedWaitLimitMs + 10000);
}

TEST(EntryRequest, ABundleOfOneSelfNamedFirmwareUpdatesItsDevice) {
  // The catalogue lacks 5 and 271: their firmwares name themselves, and a bundle of one such
  // firmware is a firmware set of one. Type 5 takes the boot request, 271 answers the newer
  // generation's long prompt and exchanges the key.
  for (const std::uint16_t type : {std::uint16_t{5}, std::uint16_t{271}}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    InlineRun run(type, {"1", "AUTO"}, "Sample module " + std::to_string(type));
    ASSERT_EQ(run.Bench.Ctx.FirmwareImage.DeviceType, type);
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text() << "\n" << run.Bench.Device->SummaryJson();
    EXPECT_TRUE(run.Written());
    EXPECT_TRUE(run.Bench.Device->Stats().Anomalies.empty()) << run.Bench.Device->SummaryJson();
    EXPECT_NE(run.NotedAtMs("application hands over to the boot loader"), 0u);
  }
  // Without its own name the firmware has no device type: there is nothing to update.
  InlineRun nameless(5);
  EXPECT_EQ(nameless.Bench.Ctx.FirmwareImage.DeviceType, 0);
  nameless.Run();
  EXPECT_EQ(nameless.Bench.Ctx.ExitCode, 1u);
}

TEST(EntryRequest, AnEntryStringWithoutItsWakeUpPauseIsRefused) {
  // A type-26 device hears a type-232 run: another string behind the wake-up.
  InlineRun run(232);
  run.Device.DeviceType = 26;
  run.Device.Firmware = SealedKindOne(26, "2.01");
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
  EXPECT_EQ(run.Refusals(), 1);
  EXPECT_EQ(run.NotedAtMs("application hands over"), 0u);
}

TEST(EntryRequest, AnOlderGenerationAnsweringANewerGenerationsEntryGetsTheTypeOneThirtyFiveFirmware) {
  // The whole set: the load picks the newest generation's firmware (292) by itself.
  RunBench bench({{1, SealedKindOne(135, "2.07")}, {1, SealedKindOne(271, "2.07")}, {1, SealedKindOne(292, "2.07")}}, {"1", "AUTO"});
  bench.Unattended(false);
  ASSERT_EQ(bench.Ctx.FirmwareImage.DeviceType, 292);
  sim::DeviceSetup device;
  device.DeviceType = 135;
  device.Firmware = SealedKindOne(135, "2.01");
  device.ContainerKind = 1;
  device.StartInApplication = true;
  device.BootWindowMs = 500;
  bench.Connect(device);
  // The entry alone switches to the firmware of the generation that answered.
  bench.Ctx.SelectedPort = "COM1";
  bench.Wire.RSinitbps(bench.Ctx.SelectedPort, 115200, 'N');
  const EntryRow& row = EntryRowOf(292);
  EntryFunctionOf(row.Procedure)(bench.Ctx, EntryCall{292, row, 0});
  EXPECT_FALSE(bench.Ctx.TimedOut);
  EXPECT_EQ(bench.Ctx.FirmwareImage.DeviceType, 135);
}

std::vector<std::uint8_t> GenerationFirmware(std::uint16_t type, const std::string& version) {
  // The catalogue lacks 271: its firmware names itself.
  return SealedKindOne(type, version, type == 271 ? "Sample network module" : "");
}

sim::DeviceSetup NewerGenerationDevice(std::uint16_t type) {
  sim::DeviceSetup device;
  device.DeviceType = type;
  device.Firmware = GenerationFirmware(type, "2.01");
  device.ContainerKind = 1;
  device.StartInApplication = true;
  // After its restart the newer boot loader prompts until the repeat pass synchronises it.
  device.BootWindowMs = 0;
  return device;
}

TEST(EntryRequest, ANewerGenerationsLongPromptLoadsTheLastNewerFirmwareOfTheSet) {
  // The entry alone, started with the firmware of From: 271 is loaded when the set holds it,
  // then 292 likewise.
  struct Case {
    std::vector<std::uint16_t> Set;
    std::uint16_t From;
    std::uint16_t Device;
    std::uint16_t Loaded;
  };
  const Case cases[] = {
      {{135, 271, 292}, 135, 292, 292},
      {{135, 271}, 135, 271, 271},
      {{271, 292}, 271, 292, 292},
      {{135, 292}, 135, 292, 292},
      {{135}, 135, 271, 135},  // nothing newer to load
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.From << " with " << c.Set.size() << " firmwares");
    std::vector<pack::ContainerInput> bundle;
    for (const std::uint16_t t : c.Set) bundle.push_back({1, GenerationFirmware(t, "2.07")});
    RunBench bench(bundle, {"1", "AUTO"});
    bench.Unattended(false);
    OpenFile(bench.Ctx, {}, 0, c.From);
    ASSERT_EQ(bench.Ctx.FirmwareImage.DeviceType, c.From);
    bench.Connect(NewerGenerationDevice(c.Device));
    bench.Ctx.SelectedPort = "COM1";
    bench.Wire.RSinitbps(bench.Ctx.SelectedPort, 115200, 'N');
    const EntryRow& row = EntryRowOf(c.From);
    EntryFunctionOf(row.Procedure)(bench.Ctx, EntryCall{c.From, row, 0});
    EXPECT_FALSE(bench.Ctx.TimedOut);
    EXPECT_EQ(bench.Ctx.FirmwareImage.DeviceType, c.Loaded);
    EXPECT_EQ(bench.Device->Stats().Commands.at("key"), 1);  // the long prompt's key exchange
  }
}

TEST(EntryRequest, ANewerGenerationDeviceIsUpdatedFromTheWholeSet) {
  RunBench bench({{1, GenerationFirmware(135, "2.07")}, {1, GenerationFirmware(271, "2.07")},
                  {1, GenerationFirmware(292, "2.07")}},
                 {"1", "AUTO"});
  bench.Unattended(false);
  ASSERT_EQ(bench.Ctx.FirmwareImage.DeviceType, 292);
  bench.Connect(NewerGenerationDevice(292));
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 6u) << bench.Board.Text() << "\n" << bench.Device->SummaryJson();
  EXPECT_TRUE(bench.Device->Stats().Anomalies.empty()) << bench.Device->SummaryJson();
  const std::vector<std::uint8_t> file = GenerationFirmware(292, "2.07");
  const std::size_t count = (file.size() + 4 - 72) / 128 * 128;
  const std::vector<std::uint8_t>& memory = bench.Device->Memory();
  ASSERT_GE(memory.size(), count);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(count), memory.begin()));
}

TEST(EntryRequest, TwoGenerationsWithoutAnswerTryTwelveTimesAndEndTheRun) {
  InlineRun run(135);
  run.Device.EntryBps = 9600;  // it never hears a request
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
  // Four rounds of A, B and C, each round 400 ms longer: 12 tries, about 31 s.
  EXPECT_EQ(run.SentWith(device_data::TwoGenerationRequest(0)).size(), 4u);
  EXPECT_GT(run.Bench.NowMs(), 25000u);
  EXPECT_LT(run.Bench.NowMs(), 40000u);
}

}  // namespace
}  // namespace quillon
