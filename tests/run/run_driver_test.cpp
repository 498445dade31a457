// The run driver on the virtual clock: repetitions over containers, stop, and the outcomes
// when no device answers.
#include "run_test_support.h"

#include <csignal>

#include "protocol/isp.h"

namespace quillon {
namespace {

using run_test::RunBench;

pack::ContainerInput Firmware(std::uint16_t type, const std::string& version = "1.00") {
  return {1, test::DescribedPayload(1, type, version, 4096)};
}

TEST(RunDriver, TriesUnrelatedFirmwaresInTurnWhenNoDeviceAnswers) {
  RunBench bench({Firmware(89), Firmware(90), Firmware(67)});
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 3u);
  EXPECT_EQ(bench.Window.Disables, 4);  // one run per container, and the load that finds none
  EXPECT_EQ(bench.Window.Enables, 1);
  EXPECT_EQ(bench.Ctx.ContainerIndex, 0);
  EXPECT_EQ(bench.Board.LastStatus(), "?");
  EXPECT_FALSE(bench.Ctx.TerminateRequested);
}

TEST(RunDriver, StopDuringAnUnlimitedWaitEndsTheRunWithAQuestionMark) {
  RunBench bench({Firmware(81), Firmware(88)});
  bench.Clock.After(30000, [&] { IspStop(bench.Ctx); });
  bench.Click();
  EXPECT_LE(bench.NowMs(), 30000u + 100u);
  EXPECT_EQ(bench.Ctx.ExitCode, 3u);
  EXPECT_EQ(bench.Window.Disables, 1);  // not repeated with the next container
  EXPECT_EQ(bench.Board.LastStatus(), "?");
}

TEST(RunDriver, FullAutoEndsTheProgramAfterAnEntryTimeOut) {
  RunBench bench({Firmware(81)}, {"1", "FULLAUTO"});
  bench.Unattended(true);
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 3u);
  EXPECT_TRUE(bench.Ctx.TerminateRequested);
  EXPECT_LT(bench.NowMs(), 10000u);
  EXPECT_TRUE(bench.H.Dialogs.Messages.empty());
}

TEST(RunDriver, AUsbDeviceWithoutTheWindowsDeviceListEndsWithoutSuccess) {
  RunBench bench({Firmware(165)});
  bench.Click();
  EXPECT_NE(bench.Ctx.ExitCode & 0xFFu, 5u);
  EXPECT_NE(bench.Ctx.ExitCode & 0xFFu, 6u);
  EXPECT_TRUE(bench.Board.Has("USB devices cannot be reached: this window has no USB device list | ERROR"))
      << bench.Board.Text();
  EXPECT_EQ(bench.Board.LastStatus(), "?");
}

TEST(RunDriver, NoPortChosenEndsTheRunUnchanged) {
  RunBench bench({Firmware(88)});
  bench.Window.Port.clear();
  bench.Click();
  EXPECT_EQ(bench.Window.PortQuestions, 1);
  EXPECT_EQ(bench.Ctx.ExitCode, 0u);
  EXPECT_EQ(bench.NowMs(), 0u);
}

TEST(RunDriver, CardAddressIsAskedAndBecomesTheBusAddress) {
  RunBench bench({Firmware(14)});
  bench.Window.Address = 3;
  // Nothing answers at address 3: the entry asks that card until the operator stops it.
  bench.Clock.After(30000, [&] { IspStop(bench.Ctx); });
  bench.Click();
  EXPECT_EQ(bench.Window.AddressQuestions, 1);
  EXPECT_EQ(bench.Ctx.BusAddress, 3);
  EXPECT_NE(bench.Wire.HostSent().find("\x03ISP"), std::string::npos);
  EXPECT_EQ(bench.Wire.HostSent().find("\x04ISP"), std::string::npos);
}


// A device that drops off the line in the middle of the write, and a signal that asks the
// program to end: each ends the run as Stop does, at once and without asking anybody, with
// the outcome of a run that did not finish.
TEST(RunDriver, ALostPortOrASignalEndsTheRunAtOnceWithoutAQuestion) {
  const test::Bytes older = test::DescribedPayload(0, 88, "2.05", 0x8000);
  const test::Bytes newer = test::DescribedPayload(0, 88, "2.06", 0x8000);
  const struct {
    bool signal;
    const char* line;
  } cases[] = {{false, "Port COM1 lost: the device is gone"}, {true, "Run interrupted by SIGTERM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunBench bench({{0, newer}}, {"1", "FULLAUTO"});
    bench.Unattended(true);
    sim::DeviceSetup device;
    device.DeviceType = 88;
    device.IspVersion = "1.05";
    device.Firmware = older;
    device.ContainerKind = 0;
    if (!c.signal) device.Faults.DisconnectAtWrite = 10;
    bench.Connect(device);
    // The operator would say Yes to a retry question: none may come.
    bench.H.Dialogs.Replies = {BoxReply::Yes, BoxReply::Yes, BoxReply::Yes};
    std::uint64_t endAsked = 0;
    if (c.signal) {
      bench.Clock.After(4000, [&] {
        bench.Ctx.InterruptSignal = SIGTERM;
        endAsked = bench.NowMs();
      });
    } else {
      // Notes when the line went, to within 10 ms.
      bench.Clock.After(
          10, [&] {
            if (!bench.Wire.Connected() && endAsked == 0) endAsked = bench.NowMs();
          },
          10);
    }
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode & 0xFFu, 4u) << bench.Board.Text();
    EXPECT_TRUE(bench.H.Dialogs.Messages.empty()) << bench.H.Dialogs.Messages.front();
    EXPECT_NE(bench.Board.Text().find(c.line), std::string::npos) << bench.Board.Text();
    EXPECT_EQ(bench.Board.LastStatus(), "?");
    EXPECT_TRUE(bench.Ctx.TerminateRequested);
    EXPECT_GT(endAsked, 0u);
    EXPECT_LT(bench.NowMs() - endAsked, 1000u) << "the run went on after the end was asked for";
  }
}

}  // namespace
}  // namespace quillon
