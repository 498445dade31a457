// The repeat pass's wait for a device that copies its new firmware into place before it says
// so: "rdy" from the firmware it started (28, 38, 176), after which the entry follows outside
// restart mode; a device that never says it ends the run with the first pass's exit code 4.
#include <gtest/gtest.h>

#include "inline_entry_support.h"

namespace quillon {
namespace {

using run_test::InlineRun;

TEST(SelfUpdateWait, ReadyAnnouncementEndsTheWaitAndTheEntryFollowsOutsideRestartMode) {
  struct Case {
    std::uint16_t Type;
    const char* Announce;  // what the device says after its restart
    unsigned ExitCode;
  };
  const Case cases[] = {
      {28, "rdy", 6}, {38, "rdy", 6}, {176, "xxrdy", 6},
      // Never announced: the wait ends after its 15 s and the run with the first pass's 4.
      {28, "", 4},
      {176, "rd", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " \"" << c.Announce << "\"");
    InlineRun e(c.Type);
    e.Device.StartInApplication = false;
    e.Device.BootWindowMs = 0;
    e.Device.RestartAnnounce = std::string(c.Announce);
    e.Device.SerialNumber = 12345;  // a valid one: nobody is asked for a new one
    e.Run();
    const run_test::RunBoard& board = e.Bench.Board;
    EXPECT_EQ(e.Bench.Ctx.ExitCode, c.ExitCode) << board.Text();
    if (c.ExitCode == 6) {
      EXPECT_TRUE(board.Has("Waiting for end of programming | ok")) << board.Text();
      // The entry after the wait is a first attempt's, not restart mode's.
      EXPECT_FALSE(board.Has("Restarting")) << board.Text();
      EXPECT_TRUE(e.Written());
    } else {
      EXPECT_FALSE(board.Has("Waiting for end of programming | ok")) << board.Text();
      EXPECT_GE(e.Bench.NowMs(), 15000u);
    }
  }
}

}  // namespace
}  // namespace quillon
