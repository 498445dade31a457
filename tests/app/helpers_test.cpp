/*
 * Checks the helpers that wrap byte, word and long counters around at their type's width, the
 * checked add that throws on signed overflow, the number, hex and upper-case text helpers, and
 * AskContinue. AskContinue takes a scripted operator, whose replies are used in turn and whose
 * shown boxes are counted in Messages, together with a kind and a caller-held byte counter. The
 * counter lets one answer stand for later questions without showing another box.
 */
#include "core/helpers.h"

#include <gtest/gtest.h>

#include <climits>

#include "support/test_support.h"

namespace quillon {
namespace {

TEST(ModularArithmetic, WrapsAtTheTypeWidth) {
  std::uint8_t b = 250;
  // 250 + 10 = 260, and 260 - 256 = 4; then 4 - 5 = -1 wraps to 255.
  IncByte(b, 10);
  EXPECT_EQ(b, 4);
  DecByte(b, 5);
  EXPECT_EQ(b, 255);
  std::uint16_t w = 5;
  // 5 - 10 wraps to 65536 - 5 = 65531, and adding 5 reaches 65536, which wraps to 0.
  DecWord(w, 10);
  EXPECT_EQ(w, 65531);
  IncWord(w, 5);
  EXPECT_EQ(w, 0);
  std::uint32_t l = 0xFFFFFFFEu;
  // 0xFFFFFFFE + 3 passes 2^32 and lands on 1; 1 - 2 wraps back to the top value.
  IncLong(l, 3);
  EXPECT_EQ(l, 1u);
  DecLong(l, 2);
  EXPECT_EQ(l, 0xFFFFFFFFu);
}

TEST(ModularArithmetic, AddCheckedRaisesOnOverflowAndKeepsTheValue) {
  std::int32_t v = INT32_MAX;
  EXPECT_THROW(AddChecked(v, 1), OverflowError);
  // A failed add must leave the operand untouched, so a caller that catches the error still holds
  // the old value.
  EXPECT_EQ(v, INT32_MAX);
  v = INT32_MIN;
  EXPECT_THROW(AddChecked(v, -1), OverflowError);
  v = -5;
  AddChecked(v, 7);
  EXPECT_EQ(v, 2);
}

TEST(TextHelpers, NumberHexAndUpper) {
  const struct {
    std::string got, want;
  } cases[] = {
      {NumberText(7, 2), " 7"},
      {NumberText(123, 2), "123"},
      {NumberText(-42, 5), "  -42"},
      {NumberText(0, 0), "0"},
      {NumberText(INT32_MIN, 0), "-2147483648"},
      {HexText(255, 4), "00FF"},
      {HexText(0x1A3, 2), "A3"},
      {HexText(0xDEADBEEF, 8), "DEADBEEF"},
      {HexText(0, 1), "0"},
      {UpperText("overWrite-7\xe4"), "OVERWRITE-7\xe4"},
  };
  // Each call runs while the table is built, so a throwing helper aborts the whole test rather
  // than one row.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(AskContinue, YesIsRememberedForThreeMoreQuestions) {
  test::ScriptedOperator op;
  op.Replies = {BoxReply::Yes, BoxReply::No};
  std::uint8_t counter = 0;
  // Only this first call shows a box. The Yes is then remembered for the next three calls, so the
  // script's No is used only by the fifth call.
  EXPECT_TRUE(AskContinue(op, "Continue?", 1, counter));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(AskContinue(op, "Continue?", 1, counter));
  EXPECT_EQ(op.Messages.size(), 1u);
  EXPECT_FALSE(AskContinue(op, "Continue?", 1, counter));
  EXPECT_EQ(op.Messages.size(), 2u);
}

TEST(AskContinue, KindsDecideWhatAnAnswerRemembers) {
  const struct {
    int kind;
    BoxReply reply;
    bool answer;
    std::uint8_t counter;
  } cases[] = {
      {0, BoxReply::Ok, false, 0},       {2, BoxReply::Yes, true, 3},
      {3, BoxReply::Yes, true, 0},       {4, BoxReply::YesToAll, true, 130},
      {3, BoxReply::Closed, false, 0},   {1, BoxReply::No, false, 0},
  };
  for (const auto& c : cases) {
    test::ScriptedOperator op;
    op.Replies = {c.reply};
    std::uint8_t counter = 0;
    // With kind 2, a Yes sets the counter to 3. With kind 3, a Yes leaves it at 0, and YesToAll
    // with kind 4 sets it to 130. A closed box answers false, like No.
    EXPECT_EQ(AskContinue(op, "Q", c.kind, counter), c.answer) << c.kind;
    EXPECT_EQ(counter, c.counter) << c.kind;
  }
}

}  // namespace
}  // namespace quillon
