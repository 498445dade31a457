// Whole bus runs on the virtual clock: the bundle carries module firmware, a simulated bus of
// modules sits behind the port, and the run discovers the bus, lets the list be confirmed,
// programs the checked modules and reports each of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/bus_types.h"
#include "protocol/isp.h"
#include "run/bus_run_support.h"

namespace quillon {
namespace {

using bus_run_test::BusRun;
using run_test::RunBench;

TEST(BusRun, KeypadBusUpdatesTheOutdatedModulesAndReportsEach) {
  // 1 and 300 outdated (300 above the address byte), 2 outdated and missing two broadcast
  // blocks, 5 holding the bundle's firmware, two modules on 6, an unknown type on 7.
  const std::vector<std::uint16_t> types = {159};
  std::vector<std::string> modules = {"1:159", "300:159", "2:159:miss=3,4", "6:159:version=1.10", "6:159:version=1.20",
                                      "7:999"};
  BusRun run(types, sim::BusKind::Keypad, modules);
  // The module at 5 holds the very image the bundle carries.
  {
    sim::BusModuleSetup same;
    same.Address = 5;
    same.Type = 159;
    same.Image = run.Images[0];
    sim::BusLineSetup setup;
    setup.Kind = sim::BusKind::Keypad;
    for (const std::string& text : modules) {
      sim::BusModuleSetup m;
      std::string error;
      ASSERT_TRUE(sim::ParseModuleOption(text, m, error)) << error;
      setup.Modules.push_back(m);
    }
    setup.Modules.push_back(same);
    std::string error;
    run.Bench->Wire.Attach(nullptr);
    run.Bus = sim::BusLine::Make(setup, error);
    ASSERT_NE(run.Bus, nullptr) << error;
    run.Bench->Wire.Attach(run.Bus.get());
  }
  run.Bench->Click();
  Context& ctx = run.Bench->Ctx;
  EXPECT_EQ(ctx.ExitCode, 6u) << run.Bench->Board.Text();
  EXPECT_TRUE(run.Updated(0));
  EXPECT_TRUE(run.Updated(1));
  EXPECT_TRUE(run.Updated(2));
  EXPECT_GT(run.Bus->Modules()[2].BlocksMissed(), 0);
  for (std::size_t i = 3; i <= 6; ++i) EXPECT_TRUE(run.Untouched(i)) << i;

  // The list: every answering address, the conflict and the unknown type disabled, the
  // up-to-date module enabled but unchecked.
  std::vector<std::uint16_t> objects;
  for (const ModuleListItem& item : ctx.ModuleList.Items) objects.push_back(item.Object);
  EXPECT_EQ(objects, (std::vector<std::uint16_t>{1, 2, 5, 6, 7, 300}));
  const auto item = [&](std::uint16_t address) {
    for (const ModuleListItem& i : ctx.ModuleList.Items)
      if (i.Object == address) return i;
    return ModuleListItem{};
  };
  EXPECT_TRUE(item(5).Enabled);
  EXPECT_FALSE(item(5).Checked);
  EXPECT_FALSE(item(6).Enabled);
  EXPECT_NE(item(6).Text.find("ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)"), std::string::npos);
  EXPECT_FALSE(item(7).Enabled);
  EXPECT_NE(item(7).Text.find("UNKNOWN TYPE 999)"), std::string::npos);
  EXPECT_TRUE(run.Bench->H.Dialogs.ShownModuleLists.empty());  // unattended: never shown

  // The report, on the board of an unattended run.
  for (const std::uint16_t address : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{300}})
    EXPECT_TRUE(run.Bench->Board.Has(run.ReportLine(address, 159, "updated"))) << address << run.Bench->Board.Text();
  EXPECT_FALSE(run.Bench->Board.Has(run.ReportLine(5, 159, "updated")));
}

TEST(BusRun, ReaderBusServesOneModuleTypeAfterTheOther) {
  BusRun run({290, 291}, sim::BusKind::Reader, {"3:290", "10:291", "20:290"});
  run.Bench->Click();
  EXPECT_EQ(run.Bench->Ctx.ExitCode, 6u) << run.Bench->Board.Text();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(run.Updated(i)) << i;
  // The 290 group (first in the list) was programmed, restarted and verified before the 291.
  const std::string board = run.Bench->Board.Text();
  const std::size_t firstVerify = board.find("Verifying");
  const std::size_t secondPrepare = board.find("Preparing", board.find("Preparing") + 1);
  ASSERT_NE(firstVerify, std::string::npos) << board;
  ASSERT_NE(secondPrepare, std::string::npos) << board;
  EXPECT_LT(firstVerify, secondPrepare);
  EXPECT_NE(run.Bench->Ctx.BroadcastAddress & 0x8000u, 0u);
}

TEST(BusRun, OperatorChoicesDecideWhatIsWritten) {
  struct Case {
    const char* Name;
    bool Unattended;
    std::function<bool(ModuleListRecord&)> Answer;
    std::uint32_t ExitCode;
    bool FirstUpdated;
    bool SecondUpdated;
  };
  const std::vector<Case> cases = {
      {"confirmed as pre-checked", false, [](ModuleListRecord&) { return true; }, 6, true, true},
      {"one unchecked", false,
       [](ModuleListRecord& l) {
         l.Items[1].Checked = false;
         return true;
       },
       6, true, false},
      {"cancelled", false, [](ModuleListRecord&) { return false; }, 3, false, false},
  };
  for (const Case& c : cases) {
    BusRun run({159}, sim::BusKind::Keypad, {"1:159", "2:159"}, c.Unattended);
    run.Bench->H.Dialogs.ModuleAnswers.push_back(c.Answer);
    run.Bench->Click();
    EXPECT_EQ(run.Bench->Ctx.ExitCode & 0xFFu, c.ExitCode) << c.Name << "\n" << run.Bench->Board.Text();
    EXPECT_EQ(run.Updated(0), c.FirstUpdated) << c.Name;
    EXPECT_EQ(run.Updated(1), c.SecondUpdated) << c.Name;
    EXPECT_EQ(run.Bench->H.Dialogs.ShownModuleLists.size(), 1u) << c.Name;
    if (!c.FirstUpdated) {
      EXPECT_TRUE(run.Untouched(0)) << c.Name;
    }
  }
}

TEST(BusRun, UnattendedRunWithNothingToUpdateEndsWithFour) {
  BusRun run({159}, sim::BusKind::Keypad, {"1:159"});
  // The only module holds the bundle's firmware already: nothing is checked.
  sim::BusLineSetup setup;
  setup.Kind = sim::BusKind::Keypad;
  sim::BusModuleSetup same;
  same.Address = 1;
  same.Type = 159;
  same.Image = run.Images[0];
  setup.Modules.push_back(same);
  std::string error;
  run.Bench->Wire.Attach(nullptr);
  run.Bus = sim::BusLine::Make(setup, error);
  ASSERT_NE(run.Bus, nullptr) << error;
  run.Bench->Wire.Attach(run.Bus.get());
  run.Bench->Click();
  EXPECT_EQ(run.Bench->Ctx.ExitCode, 4u) << run.Bench->Board.Text();
  EXPECT_TRUE(run.Untouched(0));
}

TEST(BusRun, EmptyBusEndsWithoutReport) {
  struct Case {
    std::uint16_t Type;
    sim::BusKind Kind;
  };
  for (const Case& c : {Case{159, sim::BusKind::Keypad}, Case{190, sim::BusKind::Reader}, Case{193, sim::BusKind::Expander}}) {
    BusRun run({c.Type}, c.Kind, {});
    const std::uint64_t start = run.Bench->NowMs();
    run.Bench->Click();
    EXPECT_EQ(run.Bench->Ctx.ExitCode, 3u) << c.Type << run.Bench->Board.Text();
    EXPECT_EQ(run.Bench->H.Dialogs.Messages, std::vector<std::string>{"No one was found."}) << c.Type << run.Bench->Board.Text();
    if (c.Kind == sim::BusKind::Expander) {
      // The ten broadcasts that start ISP mode come first: 860 + 800 + ... + 320 ms.
      EXPECT_GE(run.Bench->NowMs() - start, 5900u);
    }
  }
}

TEST(BusRun, StopInEveryWaitEndsTheRunWithoutAFalseSuccess) {
  // Stop at growing moments of a keypad bus run: in the scan, the version reading, the erase,
  // the serving and the restart. Nothing ends as updated unless its module holds the image.
  for (const std::uint32_t stopMs : {300u, 2000u, 6000u, 12000u, 20000u, 40000u}) {
    BusRun run({159}, sim::BusKind::Keypad, {"1:159", "2:159"});
    run.Bench->Clock.After(stopMs, [&] { IspStop(run.Bench->Ctx); });
    const std::uint64_t start = run.Bench->NowMs();
    run.Bench->Click();
    EXPECT_LT(run.Bench->NowMs() - start, stopMs + 1000u) << stopMs;
    const std::uint32_t code = run.Bench->Ctx.ExitCode & 0xFFu;
    if (code == 5 || code == 6) {
      EXPECT_TRUE(run.Updated(0) && run.Updated(1)) << stopMs;
    } else {
      EXPECT_TRUE(code == 3 || code == 4) << stopMs << ": " << code;
    }
  }
}

}  // namespace
}  // namespace quillon
