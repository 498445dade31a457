// The run's report record on the virtual clock: what a whole run leaves for the jig's report
// (the stages as the board showed them, timed on the run's clock; the versions; the outcome),
// and the modules of a bus run, none of them claimed as updated by a run stopped too early.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "protocol/isp.h"
#include "run/bus_run_support.h"
#include "run/run_test_support.h"

namespace quillon {
namespace {

using bus_run_test::BusRun;
using run_test::RunBench;

// The board's lines as the report's stages say them ("title | status"; empty lines left out).
std::vector<std::string> StageLines(const RunReportRecord& report) {
  std::vector<std::string> lines;
  for (const ReportStage& stage : report.Stages)
    lines.push_back(stage.Status.empty() ? stage.Title : stage.Title + " | " + stage.Status);
  return lines;
}
std::vector<std::string> BoardLines(const run_test::RunBoard& board) {
  std::vector<std::string> lines;
  for (std::string line : board.Lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The report drops the blanks a line or status is padded with.
    const std::size_t bar = line.find(" | ");
    if (bar != std::string::npos) {
      std::string title = line.substr(0, bar);
      std::string status = line.substr(bar + 3);
      while (!title.empty() && title.back() == ' ') title.pop_back();
      while (!status.empty() && status.front() == ' ') status.erase(0, 1);
      line = title + " | " + status;
    }
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A type-88 device holding 2.05, the bundle carrying 2.06: a whole update, and the same run
// ended by a signal in the middle of its write.
TEST(RunReport, AnUpdateAndAnInterruptedOneLeaveTheirFacts) {
  const test::Bytes older = test::DescribedPayload(0, 88, "2.05", 0x8000);
  const test::Bytes newer = test::DescribedPayload(0, 88, "2.06", 0x8000);
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted);
    RunBench bench({{0, newer}}, {"1", "FULLAUTO"});
    bench.Unattended(true);
    sim::DeviceSetup device;
    device.DeviceType = 88;
    device.IspVersion = "1.06";
    device.Firmware = older;
    device.ContainerKind = 0;
    bench.Connect(device);
    if (interrupted) {
      // Once the write has begun.
      bench.Clock.After(
          10, [&] {
            if (bench.Ctx.InterruptSignal == 0 && bench.Board.Has("Programming")) bench.Ctx.InterruptSignal = SIGTERM;
          },
          10);
    }
    const std::uint64_t start = bench.NowMs();
    bench.Click();
    const RunReportRecord& report = bench.Ctx.Report;
    EXPECT_TRUE(report.RunMade);
    EXPECT_EQ(report.DeviceType, 88);
    EXPECT_EQ(report.DeviceName, test::DeviceNameOf(88));
    EXPECT_EQ(report.Link.LinkKind, ReportLink::Kind::Serial);
    EXPECT_EQ(report.Link.Port, "COM1");
    EXPECT_EQ(report.VersionBefore, "2.05 2024-01-15 EN");
    EXPECT_EQ(report.VersionInFile, "2.06 2024-01-15 EN");
    EXPECT_FALSE(report.BusRun);
    EXPECT_TRUE(report.Modules.empty());
    EXPECT_EQ(report.ExitCode, bench.Ctx.ExitCode);
    // Every line of the board, in order, with its status word or percentage.
    EXPECT_EQ(StageLines(report), BoardLines(bench.Board)) << bench.Board.Text();
    // Timed on the run's clock: the stages fill the run.
    std::uint64_t staged = 0;
    for (const ReportStage& stage : report.Stages) staged += stage.DurationMs;
    EXPECT_EQ(report.DurationMs, bench.NowMs() - start);
    EXPECT_LE(staged, report.DurationMs);
    EXPECT_GE(staged + 100, report.DurationMs);
    if (!interrupted) {
      EXPECT_EQ(report.ExitCode, 6u) << bench.Board.Text();
      EXPECT_EQ(report.VersionAfter, "2.06 2024-01-15 EN");
      EXPECT_FALSE(report.Stopped);
      EXPECT_EQ(report.InterruptSignal, 0);
    } else {
      EXPECT_EQ(report.ExitCode & 0xFFu, 4u) << bench.Board.Text();
      EXPECT_FALSE(report.VersionAfter);
      EXPECT_TRUE(report.Stopped);
      EXPECT_EQ(report.InterruptSignal, SIGTERM);
      EXPECT_EQ(report.Stages.back().Status, "?");
    }
  }
}

TEST(RunReport, ALineGrowingOrReplacedStaysOneStageAndAStatusEndsIt) {
  run_test::RunBoard inner;
  RunReportRecord report;
  std::uint32_t now = 100;
  ReportingBoard board(inner, report, [&] { return now; });
  board.AddLine("Programming");
  board.ShowProgress(30, 0, 5);
  now = 400;
  board.ShowProgress(64, 128, 5);
  board.AddLine("Restarting");
  board.AppendLine(" the device");
  board.ShowStatus("  ok", 4, 0);
  now = 1000;
  board.AddLine("");  // a blank line without a status says nothing
  board.AddLine("ISP module version 1/2");
  board.ReplaceLine("ISP module version 2/2");
  now = 1500;
  board.Finish();
  ASSERT_EQ(report.Stages.size(), 3u);
  EXPECT_EQ(report.Stages[0].Title, "Programming");
  EXPECT_EQ(report.Stages[0].Status, "50%");
  EXPECT_EQ(report.Stages[0].DurationMs, 300u);
  EXPECT_EQ(report.Stages[1].Title, "Restarting the device");
  EXPECT_EQ(report.Stages[1].Status, "ok");
  EXPECT_EQ(report.Stages[1].DurationMs, 600u);
  EXPECT_EQ(report.Stages[2].Title, "ISP module version 2/2");
  EXPECT_EQ(report.Stages[2].DurationMs, 500u);
  // The inner board got every operation as given.
  EXPECT_EQ(inner.Lines, (std::vector<std::string>{"Programming", "Restarting the device |   ok", "",
                                                   "ISP module version 2/2"}));
}

// A keypad bus: a whole run reports each module updated; a run stopped while the modules
// restart (each has had every block, and the table counts it as done) reports none of them
// as updated, as it verified none.
TEST(RunReport, ModulesOfABusRunAndNoUnverifiedUpdateAfterAStop) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    BusRun run({159}, sim::BusKind::Keypad, {"1:159", "300:159"});
    RunBench& bench = *run.Bench;
    if (stopped) {
      bench.Clock.After(
          10, [&] {
            if (!bench.Ctx.StopRequested && bench.Board.Has("Restarting")) IspStop(bench.Ctx);
          },
          10);
    }
    bench.Click();
    const RunReportRecord& report = bench.Ctx.Report;
    EXPECT_TRUE(report.BusRun);
    EXPECT_FALSE(report.VersionBefore);
    EXPECT_FALSE(report.VersionAfter);
    ASSERT_EQ(report.Modules.size(), 2u) << bench.Board.Text();
    EXPECT_EQ(report.Modules[0].Address, 1);
    EXPECT_EQ(report.Modules[1].Address, 300);
    for (const ReportModule& module : report.Modules) {
      EXPECT_EQ(module.Type, 159);
      EXPECT_EQ(module.Name, test::DeviceNameOf(159));
      EXPECT_FALSE(module.Version.empty());
      // The table counts the module as done either way.
      EXPECT_EQ(bench.Ctx.BusModuleTable[module.Address].Result, 6);
      EXPECT_EQ(module.Result, stopped ? 0 : 6) << module.Address;
    }
    EXPECT_EQ(report.Stopped, stopped);
    EXPECT_EQ(report.ExitCode == 6u, !stopped) << report.ExitCode;
  }
}

}  // namespace
}  // namespace quillon
