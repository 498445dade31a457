// The speed ladder of families 3 and 8 against a device that listens at one rung only.
#include "inline_entry_support.h"

namespace quillon {
namespace {

using run_test::InlineRun;

TEST(EntryLadder, ADeviceAt4800AnswersTheThirdRungAfterTwoOneSecondFailures) {
  InlineRun run(3);
  run.Device.EntryBps = 4800;
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text();
  EXPECT_TRUE(run.Written());
  // Sent at 19200, 9600 and 4800 bit/s; the first two are garbage to the device.
  EXPECT_EQ(run.SentWith("Qn-LADDER-RUNG-3").size(), 3u);
  // Each failed rung: 100 ms clear, the 200 ms wake-up pause, then 1 s listening at 28800.
  const std::uint64_t taken = run.NotedAtMs("entry string taken");
  EXPECT_GE(taken, 2 * 1300u);
  EXPECT_LT(taken, 2 * 1300u + 400u);
}

TEST(EntryLadder, NoRungAnsweredEndsTheRunWithThree) {
  InlineRun run(8);
  run.Device.EntryBps = 600;  // below the ladder
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
  EXPECT_EQ(run.SentWith("Qn-LADDER-RUNG-8").size(), 5u);
  // The entry itself ends the run: no ready handshake follows.
  EXPECT_EQ(run.Bench.Board.Text(), "Starting ISP mode | ?\n");
  // Five rungs of about 1.2 s each, and nothing after them.
  EXPECT_GE(run.Bench.NowMs(), 5 * 1100u);
  EXPECT_LT(run.Bench.NowMs(), 5 * 1300u);
}

}  // namespace
}  // namespace quillon
