// The simulated boot loaders against the updater's own transactions: entry, resynchronisation,
// identification and acknowledged commands, for a stuffed-frame type and an FF-frame type.
#include <gtest/gtest.h>

#include "sim_test_support.h"

namespace quillon {
namespace {

using sim::DeviceSetup;
using sim_test::SimBench;

// Builds a setup that fixes only the device type and leaves every other field at its default, so
// each test changes just the fields it is about.
DeviceSetup DeviceOf(std::uint16_t type) {
  DeviceSetup s;
  s.DeviceType = type;
  return s;
}

// Types 81 and 88 turn the scrambler on during resynchronisation and count three resyncs; type 28
// stays plain and counts none.
TEST(SimDevice, StuffedBootLoadersTakeTheUpdatersEntryResyncIdentificationAndCommands) {
  struct Case {
    std::uint16_t Type;
    std::int32_t Bps;
    bool Scrambled;
    std::string Ready;
    std::vector<std::string> Unlock;  // what the erase of its memory wants first
  } cases[] = {
      {81, 4800, true, "ISP ready", {}},
      {88, 115200, true, "ISP-Ready", {std::string("(\x45\x67\x01\x23", 5), std::string("T\xCD\xEF\x89\xAB", 5)}},
      {28, 4800, false, "ISP ready", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    // Each case gets a fresh bench, so the statistics checked below count only this case's
    // traffic.
    SimBench bench(DeviceOf(c.Type));
    EXPECT_EQ(bench.Device->BootLine().Bps, c.Bps);
    ASSERT_EQ(bench.EnterStuffedBootLoader(), c.Ready);

    // The seed is set before IspResync so the resync works from a fixed, known key.
    bench.Ctx.ScrambleSeed = 0x5EED1234u;
    IspResync(bench.Ctx);
    EXPECT_FALSE(bench.Ctx.TimedOut);
    EXPECT_EQ(bench.Ctx.ScramblerOn, c.Scrambled);
    EXPECT_EQ(bench.Device->Stats().Resyncs, c.Scrambled ? 3 : 0);

    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    // The zeros and false are the same identification arguments used in every test here.
    ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false));
    EXPECT_EQ(typeWord, c.Type);
    EXPECT_EQ(reply.substr(0, 5), "Y1.05");

    // The time base, the unlock keys, then an erase of the memory: all acknowledged.
    IspCommand(bench.Ctx, std::string_view{"\x8A\x80\xC1", 3}, false, 0);
    EXPECT_FALSE(bench.Ctx.TimedOut);
    // Only type 88 asks for keys, two 5-byte strings; the others go straight to the erase.
    for (const std::string& key : c.Unlock) IspCommand(bench.Ctx, key, false, 0);
    IspCommand(bench.Ctx, "k", true, 0);
    EXPECT_FALSE(bench.Ctx.TimedOut);
    EXPECT_EQ(bench.Device->Stats().Erases, 1);

    const sim::DeviceStats& stats = bench.Device->Stats();
    // at() throws when no "Y" was counted, so a missing count fails the test instead of reading as
    // zero.
    EXPECT_EQ(stats.Commands.at("Y"), 3);
    // count() is used rather than at(), because a kind that never happened has no entry at all.
    EXPECT_EQ(stats.Anomalies.count("bad_check"), 0u);

    // The device counts every byte that crossed the line, each way, and reports both counts.
    EXPECT_EQ(stats.BytesReceived, bench.Wire.HostSent().size());
    EXPECT_EQ(stats.BytesSent, bench.Wire.DeviceSent().size());
    const std::string summary = bench.Device->SummaryJson();
    // The match takes in the trailing comma and newline, so a count of 12 cannot pass on a field
    // that reads 120.
    EXPECT_NE(summary.find("\"bytes_received\": " + std::to_string(bench.Wire.HostSent().size()) + ",\n"),
              std::string::npos);
    EXPECT_NE(summary.find("\"bytes_sent\": " + std::to_string(bench.Wire.DeviceSent().size()) + ",\n"),
              std::string::npos);
  }
}

// After the resync the host's seed has bits flipped: 0x11111111 ^ 0x00FF0000 gives 0x11EE1111, a
// key the device never heard, so its check of the next scrambled frame fails.
TEST(SimDevice, AScrambledCommandAfterALostResyncFailsItsCheckUntilTheNextResync) {
  SimBench bench(DeviceOf(81));
  ASSERT_FALSE(bench.EnterStuffedBootLoader().empty());
  bench.Ctx.ScrambleSeed = 0x11111111u;
  IspResync(bench.Ctx);
  // The updater's key moves on without the device hearing it.
  bench.Ctx.ScrambleSeed ^= 0x00FF0000u;
  // The device answers nothing to a frame that fails its check and counts one bad_check anomaly
  // instead.
  EXPECT_EQ(bench.Ask("Y", 8, 600), "");
  EXPECT_EQ(bench.Device->Stats().Anomalies.at("bad_check"), 1);
  // IspCommand resynchronises between its attempts and so gets through.
  IspCommand(bench.Ctx, std::string_view{"\x8A\x80\xC1", 3}, false, 0);
  EXPECT_FALSE(bench.Ctx.TimedOut);
}

// The FF-frame types all run their boot line at 115200, and they answer without the stuffed entry
// that the other test goes through.
TEST(SimDevice, FfFrameBootLoadersAnswerIdentificationPollingAndCommands) {
  for (const int type : {208, 210, 214}) {
    SCOPED_TRACE(type);
    DeviceSetup setup = DeviceOf(static_cast<std::uint16_t>(type));
    setup.IspVersion = "2.31";
    setup.SerialNumber = 0x1234;
    SimBench bench(setup);
    EXPECT_EQ(bench.Device->BootLine().Bps, 115200);
    // The entry's polling: "Y" in a frame, an 11-byte answer three times alike.
    std::string first;
    // Each of the three polls must give 11 bytes equal to the first answer.
    for (int i = 0; i < 3; ++i) {
      SendFrame(bench.Ctx, bench.Wire, "Y", 0);
      const std::string answer = bench.Read(11, 400);
      ASSERT_EQ(answer.size(), 11u);
      if (i == 0) first = answer;
      EXPECT_EQ(answer, first);
    }
    EXPECT_EQ(first.substr(0, 5), "V2.31");
    // Byte 9 of the answer is the bitwise complement of byte 7.
    EXPECT_EQ(static_cast<std::uint8_t>(first[7]) ^ static_cast<std::uint8_t>(first[9]), 0xFF);

    IspResync(bench.Ctx);  // a plain link: nothing is sent
    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false));
    EXPECT_EQ(typeWord, type);
    EXPECT_EQ(reply.substr(7, 4), std::string("\x00\x00\xFF\xFF", 4));

    IspCommand(bench.Ctx, "k", true, 0);
    EXPECT_FALSE(bench.Ctx.TimedOut);
    EXPECT_EQ(bench.Device->Stats().Erases, 1);
    // An empty map means no anomaly of any kind was counted over the whole exchange.
    EXPECT_TRUE(bench.Device->Stats().Anomalies.empty());
  }
}

// Every form is given the extra 0x5C, but only 'L' reports it; the others give 0xFF. The forms 'v'
// and '-' report type 0.
TEST(SimDevice, IdentificationReplyForms) {
  struct Case {
    char Form;
    std::string Head;
    std::uint16_t TypeWord;
    std::uint8_t Extra;
  } cases[] = {
      {'Y', "Y2.07", 28, 0xFF},  {'W', "W2.07", 28, 0xFF}, {'L', "L2.07", 28, 0x5C},
      {'v', "v2.07", 0, 0xFF},   {'V', "V2.07", 28, 0xFF}, {'-', std::string("-03\x94", 4), 0, 0xFF},
  };
  for (const Case& c : cases) {
    DeviceSetup setup = DeviceOf(28);
    setup.IdentifyForm = c.Form;
    setup.IdentifyExtra = 0x5C;
    setup.IspVersion = "2.07";
    SimBench bench(setup);
    ASSERT_FALSE(bench.EnterStuffedBootLoader().empty());
    IspResync(bench.Ctx);
    std::string reply;
    // typeWord starts at 1, so the expected 0 for 'v' and '-' shows that IspIdentify wrote it.
    std::uint16_t typeWord = 1;
    std::uint8_t extra = 0;
    ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false)) << c.Form;
    EXPECT_EQ(reply.substr(0, c.Head.size()), c.Head) << c.Form;
    EXPECT_EQ(typeWord, c.TypeWord) << c.Form;
    EXPECT_EQ(extra, c.Extra) << c.Form;
  }
}

// Identification is asked straight away, with no entry step, and reports 0x0123 in place of type
// 210.
TEST(SimDevice, IspModuleTypeOverridesTheDeviceTypeInIdentification) {
  DeviceSetup setup = DeviceOf(210);
  setup.IspModuleType = 0x0123;
  SimBench bench(setup);
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false));
  EXPECT_EQ(typeWord, 0x0123);
}

// Each case must make MakeSimDevice return null and leave an error containing its fragment. The
// bad inputs are an unknown type, a malformed version, a length with no size class, firmware
// shorter than the 32768 bytes the layout wants, a drop rate above 1, two option bytes where three
// are read, parts lying outside, and a stuck cell at 0x8000, which is one past the last of 32768
// cells.
TEST(MakeSimDevice, RefusesWhatItCannotSimulate) {
  struct Case {
    DeviceSetup Setup;
    std::string Message;
  };
  std::vector<Case> cases;
  cases.push_back({DeviceOf(107), "no simulated device for type 107"});
  DeviceSetup version = DeviceOf(81);
  version.IspVersion = "105";
  cases.push_back({version, "version"});
  DeviceSetup length = DeviceOf(81);
  length.ContainerLength = 0x8005;
  cases.push_back({length, "no size class"});
  DeviceSetup firmware = DeviceOf(81);
  firmware.ContainerLength = 0x8004;
  firmware.Firmware.assign(100, 0);
  cases.push_back({firmware, "the layout wants 32768"});
  DeviceSetup rate = DeviceOf(81);
  rate.Faults.DropRate = 1.5;
  cases.push_back({rate, "between 0 and 1"});
  DeviceSetup options = DeviceOf(81);
  options.ContainerLength = 0x7004;
  options.OptionBytes = {1, 2};
  cases.push_back({options, "read 3 bytes"});
  DeviceSetup parts = DeviceOf(81);
  parts.ContainerKind = 2;
  parts.Firmware.assign(300, 0xFF);
  cases.push_back({parts, "outside"});
  DeviceSetup cell = DeviceOf(81);
  cell.ContainerLength = 0x8004;
  cell.Faults.StuckCellAt = 0x8000;
  cases.push_back({cell, "stuck cell lies outside"});
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(sim::MakeSimDevice(c.Setup, error), nullptr) << c.Message;
    EXPECT_NE(error.find(c.Message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quillon
