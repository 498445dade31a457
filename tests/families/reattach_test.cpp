// The restart through a vanishing USB-serial port (resetAndReattach), the guard challenge of
// the CRC-32 panels (unlockAndReset), and the identification polling of 166..168 and 179 that
// uses them, against scripted devices on the virtual clock.
#include "families/entry/reattach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/isp_test_support.h"
#include "vanishing_device.h"

namespace quillon {
namespace {

using isp_test::WireBench;
using reattach_test::PanelDevice;
using reattach_test::PlainDevice;
using reattach_test::TextResetDevice;

// A Stop far beyond every bound: a wait that would run for ever ends here, and the test
// sees StopRequested.
constexpr std::uint32_t kBackstopMs = 300000;
const LineSetting kOpen115200{115200, 'N'};

void Backstop(WireBench& bench) {
  bench.Clock.After(kBackstopMs, [&bench] { IspStop(bench.Ctx); });
}

void EnterAsTheTableSays(WireBench& bench) {
  const std::uint16_t family = bench.Ctx.FirmwareImage.DeviceType;
  const EntryRow& row = EntryRowOf(family);
  const EntryFunction enter = EntryFunctionOf(row.Procedure);
  ASSERT_NE(enter, nullptr);
  enter(bench.Ctx, EntryCall{family, row, 0});
}

// ---- resetAndReattach ----

constexpr const char* kText = "Qn-TEST-RESET";

// The text goes out at 0 and the port is first closed 600 ms later; from then on the port is
// opened 350 ms after each close, at 950 ms and every 700 ms after that, and each open is
// followed by 350 ms.
TEST(ResetAndReattach, EndsWithThePortBackAndOpenedThreeTimesInARow) {
  struct Case {
    const char* What;
    std::vector<std::uint32_t> PortChangesMs;  // after the text
    std::uint32_t EndMs;
  };
  const Case cases[] = {
      // Opens fail at 1650, 2350, 3050 and 3750 ms, and succeed at 4450, 5150 and 5850 ms.
      {"gone for three seconds", {1000, 4000}, 6200},
      // Back for one open at 4450 ms, then gone again: the count of opens starts over at 6550.
      {"gone twice", {1000, 4000, 4500, 6000}, 8300},
  };
  for (const Case& c : cases) {
    WireBench bench(179, 115200);
    TextResetDevice device(bench.Wire, kText);
    device.PortChangesMs = c.PortChangesMs;
    Backstop(bench);
    resetAndReattach(bench.Ctx, kText);
    EXPECT_EQ(device.Heard, kText) << c.What;
    EXPECT_FALSE(bench.Ctx.TimedOut) << c.What;
    EXPECT_EQ(bench.Wire.HostLine(), kOpen115200) << c.What;
    EXPECT_NEAR(bench.NowMs(), c.EndMs, 50) << c.What;
    EXPECT_FALSE(bench.Ctx.PortMayVanish) << c.What;
    // The failed opens are the port's absence, not news for the operator.
    EXPECT_TRUE(bench.Board.Lines.empty()) << c.What;
    EXPECT_TRUE(bench.Board.Statuses.empty()) << c.What;
    EXPECT_GT(bench.Board.Progress, 0) << c.What;
  }
}

TEST(ResetAndReattach, StopEndsEitherCycle) {
  struct Case {
    const char* What;
    std::vector<std::uint32_t> PortChangesMs;
    std::uint32_t StopMs;
  };
  const Case cases[] = {
      {"a port that never goes", {}, 30000},
      {"while the port is gone", {1000, 4000}, 2000},
      {"a port that never comes back", {1000}, 30000},
      {"while the opens after the return are counted", {1000, 4000}, 5000},
  };
  for (const Case& c : cases) {
    WireBench bench(179, 115200);
    TextResetDevice device(bench.Wire, kText);
    device.PortChangesMs = c.PortChangesMs;
    bench.Clock.After(c.StopMs, [&bench] { IspStop(bench.Ctx); });
    resetAndReattach(bench.Ctx, kText);
    EXPECT_TRUE(bench.Ctx.TimedOut) << c.What;
    EXPECT_TRUE(bench.Ctx.StopRequested) << c.What;
    EXPECT_GE(bench.NowMs(), c.StopMs) << c.What;
    EXPECT_LE(bench.NowMs(), c.StopMs + 100) << c.What;
  }
}

// Nobody at a jig presses Stop: each cycle gives up after the unattended limit.
TEST(ResetAndReattach, UnattendedRunGivesUpAfterTheLimit) {
  struct Case {
    const char* What;
    std::vector<std::uint32_t> PortChangesMs;
    std::uint32_t CycleStartMs;  // when the cycle that cannot end began
  };
  const Case cases[] = {
      {"a port that never goes", {}, 600},
      // Too short for four failed opens in a row (700 ms apart): to the cycle the port never went.
      {"a port gone for two seconds only", {1000, 3000}, 600},
      {"a port that never comes back", {1000}, 4100},
  };
  for (const Case& c : cases) {
    WireBench bench(179, 115200);
    bench.Ctx.FullAuto = true;
    TextResetDevice device(bench.Wire, kText);
    device.PortChangesMs = c.PortChangesMs;
    Backstop(bench);
    resetAndReattach(bench.Ctx, kText);
    EXPECT_TRUE(bench.Ctx.TimedOut) << c.What;
    EXPECT_FALSE(bench.Ctx.StopRequested) << c.What;
    EXPECT_GE(bench.NowMs(), c.CycleStartMs + kUnattendedWaitLimitMs) << c.What;
    EXPECT_LE(bench.NowMs(), c.CycleStartMs + kUnattendedWaitLimitMs + 1000) << c.What;
  }
}

// ---- unlockAndReset ----

TEST(UnlockAndReset, AnsweredChallengeRestartsThePanel) {
  WireBench bench(166, 115200);
  bench.Ctx.ExpectFfEcho = true;
  PanelDevice panel(bench.Wire);
  Backstop(bench);
  unlockAndReset(bench.Ctx);
  const std::string guard{device_data::kGuardRequest};
  const std::string answer = device_data::GuardAnswer(panel.Challenge);
  ASSERT_EQ(answer.size(), 5u);
  EXPECT_EQ(answer[0], '\xFE');
  // Framed, and without the 0xFF in front: the request, the answer, the request as the reset.
  EXPECT_EQ(bench.Wire.HostSent(), BuildFrameD(guard) + BuildFrameD(answer) + BuildFrameD(guard));
  EXPECT_EQ(panel.Messages, (std::vector<std::string>{guard, answer, guard}));
  EXPECT_EQ(panel.RestartsUs.size(), 1u);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  EXPECT_TRUE(bench.Ctx.ExpectFfEcho);
  EXPECT_EQ(bench.Wire.HostLine(), kOpen115200);
}

TEST(UnlockAndReset, AnyOtherReplyLeavesItAtTheQuestion) {
  struct Case {
    const char* What;
    std::vector<std::string> GuardReplies;  // frames (payloads) after the guard request
  };
  const Case cases[] = {
      {"silence", {}},
      {"a short challenge", {"\xFE\x12\x34\x56"}},
      {"another code", {"\xFD\x12\x34\x56\x78"}},
      {"an echo in front", {"\xFF\xFE\x12\x34\x56\x78"}},
      // Four bytes, but no reply that carries a code.
      {"four one-byte replies", {"\x01", "\x02", "\x03", "\x04"}},
  };
  for (const Case& c : cases) {
    WireBench bench(166, 115200);
    bench.Ctx.ExpectFfEcho = true;
    bench.Ctx.LastReplyCode = 0xFE;  // as an earlier reply may have left it
    PanelDevice panel(bench.Wire);
    panel.GuardReplies = c.GuardReplies;
    Backstop(bench);
    unlockAndReset(bench.Ctx);
    EXPECT_EQ(bench.Wire.HostSent(), BuildFrameD(device_data::kGuardRequest)) << c.What;
    EXPECT_TRUE(panel.RestartsUs.empty()) << c.What;
    EXPECT_FALSE(bench.Ctx.TimedOut) << c.What;
    EXPECT_TRUE(bench.Ctx.ExpectFfEcho) << c.What;
    EXPECT_LE(bench.NowMs(), 600u) << c.What;
  }
}

// ---- The identification polling of 166..168 and 179 ----

const std::string kBootAnswer = "B1.00\x01\xB3";

TEST(ReattachPolling, Type179BootLoaderIsFoundByThreeEqualAnswers) {
  struct Case {
    const char* What;
    std::vector<std::string> BootAnswers;
    int Identifications;
  };
  const Case cases[] = {
      {"the same answer each time", {kBootAnswer}, 3},
      {"another answer starts the count again", {kBootAnswer, "B1.01\x01\xB3"}, 4},
  };
  for (const Case& c : cases) {
    WireBench bench(179, 115200);
    PlainDevice device(bench.Wire);
    device.InBootLoader = true;
    device.BootAnswers = c.BootAnswers;
    Backstop(bench);
    EnterAsTheTableSays(bench);
    EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{"ok"}) << c.What;
    EXPECT_EQ(device.Identifications, c.Identifications) << c.What;
    EXPECT_EQ(device.Heard.find(device_data::kFixedResetText), std::string::npos) << c.What;
    EXPECT_FALSE(bench.Ctx.TimedOut) << c.What;
  }
}

TEST(ReattachPolling, Type179ApplicationIsRestartedWithTheFixedText) {
  WireBench bench(179, 115200);
  PlainDevice device(bench.Wire);
  Backstop(bench);
  EnterAsTheTableSays(bench);
  EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{"ok"});
  ASSERT_EQ(device.RestartsUs.size(), 1u);
  // The application's answer, then the boot loader's three.
  EXPECT_EQ(device.Identifications, 4);
  const std::size_t text = device.Heard.find(device_data::kFixedResetText);
  ASSERT_NE(text, std::string::npos);
  EXPECT_EQ(device.Heard.find(device_data::kFixedResetText, text + 1), std::string::npos);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  EXPECT_EQ(bench.Wire.HostLine(), kOpen115200);
}

TEST(ReattachPolling, PanelApplicationIsUnlockedAndRestarted) {
  WireBench bench(166, 115200);
  bench.Ctx.ExpectFfEcho = true;
  PanelDevice panel(bench.Wire);
  Backstop(bench);
  EnterAsTheTableSays(bench);
  EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{"ok"});
  const std::string guard{device_data::kGuardRequest};
  const std::string y{"\xFFY"};
  EXPECT_EQ(panel.Messages,
            (std::vector<std::string>{y, guard, device_data::GuardAnswer(panel.Challenge), guard, y, y, y}));
  EXPECT_EQ(panel.RestartsUs.size(), 1u);
  EXPECT_FALSE(bench.Ctx.TimedOut);
}

// A device that never answers is polled until Stop, in an unattended run until the limit.
TEST(ReattachPolling, SilentPanelIsPolledUntilStopOrTheUnattendedLimit) {
  struct Case {
    bool FullAuto;
    std::uint32_t StopMs;
  };
  for (const Case c : {Case{false, 20000}, Case{true, kBackstopMs}}) {
    WireBench bench(166, 115200);
    bench.Ctx.ExpectFfEcho = true;
    bench.Ctx.FullAuto = c.FullAuto;
    TextResetDevice silent(bench.Wire, "never sent");
    bench.Clock.After(c.StopMs, [&bench] { IspStop(bench.Ctx); });
    EnterAsTheTableSays(bench);
    EXPECT_TRUE(bench.Ctx.TimedOut);
    EXPECT_EQ(bench.Ctx.StopRequested, !c.FullAuto);
    const std::uint32_t end = c.FullAuto ? kUnattendedWaitLimitMs : c.StopMs;
    EXPECT_GE(bench.NowMs(), end);
    EXPECT_LE(bench.NowMs(), end + 1100);
    EXPECT_TRUE(bench.Board.Statuses.empty());
  }
}

}  // namespace
}  // namespace quillon
