// Whole updates through the inline entry procedures: the application takes its entry, the boot
// loader is identified and written, the run ends with 6; and a word the device does not take.
#include "inline_entry_support.h"

#include "devices/entry_table.h"

namespace quillon {
namespace {

using run_test::InlineRun;

TEST(EntryInline, EveryProcedureUpdatesItsDevice) {
  // One type of each procedure, and the word-entry variants: the modem preamble (11), a byte per
  // frame without wake-up (46), the type byte (47), the second string of type 1 (58).
  for (const int type : {1, 58, 6, 11, 13, 18, 46, 47, 66, 2, 4, 3, 8, 34, 231, 7, 10, 19, 56, 104, 254, 255, 240}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    InlineRun run(static_cast<std::uint16_t>(type));
    run.Device.ServiceFunctionAfterMs = 5000;
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text();
    EXPECT_TRUE(run.Bench.Board.Has(" | firmware successfully updated")) << run.Bench.Board.Text();
    EXPECT_TRUE(run.Written());
    EXPECT_EQ(run.Refusals(), 0);
    EXPECT_NE(run.NotedAtMs("application hands over to the boot loader"), 0u);
  }
}

TEST(EntryInline, AWordInTheWrongByteOrderIsRefusedAndTheRunEndsWithThree) {
  InlineRun run(1);
  run.Device.EntryWord = 0xB2FF;  // the device reads the two bytes the other way round
  run.Run();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
  EXPECT_EQ(run.Refusals(), 1);
  EXPECT_EQ(run.NotedAtMs("application hands over"), 0u);
  EXPECT_EQ(run.SentWith("Qn-WORD-ENTRY-01"), std::vector<std::string>{"\xB2\xFF"});
}

TEST(EntryInline, Type19TriesItsSecondAndThirdEntryString) {
  for (const int variant : {1, 2}) {
    InlineRun run(19);
    run.Device.EntryVariant = static_cast<std::uint8_t>(variant);
    run.Run();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text();
    EXPECT_EQ(run.Refusals(), variant);  // the strings before its own
  }
  InlineRun other(56);
  other.Device.EntryWord = 0x1234;  // type 56 has one string: no second try
  other.Run();
  EXPECT_EQ(other.Bench.Ctx.ExitCode, 3u);
  EXPECT_EQ(other.SentWith("Qn-REGION-E:").size(), 1u);
}

}  // namespace
}  // namespace quillon
