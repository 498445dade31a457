// The compatibility rules between the device's and the file's firmware.
#include "run_test_support.h"

#include "core/records.h"
#include "run/stages.h"

namespace quillon {
namespace {

// Builds a version description in the form the checks read: the type's low byte, then
// kMarkerDescribed, then the version text; for example, type 300 gives a first byte of 0x2C (300 &
// 0xFF).
std::string Described(std::uint16_t type, const std::string& text) {
  return std::string(1, static_cast<char>(type & 0xFF)) + std::string(1, kMarkerDescribed) + text;
}

// Bench for CheckCompatibility alone: the board records every line the check writes, and the
// locals are passed through to it.
struct Checks {
  test::Harness H;
  Context& Ctx = H.Ctx;
  run_test::RunBoard Board;
  RunLocals Locals;
  // The device reports 2.04 and the file 2.05, so when both types are equal the file counts as
  // newer; types are set on both the ISP module and the hardware fields.
  Checks(std::uint16_t hardware, std::uint16_t file) {
    Ctx.Board = &Board;
    Ctx.Unattended = true;  // nothing is asked
    Ctx.FirmwareImage.DeviceType = file;
    Ctx.FirmwareImage.DescribedType = file;
    Ctx.FirmwareImage.Description = Described(file, "2.05 2024-01-15");
    Ctx.RunState.IspModuleType = hardware;
    Ctx.RunState.HardwareType = hardware;
    Ctx.RunState.HardwareVersion = Described(hardware, "2.04 2023-01-15");
  }
};

TEST(Compatibility, TypePairs) {
  struct Case {
    std::uint16_t Hardware;
    std::uint16_t File;
    Flow Expected;
    const char* Line;  // a line the board must show, or nullptr
  };
  // Each pair gives the device type first and the file type second; the expected line is matched
  // anywhere on the board.
  const Case cases[] = {
      {76, 111, Flow::Continue, nullptr},
      {111, 76, Flow::Continue, nullptr},
      {140, 135, Flow::Continue, nullptr},
      {14, 15, Flow::Continue, "Overriding RUVO KORVEL by RUVO vek !!!"},
      {15, 14, Flow::Skip, " | Versions conflict !!!"},
      {81, 88, Flow::Skip, " | Versions conflict !!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Hardware << "/" << c.File);
    Checks checks(c.Hardware, c.File);
    EXPECT_EQ(CheckCompatibility(checks.Ctx, checks.Locals), c.Expected);
    if (c.Line != nullptr) {
      EXPECT_TRUE(checks.Board.Has(c.Line)) << checks.Board.Text();
    }
    // A skipped pair must leave the file's type replaced by the device's; any other outcome must
    // set exit code 4.
    if (c.Expected == Flow::Skip) {
      EXPECT_EQ(checks.Ctx.FirmwareImage.DeviceType, c.Hardware);  // the run goes on as the device's type
    } else {
      EXPECT_EQ(checks.Ctx.ExitCode, 4u);  // the update was decided
    }
  }
}

TEST(Compatibility, OlderFileIsAskedAndTheAnswerDecides) {
  // No is tried before Yes, each on a fresh bench, so one queued reply decides each pass.
  for (const BoxReply answer : {BoxReply::No, BoxReply::Yes}) {
    Checks checks(81, 81);
    checks.Ctx.Unattended = false;
    // 2.06 on the device against the file's 2.05 makes the file older, which brings up the
    // question.
    checks.Ctx.RunState.HardwareVersion = Described(81, "2.06 2024-03-01");
    checks.H.Dialogs.Replies = {answer};
    const Flow flow = CheckCompatibility(checks.Ctx, checks.Locals);
    ASSERT_EQ(checks.H.Dialogs.Messages.size(), 1u);
    EXPECT_EQ(checks.H.Dialogs.Messages[0], "Firmware version in file is older than in device.\n\nContinue ?");
    EXPECT_EQ(flow, answer == BoxReply::Yes ? Flow::Continue : Flow::Skip);
  }
}

TEST(Compatibility, BuildNumbersCompareWithPlainVersions) {
  Checks checks(81, 81);
  checks.Ctx.Unattended = false;
  // The device's three-part version 1.09.012 ranks above the file's plain 1.09. No reply is queued
  // here.
  checks.Ctx.RunState.HardwareVersion = Described(81, "1.09.012 2020-01-01");
  checks.Ctx.FirmwareImage.Description = Described(81, "1.09 2020-01-01");
  EXPECT_EQ(CheckCompatibility(checks.Ctx, checks.Locals), Flow::Skip);  // older: the default answer is No
  ASSERT_EQ(checks.H.Dialogs.Messages.size(), 1u);
  EXPECT_NE(checks.H.Dialogs.Messages[0].find("older"), std::string::npos);
}

// The bench's default versions make the file newer, so only the plain "Continue ?" question
// appears.
TEST(Compatibility, NewerFileAsksContinueOnceAndRemembersYes) {
  Checks checks(81, 81);
  checks.Ctx.Unattended = false;
  checks.H.Dialogs.Replies = {BoxReply::Yes};
  EXPECT_EQ(CheckCompatibility(checks.Ctx, checks.Locals), Flow::Continue);
  EXPECT_EQ(checks.H.Dialogs.Messages, std::vector<std::string>{"Continue ?"});
  EXPECT_EQ(checks.Ctx.RunState.RememberedYes.Q6, 3u);
}

}  // namespace
}  // namespace quillon
