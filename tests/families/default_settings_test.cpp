// The GSM modules' default-settings restore against the simulated module's "$" text protocol.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "families/default_settings.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "protocol/isp.h"
#include "protocol/isp_test_support.h"
#include "sim/gsm_text_module.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using sim::GsmContactReply;
using sim::GsmModuleSetup;
using sim::GsmRestoreReply;

GsmModuleSetup ModuleAt(std::int32_t bps) {
  GsmModuleSetup s;
  s.DeviceType = 29;
  s.Bps = bps;
  return s;
}

std::size_t Occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct RestoreBench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  std::unique_ptr<sim::GsmTextModule> Module;
  isp_test::RecordingBoard Board;
  test::Harness H;

  explicit RestoreBench(const GsmModuleSetup& setup) {
    std::string error;
    Module = sim::MakeGsmTextModule(setup, error);
    if (!Module) throw std::runtime_error(error);
    Wire.Attach(Module.get());
    H.Ctx.Serial = &Wire;
    H.Ctx.Pump = &Clock;
    H.Ctx.Board = &Board;
    H.Ctx.SelectedPort = "COM1";
    H.Ctx.FirmwareImage.DeviceType = setup.DeviceType;
    H.Ctx.LastTick = Clock.TickCount();
  }
  ~RestoreBench() { Wire.Attach(nullptr); }
  RestoreBench(const RestoreBench&) = delete;
  RestoreBench& operator=(const RestoreBench&) = delete;

  // When the module heard each line with this text (log times in milliseconds).
  std::vector<std::uint64_t> HeardAtMs(std::string_view text) const {
    std::vector<std::uint64_t> at;
    for (const sim::LogEntry& e : Module->Log())
      if (e.Text == "heard " + std::string(text)) at.push_back(e.AtUs / 1000);
    return at;
  }
};

TEST(DefaultSettings, TheModuleIsFoundInTheCycleOfItsRateAndRestoredAtThatRate) {
  struct Case {
    std::int32_t Bps;
    std::string Noise;
    int Cycles;  // contact cycles until the module answered
  } cases[] = {
      {19200, "", 1},
      {9600, "", 2},
      {4800, "", 3},
      // Line noise, a line of its own and a broken-off answer head ahead of each answer.
      {9600, std::string("\xFF\x00+NET: 1\r\n$82", 14), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Bps) + (c.Noise.empty() ? "" : " with noise"));
    GsmModuleSetup setup = ModuleAt(c.Bps);
    setup.Noise = c.Noise;
    RestoreBench bench(setup);
    EXPECT_TRUE(restoreDefaultSettings(bench.H.Ctx));
    EXPECT_EQ(bench.Board.Progress, c.Cycles);
    // The contact lines at the other rates reached the module as garbage and formed no line;
    // the module, listening only at its own rate, heard the contact once and the restore once.
    const sim::GsmModuleStats& stats = bench.Module->Stats();
    EXPECT_EQ(stats.ContactLines, 1);
    EXPECT_EQ(stats.RestoreLines, 1);
    EXPECT_EQ(stats.Lines, 2);
    EXPECT_EQ(stats.StrayBytes, 7u * static_cast<std::uint64_t>(c.Cycles - 1));
    EXPECT_EQ(stats.Restores, 1);
    EXPECT_TRUE(bench.Module->SettingsRestored());
    // The restore command followed the contact at once, at the rate the contact was found on.
    const auto contact = bench.HeardAtMs("$798A");
    const auto restore = bench.HeardAtMs("$5BEJ573N");
    ASSERT_EQ(contact.size(), 1u);
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_LT(restore[0] - contact[0], 100u);
    std::string sent;
    for (int r = 0; r < c.Cycles; ++r) sent += "$798A\r\n";
    EXPECT_EQ(bench.Wire.HostSent(), sent + "$5BEJ573N\r\n");
    EXPECT_EQ(bench.Wire.OpenBaud(), 0);
  }
}

TEST(DefaultSettings, WithoutAConfirmedRestoreTheResultIsFalse) {
  struct Case {
    const char* Name;
    GsmContactReply Contact;
    GsmRestoreReply Restore;
    int Ignored;
    bool Silent;
    bool Result;
    int Cycles;        // contact cycles run
    int ContactLines;  // contact lines the module heard (at 9600: every third cycle from the second)
    int RestoreLines;
  } cases[] = {
      {"no contact answer", GsmContactReply::None, GsmRestoreReply::Confirm, 0, false, false, 42, 14, 0},
      {"wrong contact answer", GsmContactReply::Wrong, GsmRestoreReply::Confirm, 0, false, false, 42, 14, 0},
      {"silent module", GsmContactReply::Answer, GsmRestoreReply::Confirm, 0, true, false, 42, 14, 0},
      {"restore answer without CR LF", GsmContactReply::Answer, GsmRestoreReply::NoLineEnd, 0, false, false, 2, 1, 3},
      {"restore refused", GsmContactReply::Answer, GsmRestoreReply::Refuse, 0, false, false, 2, 1, 3},
      {"three restores ignored", GsmContactReply::Answer, GsmRestoreReply::Confirm, 3, false, false, 2, 1, 3},
      {"two restores ignored", GsmContactReply::Answer, GsmRestoreReply::Confirm, 2, false, true, 2, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GsmModuleSetup setup = ModuleAt(9600);
    setup.Contact = c.Contact;
    setup.Restore = c.Restore;
    setup.RestoresIgnored = c.Ignored;
    setup.Silent = c.Silent;
    RestoreBench bench(setup);
    EXPECT_EQ(restoreDefaultSettings(bench.H.Ctx), c.Result);
    EXPECT_EQ(bench.Board.Progress, c.Cycles);
    EXPECT_EQ(bench.Module->Stats().ContactLines, c.ContactLines);
    EXPECT_EQ(bench.Module->Stats().RestoreLines, c.RestoreLines);
    EXPECT_EQ(bench.Module->SettingsRestored(), c.Result);
    EXPECT_EQ(bench.Wire.OpenBaud(), 0);
  }
}

TEST(DefaultSettings, AnAnswerWithoutItsLineEndLeavesEachTryToRunItsFullTime) {
  GsmModuleSetup setup = ModuleAt(9600);
  setup.Restore = GsmRestoreReply::NoLineEnd;
  RestoreBench bench(setup);
  EXPECT_FALSE(restoreDefaultSettings(bench.H.Ctx));
  // "$8F01" came 800 ms after each command; every try still waited until its countdown of
  // 12000 ms fell below 200.
  const auto restore = bench.HeardAtMs("$5BEJ573N");
  ASSERT_EQ(restore.size(), 3u);
  for (std::size_t i = 1; i < restore.size(); ++i) {
    EXPECT_GE(restore[i] - restore[i - 1], 11800u);
    EXPECT_LT(restore[i] - restore[i - 1], 12000u);
  }
  EXPECT_EQ(bench.Wire.DeviceSent().find("$8F01\r\n"), std::string::npos);
}

TEST(DefaultSettings, StopEndsEitherPhaseAtOnce) {
  struct Case {
    const char* Name;
    std::uint32_t StopAtMs;
    int RestoreLines;
  } cases[] = {
      // The module does not answer the contact: the stop comes amid the contact cycles.
      {"contact phase", 5000, 0},
      // Found in the second cycle; the restore takes the module 10 s.
      {"restore phase", 3000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GsmModuleSetup setup = ModuleAt(9600);
    if (c.RestoreLines == 0) setup.Contact = GsmContactReply::None;
    setup.RestoreDelayMs = 10000;
    RestoreBench bench(setup);
    bench.Clock.After(c.StopAtMs, [&bench] { IspStop(bench.H.Ctx); });
    EXPECT_FALSE(restoreDefaultSettings(bench.H.Ctx));
    EXPECT_GE(bench.Clock.TickCount(), c.StopAtMs);
    EXPECT_LT(bench.Clock.TickCount(), c.StopAtMs + 200);
    // Nothing more went out after the stop.
    bench.Clock.Advance(100);
    EXPECT_EQ(bench.Module->Stats().RestoreLines, c.RestoreLines);
    EXPECT_EQ(Occurrences(bench.Wire.HostSent(), "$5BEJ573N"), static_cast<std::size_t>(c.RestoreLines));
    EXPECT_FALSE(bench.Module->SettingsRestored());
    EXPECT_EQ(bench.Wire.OpenBaud(), 0);
  }
}

}  // namespace
}  // namespace quillon
