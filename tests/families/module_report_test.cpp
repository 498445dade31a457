// The report at the end of a bus run: which modules it names, in which box, and the exit code
// a jig reads from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "families/bus/bus_procedures.h"
#include "protocol/isp_test_support.h"
#include "support/test_support.h"

namespace quillon {
namespace {

// One bus module: its table entry by address and its list line, enabled and checked unless a case
// says otherwise.
struct Module {
  std::uint16_t Address;
  std::uint16_t Type;
  std::int32_t Result;
  bool Enabled = true;
  bool Checked = true;
};

// What a report leaves behind: the dialog texts, the board lines and the exit code.
struct Report {
  std::vector<std::string> Messages;
  std::vector<std::string> BoardLines;
  std::uint32_t ExitCode = 0;
};

// The exit code starts at 3, so each case shows the value the report sets. Modules go into the
// table by address and into the list in the given order, which is the order in which lines appear.
Report RunReport(const std::vector<Module>& modules, bool unattended, std::uint32_t preset = 0) {
  test::Harness h;
  isp_test::RecordingBoard board;
  h.Ctx.Board = &board;
  h.Ctx.Unattended = unattended;
  h.Ctx.ExitCode = 3;
  h.Ctx.RunState.PresetLetter = preset;
  for (const Module& m : modules) {
    h.Ctx.BusModuleTable[m.Address].Type = m.Type;
    h.Ctx.BusModuleTable[m.Address].Result = m.Result;
    h.Ctx.ModuleList.Items.push_back({"line", m.Address, m.Enabled, m.Checked});
  }
  ReportBusModules(h.Ctx);
  return {h.Dialogs.Messages, board.Lines, h.Ctx.ExitCode};
}

// The address is printed as four upper-case hex digits, so 0x12C becomes "0x012C: ". Each line
// ends in CRLF for the dialog text.
std::string Line(std::uint16_t address, std::uint16_t type, const std::string& status) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", address);
  return "0x" + std::string(hex) + ": " + test::DeviceNameOf(type) + " - " + status + "\r\n";
}

TEST(ModuleReport, NamesEveryCheckedModuleWithItsOutcomeAndSetsTheExitCode) {
  struct Case {
    const char* Name;
    std::vector<Module> Modules;
    std::vector<std::string> Messages;  // error box first, then the information box
    std::uint32_t ExitCode;
  };
  // Result 6 reads "updated" and 5 "the same"; 4, 0 and 3 all read as an error. One error, or
  // nothing reported, makes the exit code 4. Otherwise it is 6 if any module was updated and 5 if
  // all held the same firmware. Error lines go to the first box and the rest to a second one.
  const std::vector<Case> cases = {
      {"updated and same",
       {{0x005, 193, 6}, {0x12C, 194, 5}},
       {Line(0x005, 193, "updated") + Line(0x12C, 194, "the same")},
       6},
      {"every module already held the firmware",
       {{0x005, 193, 5}, {0x006, 193, 5}},
       {Line(0x005, 193, "the same") + Line(0x006, 193, "the same")},
       5},
      {"an error among updates",
       {{0x001, 159, 6}, {0x002, 159, 4}, {0x003, 159, 0}},
       {Line(0x002, 159, "error, not updated") + Line(0x003, 159, "error, not updated"), Line(0x001, 159, "updated")},
       4},
      {"a pass that ended without an outcome of its own",
       {{0x010, 195, 3}},
       {Line(0x010, 195, "error, not updated")},
       4},
      {"unchecked and disabled lines are not reported",
       {{0x001, 159, 6}, {0x002, 159, 4, true, false}, {0x003, 159, 4, false, true}},
       {Line(0x001, 159, "updated")},
       6},
      {"nothing checked", {{0x001, 159, 0, true, false}}, {}, 4},
  };
  for (const Case& c : cases) {
    const Report r = RunReport(c.Modules, false);
    EXPECT_EQ(r.Messages, c.Messages) << c.Name;
    EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Name;
    EXPECT_TRUE(r.BoardLines.empty()) << c.Name;
  }
}

// The preset letter is multiplied by 256 and added to a success code, so 'W' with 6 gives 'W' *
// 256 + 6. An error code of 4 stays alone.
TEST(ModuleReport, PresetLetterGoesWithTheSuccessCodes) {
  EXPECT_EQ(RunReport({{0x005, 193, 6}}, false, 'W').ExitCode, 'W' * 256u + 6);
  EXPECT_EQ(RunReport({{0x005, 193, 5}}, false, 'W').ExitCode, 'W' * 256u + 5);
  EXPECT_EQ(RunReport({{0x005, 193, 4}}, false, 'W').ExitCode, 4u);
}

// Unattended, no dialog is shown, and each outcome goes to the board as its own line without CRLF.
TEST(ModuleReport, UnattendedRunShowsNoBoxAndPutsEachOutcomeOnTheBoard) {
  const Report r = RunReport({{0x001, 159, 6}, {0x140, 159, 4}}, true);
  EXPECT_TRUE(r.Messages.empty());
  const std::vector<std::string> expected = {"0x0001: " + test::DeviceNameOf(159) + " - updated",
                                             "0x0140: " + test::DeviceNameOf(159) + " - error, not updated"};
  EXPECT_EQ(r.BoardLines, expected);
  EXPECT_EQ(r.ExitCode, 4u);
}

}  // namespace
}  // namespace quillon
