// The service-function families: the instruction, then up to 180 s for the boot loader's "?"
// with nothing sent to the device.
#include "inline_entry_support.h"

namespace quillon {
namespace {

using run_test::InlineRun;

TEST(EntryService, Type2ShowsTheInstructionAndWaits180SecondsSendingNothing) {
  InlineRun run(2);
  run.Device.ServiceFunctionAfterMs = 0;  // nobody runs the service functions
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u);
  EXPECT_TRUE(run.Bench.Board.Has("Enter service mode and run service functions  11, 12, 13, 15  in this order"))
      << run.Bench.Board.Text();
  EXPECT_TRUE(run.Bench.Board.Has("Starting ISP mode | ?")) << run.Bench.Board.Text();
  EXPECT_GE(run.Bench.NowMs(), 180000u);
  EXPECT_LT(run.Bench.NowMs(), 181000u);
  EXPECT_EQ(run.Bench.Wire.HostSent(), "");
  EXPECT_EQ(run.Bench.Wire.Opens(), 2);  // 115200, then 38400
}

TEST(EntryService, AServiceFunctionStartedLateIsStillTaken) {
  InlineRun run(44);
  run.Device.ServiceFunctionAfterMs = 170000;
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text();
  EXPECT_TRUE(run.Bench.Board.Has("Enter service mode and run service function 244"));
  EXPECT_TRUE(run.Written());
}

}  // namespace
}  // namespace quillon
