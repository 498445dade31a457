// Expander bus runs on the virtual clock: the run discovers the bus, then serves one checked
// expander after the other through the single-device path (identification, checks, erase,
// blank check, write, restart), records each module's outcome and reports them all.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/isp.h"
#include "run/bus_run_support.h"

namespace quillon {
namespace {

using bus_run_test::BusRun;

// Watches a run every few milliseconds: for each module, the run's module cursor and bus
// address at the moment the module was first erased.
struct ErasePasses {
  struct Pass {
    std::uint16_t Cursor = 0;
    std::uint16_t Address = 0;
    std::uint64_t AtMs = 0;
  };
  std::map<std::size_t, Pass> Seen;
  int Timer = 0;
  BusRun& Run;

  explicit ErasePasses(BusRun& run) : Run(run) {
    Timer = run.Bench->Clock.After(5, [this] { Look(); }, 5);
  }
  ~ErasePasses() { Run.Bench->Clock.Cancel(Timer); }
  void Look() {
    const auto& modules = Run.Bus->Modules();
    for (std::size_t i = 0; i < modules.size(); ++i)
      if (modules[i].Erases() > 0 && !Seen.contains(i))
        Seen[i] = {Run.Bench->Ctx.RunState.ModuleCursor, Run.Bench->Ctx.BusAddress, Run.Bench->NowMs()};
  }
};

// The report line, whether or not the board put a status behind it.
bool HasReport(const BusRun& run, std::uint16_t address, std::uint16_t type, const std::string& status) {
  const std::string board = run.Bench->Board.Text();
  const std::string line = run.ReportLine(address, type, status);
  return board.find(line + "\n") != std::string::npos || board.find(line + " | ") != std::string::npos;
}

TEST(ExpanderBusRun, ThreeCheckedModulesAreServedOneAfterTheOtherAndReported) {
  // Three outdated expanders (one above 0xFF) and one that holds the bundle's firmware. The
  // list compares an expander's version and tag with the file's, and an expander's tag is not
  // read: so the up-to-date one is checked too, and its own pass finds it the same.
  BusRun run({193}, sim::BusKind::Expander, {"0x010:193", "0x105:193", "0x011:193"});
  run.AddUpToDate(0x020);
  ErasePasses passes(run);
  run.Bench->Click();
  Context& ctx = run.Bench->Ctx;
  const std::string board = run.Bench->Board.Text();
  EXPECT_EQ(ctx.ExitCode, 6u) << board;

  // The checked modules hold the image and run it; the up-to-date one was never erased.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(run.Updated(i)) << i;
    EXPECT_FALSE(run.Bus->Modules()[i].InIsp()) << i;
    EXPECT_EQ(run.Bus->Modules()[i].Erases(), 1) << i;
  }
  EXPECT_TRUE(run.Untouched(3));

  // Each module pass served the next checked address, in ascending order, with the cursor on it.
  const std::vector<std::pair<std::size_t, std::uint16_t>> order = {{0, 0x010}, {2, 0x011}, {1, 0x105}};
  std::uint64_t previousMs = 0;
  for (const auto& [module, address] : order) {
    ASSERT_TRUE(passes.Seen.contains(module)) << address;
    const ErasePasses::Pass& pass = passes.Seen[module];
    EXPECT_EQ(pass.Cursor, address);
    EXPECT_EQ(pass.Address, address);
    EXPECT_GT(pass.AtMs, previousMs) << address;
    previousMs = pass.AtMs;
  }
  EXPECT_EQ(ctx.RunState.ModuleCursor, kBusAddresses);

  // Every module's outcome; the up-to-date one was compared, not written.
  for (const std::uint16_t address : {std::uint16_t{0x010}, std::uint16_t{0x011}, std::uint16_t{0x105}}) {
    EXPECT_TRUE(HasReport(run, address, 193, "updated")) << address << board;
    EXPECT_EQ(ctx.BusModuleTable[address].Result, 6) << address;
  }
  EXPECT_TRUE(HasReport(run, 0x020, 193, "the same")) << board;
  EXPECT_EQ(ctx.BusModuleTable[0x020].Result, 5);
  EXPECT_GT(run.Bus->Modules()[3].Taken().count("I"), 0u);
  EXPECT_FALSE(passes.Seen.contains(3));
  // Every pass shows its module's line before the write.
  EXPECT_NE(board.find("0x0105: " + test::DeviceNameOf(193)), std::string::npos) << board;
  EXPECT_EQ(board.find("firmware successfully updated"), std::string::npos) << board;
}

TEST(ExpanderBusRun, ModulesOfTheKeyedTypesAndOfTheNewerBootLoader) {
  // 201..207 unlock the flash before the erase; a boot loader from 5.00 on takes the newer
  // erase and write commands and is asked for its region register first.
  struct Case {
    std::uint16_t Type;
    const char* Version;
    const char* Erase;
    const char* Write;
  };
  for (const Case c : {Case{204, "1.00", "isp k", "isp #"}, Case{194, "5.00", "isp 0x8B", "isp 0x83"}}) {
    SCOPED_TRACE(c.Type);
    const std::string t = std::to_string(c.Type);
    BusRun run({c.Type}, sim::BusKind::Expander, {"0x030:" + t + ":version=" + c.Version, "0x031:" + t});
    run.Bench->Click();
    EXPECT_EQ(run.Bench->Ctx.ExitCode, 6u) << run.Bench->Board.Text();
    EXPECT_TRUE(run.Updated(0));
    EXPECT_TRUE(run.Updated(1));
    const auto& taken = run.Bus->Modules()[0].Taken();
    EXPECT_EQ(taken.contains("isp ("), c.Type >= 201) << c.Type;
    EXPECT_EQ(taken.contains("isp T"), c.Type >= 201) << c.Type;
    EXPECT_TRUE(taken.contains(c.Erase));
    EXPECT_TRUE(taken.contains(c.Write));
    EXPECT_EQ(run.Bus->Modules()[0].BlocksWritten(), static_cast<int>(sim::kDefaultImageBlocks));
  }
}

TEST(ExpanderBusRun, ModuleRefusedByTheDowngradeFloorIsAnErrorAndTheOthersAreUpdated) {
  // The module at 0x011 runs a boot loader from 5.00 on whose region register is set: the
  // bundle's 2.07 lies below the floor of its type, so it is restarted without being written
  // and the run goes on with the next module.
  BusRun run({193}, sim::BusKind::Expander, {"0x010:193", "0x011:193:version=5.10", "0x105:193"});
  run.Bench->Click();
  const std::string board = run.Bench->Board.Text();
  EXPECT_EQ(run.Bench->Ctx.ExitCode, 4u) << board;
  EXPECT_TRUE(run.Updated(0));
  EXPECT_TRUE(run.Untouched(1));
  EXPECT_TRUE(run.Updated(2));
  EXPECT_NE(board.find("Firmware for this device can not be downgraded below version 5.04"), std::string::npos) << board;
  EXPECT_TRUE(HasReport(run, 0x010, 193, "updated")) << board;
  EXPECT_TRUE(HasReport(run, 0x011, 193, "error, not updated")) << board;
  EXPECT_TRUE(HasReport(run, 0x105, 193, "updated")) << board;
  EXPECT_FALSE(HasReport(run, 0x011, 193, "updated")) << board;
}

TEST(ExpanderBusRun, ModuleWhoseMemoryFailsEndsTheRunWithoutReport) {
  // A cell of the second module's memory reads 00 whatever is erased: each of the three
  // attempts fails its blank check, and a failed write ends the run, the first module updated,
  // the third never erased, nobody reported as updated.
  BusRun run({193}, sim::BusKind::Expander, {"0x010:193", "0x011:193:stuck=200", "0x105:193"});
  run.Bench->Click();
  const std::string board = run.Bench->Board.Text();
  EXPECT_EQ(run.Bench->Ctx.ExitCode, 4u) << board;
  EXPECT_TRUE(run.Updated(0));
  EXPECT_FALSE(run.Updated(1));
  EXPECT_EQ(run.Bus->Modules()[1].Erases(), 3);
  EXPECT_EQ(run.Bus->Modules()[1].BlocksWritten(), 0);
  EXPECT_TRUE(run.Untouched(2));
  EXPECT_EQ(board.find(" - updated"), std::string::npos) << board;
  EXPECT_EQ(run.Bench->Board.LastStatus(), "?") << board;
}

TEST(ExpanderBusRun, TypeTwoHundredClearsThePhaseOneTable) {
  BusRun run({200}, sim::BusKind::Expander, {"0x040:200", "0x3FF:200"});
  run.Bench->Click();
  Context& ctx = run.Bench->Ctx;
  EXPECT_EQ(ctx.ExitCode, 6u) << run.Bench->Board.Text();
  EXPECT_TRUE(run.Updated(0));
  EXPECT_TRUE(run.Updated(1));
  for (std::uint16_t a = 0; a < kBusAddresses; ++a) ASSERT_EQ(ctx.PhaseOneTable[a].Type, 0) << a;
  // Its register pre-read is skipped.
  for (const sim::BusModule& m : run.Bus->Modules()) EXPECT_FALSE(m.Taken().contains("registers"));
  EXPECT_TRUE(HasReport(run, 0x3FF, 200, "updated"));
}

TEST(ExpanderBusRun, StopDuringAModulePassEndsWithoutReportOrFalseSuccess) {
  // Stop while the second module is erased, and while the first one is written.
  struct Case {
    const char* Name;
    std::size_t Module;
    bool WhenErased;  // else after its tenth block
  };
  for (const Case c : {Case{"second module's erase", 1, true}, Case{"first module's write", 0, false}}) {
    SCOPED_TRACE(c.Name);
    BusRun run({193}, sim::BusKind::Expander, {"0x010:193", "0x011:193", "0x105:193"});
    std::uint64_t stoppedMs = 0;
    const int timer = run.Bench->Clock.After(
        5,
        [&] {
          const sim::BusModule& m = run.Bus->Modules()[c.Module];
          if (stoppedMs == 0 && (c.WhenErased ? m.Erases() > 0 : m.BlocksWritten() >= 10)) {
            stoppedMs = run.Bench->NowMs();
            IspStop(run.Bench->Ctx);
          }
        },
        5);
    run.Bench->Click();
    run.Bench->Clock.Cancel(timer);
    ASSERT_NE(stoppedMs, 0u);
    EXPECT_LT(run.Bench->NowMs() - stoppedMs, 1000u);
    const std::string board = run.Bench->Board.Text();
    EXPECT_EQ(run.Bench->Ctx.ExitCode & 0xFFu, 4u) << board;
    EXPECT_EQ(board.find(" - updated"), std::string::npos) << board;
    EXPECT_EQ(board.find("error, not updated"), std::string::npos) << board;
    EXPECT_EQ(run.Bench->Board.LastStatus(), "?") << board;
    EXPECT_FALSE(run.Updated(c.Module));
    EXPECT_TRUE(run.Untouched(2));
  }
}

}  // namespace
}  // namespace quillon
