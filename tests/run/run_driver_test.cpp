// The run driver on the virtual clock: repetitions over containers, stop, and the outcomes
// when no device answers.
#include "run_test_support.h"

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

TEST(RunDriver, FamiliesWithoutAnEntryProcedureInThisVersionEndAsATimeOut) {
  RunBench bench({Firmware(1)});
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 3u);
  EXPECT_NE(bench.Board.Text().find("not available in this version"), std::string::npos);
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
  bench.Click();
  EXPECT_EQ(bench.Window.AddressQuestions, 1);
  EXPECT_EQ(bench.Ctx.BusAddress, 3);
}

}  // namespace
}  // namespace quillon
