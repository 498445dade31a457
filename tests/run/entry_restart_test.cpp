// Restart mode: the operator declares that the boot loader starts at power-on and switches
// the device on once the updater waits. Nothing goes to an application; each family listens
// at its restart rate for its boot loader's prompt (or exchanges the key) and the update runs
// to the end.
#include <gtest/gtest.h>

#include "inline_entry_support.h"

namespace quillon {
namespace {

using run_test::InlineRun;

TEST(EntryRestart, EveryFamilyUpdatesADevicePoweredOnInItsBootLoader) {
  for (const int type : {1, 58, 6, 9, 11, 13, 18, 46, 47, 66, 2, 4, 3, 8, 7, 10, 19, 56, 104, 34, 99, 231, 26,
                         137, 232, 63, 157, 161, 178, 135, 140, 292, 240, 254, 255, 12, 25, 61, 17, 31, 21, 14}) {
    SCOPED_TRACE(type);
    InlineRun e(static_cast<std::uint16_t>(type));
    e.Bench.Ctx.Options.Restart = true;
    e.Device.StartInApplication = false;
    e.Device.BootWindowMs = 0;
    e.Device.PowerOnAfterMs = 2000;
    e.Run();
    EXPECT_EQ(e.Bench.Ctx.ExitCode, 6u) << e.Bench.Board.Text();
    EXPECT_TRUE(e.Written());
    EXPECT_EQ(e.Refusals(), 0);
    EXPECT_EQ(e.NotedAtMs("application"), 0u);
  }
}

// Restart mode waits without limit for a device that an operator switches on. A jig has no
// operator: a device that never comes up ends the run with exit code 3 after a bounded wait.
TEST(EntryRestart, AJigGivesUpOnADeviceThatIsNeverSwitchedOn) {
  for (const int type : {1, 6, 2, 4, 7, 19, 26, 63, 157, 161, 178, 135, 240, 254, 12, 17, 21, 14}) {
    SCOPED_TRACE(type);
    InlineRun e(static_cast<std::uint16_t>(type), {"1", "FULLAUTO"});
    e.Bench.Unattended(true);
    e.Bench.Ctx.Options.Restart = true;
    e.Device.StartInApplication = false;
    e.Device.PowerOnAfterMs = 0xFFFFFFFFu;
    e.Run();
    EXPECT_EQ(e.Bench.Ctx.ExitCode, 3u) << e.Bench.Board.Text();
    EXPECT_LT(e.Bench.NowMs(), 10u * 60u * 1000u);
  }
}

}  // namespace
}  // namespace quillon
