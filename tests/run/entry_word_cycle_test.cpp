// The word cycle of families 254 and 255, and the four tries of family 240.
#include "inline_entry_support.h"

namespace quillon {
namespace {

using run_test::InlineRun;

TEST(EntryWordCycle, TheCycleFindsTheRateAndWordTheDeviceListensAt) {
  struct Case {
    std::uint16_t Type;
    std::int32_t DeviceBps;
    std::vector<std::string> Words;  // behind each entry string sent, low byte first
    unsigned Exit;
  };
  const Case cases[] = {
      {254, 4800, {"\x64\xFF"}, 6},
      {254, 19200, {"\x64\xFF", "\xB2\xFF", "\xD9\xFF"}, 6},
      {255, 9600, {"\xD9\xFF"}, 6},
      {255, 4800, {"\xD9\xFF", "\xEC\xFF", "\xB2\xFF"}, 6},
      {255, 2400, {"\xD9\xFF", "\xEC\xFF", "\xB2\xFF", "\xD9\xFF", "\xEC\xFF", "\xB2\xFF"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " at " << c.DeviceBps);
    InlineRun run(c.Type);
    run.Device.EntryBps = c.DeviceBps;
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, c.Exit) << run.Bench.Board.Text();
    EXPECT_EQ(run.SentWith(c.Type == 254 ? "Qn-WORD-CYCLE254" : "Qn-WORD-CYCLE255"), c.Words);
    if (c.Exit == 6) {
      EXPECT_TRUE(run.Written());
    } else {
      EXPECT_EQ(run.Bench.Board.Text(), "Starting ISP mode | ?\n");  // no ready handshake follows
      // Six tries of about 1.2 s each, and nothing after them.
      EXPECT_GE(run.Bench.NowMs(), 6 * 1100u);
      EXPECT_LT(run.Bench.NowMs(), 6 * 1250u);
    }
  }
}

TEST(EntryFourTries, FourUnansweredRequestsEndTheRunWithThree) {
  InlineRun run(240);
  run.Device.EntryBps = 19200;  // deaf to 57600 bit/s
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
  EXPECT_EQ(run.SentWith("\x7EQn-240-REQUEST!").size(), 4u);
  // Listening 1.6, 2.2, 2.8 and 3.4 s, each behind a 60 ms clear.
  EXPECT_GE(run.Bench.NowMs(), 10000u);
  EXPECT_LT(run.Bench.NowMs(), 10800u);
  EXPECT_EQ(run.Bench.Board.Text(), "Starting ISP mode | ?\n");
}

}  // namespace
}  // namespace quillon
