/*
 * Tests for TStatusBoard: a text grid sized from a surface's metrics that pads and cuts lines,
 * scrolls, right-aligns status words with per-column attributes, and shows percentages with a
 * shade position in pixels. It mirrors text into the application title and reports each drawn
 * change to an observer. FixedSurface records the board's redraw requests and titles, and Forget
 * wipes them so each test sees only its own calls. Clear must run before any line exists; until
 * then Rows is 0. The colour helpers and JigLog's printing of observer events are tested too.
 */
#include "core/status_board_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/jig_log.h"

namespace quillon {
namespace {

// A picture of 320 x 160 pixels in a font of 8 x 16 pixels: 40 columns, 10 rows.
class FixedSurface final : public StatusBoardSurface {
 public:
  // Tests may change Size between calls; the board reads Metrics again when it draws, as the last
  // test shows with a wider picture.
  StatusBoardMetrics Size{8, 16, 320, 160};
  // Set by Changed and cleared only by Forget, so it tells whether the calls since the last Forget
  // asked for a redraw.
  bool ChangeRequested = false;
  // An empty optional means no title was set since the last Forget, which an empty string could
  // not tell apart from a title that was set but empty.
  std::optional<std::string> Title;

  StatusBoardMetrics Metrics() const override { return Size; }
  void Changed() override { ChangeRequested = true; }
  void SetApplicationTitle(const std::string& title) override { Title = title; }

  void Forget() {
    ChangeRequested = false;
    Title.reset();
  }
};

const std::string kCaption = "QUILLON v1.08";

std::string Padded(std::string text, std::size_t columns = 40) {
  text.resize(columns, ' ');
  return text;
}

class StatusBoardTest : public testing::Test {
 protected:
  // Forget comes last so the caption and Clear leave no redraw flag or title behind for the test's
  // own expectations.
  void SetUp() override {
    board.SetCaption(kCaption);
    board.Clear();
    surface.Forget();
  }

  // Line numbers are 1-based and Line throws std::out_of_range outside 1..Rows.
  const std::string& Text(int line) const { return board.Line(line).Text; }
  // Attributes of columns first..last (1-based, inclusive).
  std::vector<std::uint8_t> Attributes(int line, int first, int last) const {
    const auto& a = board.Line(line).Attributes;
    // Turns the 1-based inclusive range into iterators: first 37 and last 40 give a.begin()+36 to
    // a.begin()+40, four entries.
    return {a.begin() + first - 1, a.begin() + last};
  }

  FixedSurface surface;
  // Declared after surface, so the surface it is built on is constructed first and destroyed last.
  TStatusBoard board{surface};
};

TEST_F(StatusBoardTest, ClearLaysOutTheGridFromTheMetrics) {
  // 320 / 8 gives 40 columns and 160 / 16 gives 10 rows; CurrentLine 0 means no line has been
  // added yet.
  EXPECT_EQ(board.Columns(), 40);
  EXPECT_EQ(board.Rows(), 10);
  EXPECT_EQ(board.CurrentLine(), 0);
  for (int line = 1; line <= 10; ++line) {
    EXPECT_EQ(Text(line), "");
    EXPECT_FALSE(board.Line(line).ShadeFrom.has_value());
  }
  EXPECT_THROW((void)board.Line(0), std::out_of_range);
  EXPECT_THROW((void)board.Line(11), std::out_of_range);
}

// Columns are clamped to 1..255 and rows to 1..256, using whole cells only: 2048 / 8 = 256 becomes
// 255, 4112 / 16 = 257 becomes 256, and 34 / 7 and 38 / 13 give 4 and 2.
TEST(StatusBoardLayout, ColumnsAndRowsStayWithinTheirRanges) {
  const struct {
    StatusBoardMetrics size;
    int columns, rows;
  } cases[] = {
      {{8, 16, 2040, 4096}, 255, 256},
      {{8, 16, 2048, 4112}, 255, 256},
      {{1, 1, 100000, 100000}, 255, 256},
      {{7, 13, 34, 38}, 4, 2},  // partial cells do not count
      {{8, 16, 4, 4}, 1, 1},    // smaller than one cell
      {{8, 16, -5, -5}, 1, 1},
      {{0, 0, 100, 90}, 100, 90},  // a font that measures nothing counts as one pixel
  };
  for (const auto& c : cases) {
    FixedSurface surface;
    surface.Size = c.size;
    TStatusBoard board(surface);
    board.Clear();
    EXPECT_EQ(board.Columns(), c.columns) << c.size.PictureWidth << "/" << c.size.CharWidth;
    EXPECT_EQ(board.Rows(), c.rows) << c.size.PictureHeight << "/" << c.size.LineHeight;
  }
}

TEST_F(StatusBoardTest, AddLinePadsTheTextAndMirrorsItInTheTitle) {
  // The title takes the caption, " - " and the text before the first colon.
  board.AddLine("Erasing: sectors 0 to 7");
  EXPECT_EQ(board.CurrentLine(), 1);
  EXPECT_EQ(Text(1), Padded("Erasing: sectors 0 to 7"));
  EXPECT_EQ(board.LastText(), "Erasing: sectors 0 to 7");
  // -100 stands for no percentage shown on this line, so the first ShowProgress afterwards always
  // draws.
  EXPECT_EQ(board.LastPercent(), -100);
  EXPECT_EQ(surface.Title, kCaption + " - Erasing");
  EXPECT_TRUE(surface.ChangeRequested);

  // Without a colon the title carries the whole padded text.
  board.AddLine("Writing");
  EXPECT_EQ(board.CurrentLine(), 2);
  EXPECT_EQ(surface.Title, kCaption + " - " + Padded("Writing"));
  EXPECT_EQ(board.ApplicationTitle(), *surface.Title);
}

TEST_F(StatusBoardTest, LongTextsAreCutToTheBoardAndToAByteString) {
  // 351 characters: the row keeps 40, LastText keeps 255, and the title keeps the 50 before the
  // colon.
  const std::string text = std::string(50, 'a') + ":" + std::string(300, 'b');
  board.AddLine(text);
  EXPECT_EQ(Text(1), std::string(40, 'a'));
  EXPECT_EQ(board.LastText(), text.substr(0, 255));
  // The title is cut at the colon, not at the board's width.
  EXPECT_EQ(surface.Title, kCaption + " - " + std::string(50, 'a'));
}

TEST_F(StatusBoardTest, MoreLinesThanRowsScrollTheOldestOut) {
  for (int i = 1; i <= 12; ++i) {
    board.AddLine("line " + std::to_string(i));
    if (i == 11) board.ShowStatus("ok", 4, kAttrGreen);
  }
  EXPECT_EQ(board.CurrentLine(), 10);
  EXPECT_EQ(Text(1), Padded("line 3"));
  EXPECT_EQ(Text(9), Padded("line 11", 36) + "  ok");
  EXPECT_EQ(Attributes(9, 37, 40), std::vector<std::uint8_t>(4, kAttrGreen));
  EXPECT_EQ(Text(10), Padded("line 12"));
  // The row that came in last carries no attribute from the row it replaced.
  EXPECT_EQ(Attributes(10, 1, 40), std::vector<std::uint8_t>(40, 0));
}

TEST_F(StatusBoardTest, ReplaceLineRewritesTheCurrentLine) {
  board.AddLine("first");
  board.AddLine("Waiting for the device");
  board.ShowStatus("?", 0, kAttrRed);
  // The current line is rewritten in place; its attributes go back to 0 and the status is
  // forgotten.
  board.ReplaceLine("Device answered");
  EXPECT_EQ(board.CurrentLine(), 2);
  EXPECT_EQ(Text(1), Padded("first"));
  EXPECT_EQ(Text(2), Padded("Device answered"));
  EXPECT_EQ(Attributes(2, 1, 40), std::vector<std::uint8_t>(40, 0));
  EXPECT_EQ(board.LastStatus(), "");
}

TEST_F(StatusBoardTest, AppendLineExtendsTheLastTextUpToAByteString) {
  board.AddLine("Erasing");
  board.ShowStatus("busy", 0, kAttrBlue);
  // Each append adds to LastText and redraws the current row with its attributes wiped.
  board.AppendLine(" block 1");
  board.AppendLine(", block 2");
  EXPECT_EQ(board.CurrentLine(), 1);
  EXPECT_EQ(board.LastText(), "Erasing block 1, block 2");
  EXPECT_EQ(Text(1), Padded("Erasing block 1, block 2"));
  EXPECT_EQ(Attributes(1, 1, 40), std::vector<std::uint8_t>(40, 0));

  // LastText is capped at 255 bytes, keeping its start: the 24 characters already there plus 231
  // of the x's.
  board.AppendLine(std::string(300, 'x'));
  EXPECT_EQ(board.LastText().size(), 255u);
  EXPECT_EQ(board.LastText().substr(0, 24), "Erasing block 1, block 2");
}

// After Clear there is no current line, but Replace and Append still update LastText and the
// title.
TEST_F(StatusBoardTest, ReplaceAndAppendWithoutACurrentLineWriteNoLine) {
  board.AddLine("old");
  board.Clear();
  board.ReplaceLine("Step: one");
  board.AppendLine(" more");
  EXPECT_EQ(board.CurrentLine(), 0);
  for (int line = 1; line <= board.Rows(); ++line) EXPECT_EQ(Text(line), "");
  EXPECT_EQ(board.LastText(), "Step: one more");
  EXPECT_EQ(surface.Title, kCaption + " - Step");
}

// Without Clear the board has no rows; AddLine still records its text, while the status is not
// recorded at all.
TEST(StatusBoardBeforeClear, OperationsDoNotTouchLinesThatDoNotExist) {
  FixedSurface surface;
  TStatusBoard board(surface);
  board.AddLine("early");
  board.ShowStatus("ok", 4, kAttrGreen);
  board.ShowProgress(1, 2, 0);
  EXPECT_EQ(board.Rows(), 0);
  EXPECT_EQ(board.CurrentLine(), 0);
  EXPECT_EQ(board.LastText(), "early");
  EXPECT_EQ(board.LastStatus(), "");
}

// With no current line, status and progress neither draw, set a title nor change LastStatus.
TEST_F(StatusBoardTest, StatusAndProgressRightAfterClearDrawNothing) {
  board.AddLine("before");
  board.Clear();
  surface.Forget();
  board.ShowStatus("ok", 4, kAttrGreen);
  board.ShowProgress(30, 0, 0);
  EXPECT_FALSE(surface.ChangeRequested);
  EXPECT_FALSE(surface.Title.has_value());
  EXPECT_EQ(board.LastStatus(), "");
  for (int line = 1; line <= board.Rows(); ++line) {
    EXPECT_EQ(Text(line), "");
    EXPECT_FALSE(board.Line(line).ShadeFrom.has_value());
  }
}

TEST_F(StatusBoardTest, ShowStatusAlignsTheWordRight) {
  // The status is right-aligned with at least two spaces before its first non-space character,
  // padded on the left to width and cut to the board, keeping the right end: " x" gives "  x", and
  // 45 w's keep 40.
  const std::string line = "Checking the hardware version";  // 29 characters
  const struct {
    std::string text;
    int width;
    std::string tail;  // the last characters of the line, all in the given attribute
  } cases[] = {
      {"ok", 4, "  ok"},
      {"ERROR", 0, "  ERROR"},
      {" x", 0, "  x"},
      {"  y", 0, "  y"},
      {"", 0, "  "},
      {"abc", 10, "       abc"},
      {"abc", -5, "  abc"},
      {"ok", 100, std::string(38, ' ') + "ok"},
      {std::string(39, 'w'), 0, " " + std::string(39, 'w')},
      {std::string(45, 'w'), 0, std::string(40, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" width " + std::to_string(c.width));
    board.AddLine(line);
    surface.Forget();
    board.ShowStatus(c.text, c.width, kAttrRed | kAttrBold);
    // keep counts the columns left of the tail: "  ok" leaves 36, so columns 37..40 are checked
    // for the attribute.
    const int keep = 40 - static_cast<int>(c.tail.size());
    EXPECT_EQ(Text(board.CurrentLine()), Padded(line).substr(0, static_cast<std::size_t>(keep)) + c.tail);
    EXPECT_EQ(Attributes(board.CurrentLine(), keep + 1, 40),
              std::vector<std::uint8_t>(c.tail.size(), kAttrRed | kAttrBold));
    // The column just left of the tail keeps attribute 0; skipped when the tail fills the whole
    // row.
    if (keep > 0) {
      EXPECT_EQ(board.Line(board.CurrentLine()).Attributes[static_cast<std::size_t>(keep - 1)], 0);
    }
    EXPECT_EQ(board.LastStatus(), c.text);
    // A status sets the title to the bare caption.
    EXPECT_EQ(surface.Title, kCaption);
    EXPECT_TRUE(surface.ChangeRequested);
  }
}

TEST_F(StatusBoardTest, OkOfWidthFourFillsTheLastFourColumnsInGreen) {
  board.AddLine("Blank check");
  board.ShowStatus("ok", 4, kAttrGreen);
  EXPECT_EQ(Text(1).substr(36), "  ok");
  EXPECT_EQ(Attributes(1, 37, 40), std::vector<std::uint8_t>(4, kAttrGreen));
  EXPECT_EQ(Attributes(1, 1, 36), std::vector<std::uint8_t>(36, 0));
}

TEST_F(StatusBoardTest, AShorterStatusKeepsTheAttributesBeforeIt) {
  board.AddLine("Verify");
  board.ShowStatus("ERROR", 0, kAttrRed);
  board.ShowStatus("ok", 4, kAttrGreen);
  // "  ERROR" took columns 34..40 and "  ok" rewrites only 37..40, so " E" and its red stay and
  // column 33 keeps 0.
  EXPECT_EQ(Text(1).substr(33), "  E  ok");
  EXPECT_EQ(Attributes(1, 33, 40),
            (std::vector<std::uint8_t>{0, kAttrRed, kAttrRed, kAttrRed, kAttrGreen, kAttrGreen,
                                       kAttrGreen, kAttrGreen}));
}

TEST_F(StatusBoardTest, LongStatusTextsAreKeptAsAByteString) {
  board.AddLine("x");
  board.ShowStatus(std::string(300, 's'), 0, 0);
  EXPECT_EQ(board.LastStatus(), std::string(255, 's'));
  // The 300 s's are kept as 255 in LastStatus, and the row shows as many as fit in its 40 columns.
  EXPECT_EQ(Text(1), std::string(40, 's'));
}

TEST_F(StatusBoardTest, ShowProgressScalesClampsAndShades) {
  // The percentage is value * 100 / total, truncated, or the value itself when total is 0, clamped
  // to 0..100 and worked out beyond 32 bits: 21474837 * 100 = 2147483700, divided by 42949674
  // gives exactly 50, and INT32_MIN / -1 gives 100.
  const struct {
    std::int32_t value, total;
    int percent;
  } cases[] = {
      {30, 0, 30},  // a total of 0: the value is the percentage
      {5, 10, 50},
      {2, 3, 66},  // integer division
      {0, 0, 0},
      {-5, 10, 0},
      {150, 100, 100},
      {5, -10, 0},
      {-5, -10, 50},
      {21474837, 42949674, 50},  // value x 100 is beyond 32 bits
      {INT32_MAX - 1, INT32_MAX, 99},
      {INT32_MAX, INT32_MAX, 100},
      {INT32_MAX, 0, 100},
      {INT32_MIN, 0, 0},
      {INT32_MIN, -1, 100},
      {INT32_MIN, 1, 0},
      {INT32_MIN, INT32_MIN, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " of " + std::to_string(c.total));
    board.AddLine("Writing: 128-byte blocks");
    surface.Forget();
    board.ShowProgress(c.value, c.total, 0);
    const std::string p = std::to_string(c.percent) + "%";
    // The percentage overwrites the right end of the padded row, so "66%" leaves 37 columns of
    // text.
    const std::string rest = Padded("Writing: 128-byte blocks").substr(0, 40 - p.size());
    EXPECT_EQ(Text(board.CurrentLine()), rest + p);
    EXPECT_EQ(board.LastPercent(), c.percent);
    EXPECT_EQ(board.LastStatus(), p);
    // The shade starts at picture width * percent / 100 pixels: 66% of 320 gives 211.
    EXPECT_EQ(board.Line(board.CurrentLine()).ShadeFrom, 320 * c.percent / 100);
    // The title puts the percentage between the caption and the text before the colon.
    EXPECT_EQ(surface.Title, kCaption + " - " + p + " - Writing");
    EXPECT_TRUE(surface.ChangeRequested);
  }
}

TEST_F(StatusBoardTest, ProgressOf30WithTotal0ShowsThirtyPercent) {
  board.AddLine("Erase");
  board.ShowProgress(30, 0, 0);
  EXPECT_EQ(Text(1), Padded("Erase", 37) + "30%");
  // Without a colon the title carries the whole line in front of the percentage.
  EXPECT_EQ(surface.Title, kCaption + " - 30% - " + Padded("Erase", 37));
}

// A percentage is drawn only when new minus last shown is at least step: 90 - 50 = 40 is below 50
// but meets 40.
TEST_F(StatusBoardTest, ProgressRedrawsOnlyAfterAStep) {
  board.AddLine("Write");
  board.ShowProgress(5, 10, 10);
  EXPECT_EQ(Text(1).substr(37), "50%");
  EXPECT_EQ(board.Line(1).ShadeFrom, 160);

  surface.Forget();
  board.ShowProgress(9, 10, 50);  // 90 - 50 < 50
  EXPECT_EQ(Text(1).substr(37), "50%");
  EXPECT_EQ(board.LastPercent(), 50);
  EXPECT_EQ(board.Line(1).ShadeFrom, 160);
  EXPECT_FALSE(surface.ChangeRequested);
  EXPECT_FALSE(surface.Title.has_value());

  board.ShowProgress(9, 10, 40);
  EXPECT_EQ(Text(1).substr(37), "90%");
  EXPECT_EQ(board.Line(1).ShadeFrom, 288);

  const struct {
    std::int32_t value, step;
    bool draws;
  } steps[] = {
      {90, 0, true},           // the same percentage with step 0
      {90, 1, false},          // the same percentage with step 1
      {80, -10, true},         // going back by exactly -step
      {70, -9, false},         // going back further than -step
      {100, INT32_MAX, false},
      {0, INT32_MIN, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.value) + " step " + std::to_string(s.step));
    const int before = board.LastPercent();
    surface.Forget();
    board.ShowProgress(s.value, 0, s.step);
    EXPECT_EQ(surface.ChangeRequested, s.draws);
    EXPECT_EQ(board.LastPercent(), s.draws ? s.value : before);
  }
}

TEST_F(StatusBoardTest, LineOperationsWipeTheShadingAndResetThePercent) {
  board.AddLine("one");
  board.ShowProgress(25, 0, 0);
  EXPECT_EQ(board.Line(1).ShadeFrom, 80);
  // A status wipes the shade but keeps LastPercent at 25, which is why the next ShowProgress
  // compares against 25.
  board.ShowStatus("ok", 0, kAttrGreen);
  EXPECT_FALSE(board.Line(1).ShadeFrom.has_value());
  EXPECT_EQ(board.LastStatus(), "ok");

  board.ShowProgress(100, 0, 0);  // 100 - 25 >= 0
  EXPECT_EQ(board.Line(1).ShadeFrom, 320);
  board.AddLine("two");
  EXPECT_FALSE(board.Line(1).ShadeFrom.has_value());
  EXPECT_EQ(board.LastPercent(), -100);
  EXPECT_EQ(board.LastStatus(), "");
  // AddLine put LastPercent back to -100, and 0 - (-100) = 100 meets the step of 100.
  board.ShowProgress(0, 0, 100);  // the first call after a line operation draws
  EXPECT_EQ(board.Line(2).ShadeFrom, 0);
  EXPECT_EQ(Text(2).substr(38), "0%");
}

TEST(StatusBoardNarrow, APercentageWiderThanTheBoardRunsPastItsEdge) {
  FixedSurface surface;
  // 16 / 8 and 16 / 16 give a board of 2 columns and 1 row.
  surface.Size = {8, 16, 16, 16};  // 2 columns, 1 row
  TStatusBoard board(surface);
  board.SetCaption(kCaption);
  board.Clear();
  board.AddLine("abc");
  EXPECT_EQ(board.Line(1).Text, "ab");
  board.ShowProgress(100, 0, 0);
  // "100%" is written whole, four characters on a two-column row, and the row holds no text left
  // of it, so the title ends in " - ".
  EXPECT_EQ(board.Line(1).Text, "100%");
  EXPECT_EQ(surface.Title, kCaption + " - 100% - ");
  board.ShowStatus("ERROR", 0, kAttrRed);
  EXPECT_EQ(board.Line(1).Text, "ER");
  board.AddLine("next");  // scrolls within the single row
  EXPECT_EQ(board.CurrentLine(), 1);
  EXPECT_EQ(board.Line(1).Text, "ne");
}

// Each colour part has intensity 255 while the face's channels sum to at most 672 (3 x 224) and
// 208 above that.
TEST(StatusBoardColoursTest, PartsFollowTheBrightnessOfTheFace) {
  const struct {
    Rgb face;
    std::uint8_t intensity;
  } cases[] = {
      {{224, 224, 224}, 255},  // sum 672
      {{224, 224, 225}, 208},  // sum 673
      {{0, 0, 0}, 255},
      {{255, 255, 255}, 208},
      {{255, 255, 162}, 255},
  };
  for (const auto& c : cases) {
    const StatusBoardColours colours = MakeStatusBoardColours(c.face, Rgb{0, 0, 0});
    EXPECT_EQ(colours.RedPart, (Rgb{c.intensity, 0, 0}));
    EXPECT_EQ(colours.GreenPart, (Rgb{0, c.intensity, 0}));
    EXPECT_EQ(colours.BluePart, (Rgb{0, 0, c.intensity}));
    EXPECT_EQ(colours.Face, c.face);
  }
}

// Each shade channel is (7 * face + text) / 8 truncated: 212 and 0 give 1484 / 8 = 185, and 212
// and 255 give 1739 / 8 = 217.
TEST(StatusBoardColoursTest, ShadeIsSevenEighthsFaceAndOneEighthText) {
  EXPECT_EQ(MakeStatusBoardColours({240, 240, 240}, {0, 0, 0}).Shade, (Rgb{210, 210, 210}));
  EXPECT_EQ(MakeStatusBoardColours({212, 208, 200}, {0, 0, 0}).Shade, (Rgb{185, 182, 175}));
  EXPECT_EQ(MakeStatusBoardColours({212, 208, 200}, {255, 255, 255}).Shade, (Rgb{217, 213, 206}));
  EXPECT_EQ(MakeStatusBoardColours({255, 255, 255}, {255, 255, 255}).Shade, (Rgb{255, 255, 255}));
}

// The red, green and blue bits add their parts, bold and the high bits add none, and an attribute
// with no colour bit gives the text colour.
TEST(StatusBoardColoursTest, AttributeBitsMixTheParts) {
  const StatusBoardColours dark = MakeStatusBoardColours({64, 64, 64}, {10, 20, 30});
  const StatusBoardColours light = MakeStatusBoardColours({240, 240, 240}, {10, 20, 30});
  const struct {
    std::uint8_t attribute;
    Rgb onDark, onLight;
  } cases[] = {
      {0, {10, 20, 30}, {10, 20, 30}},
      {kAttrBold, {10, 20, 30}, {10, 20, 30}},
      {0xF0, {10, 20, 30}, {10, 20, 30}},
      {kAttrRed, {255, 0, 0}, {208, 0, 0}},
      {kAttrGreen, {0, 255, 0}, {0, 208, 0}},
      {kAttrRed | kAttrGreen, {255, 255, 0}, {208, 208, 0}},
      {kAttrBlue, {0, 0, 255}, {0, 0, 208}},
      {kAttrRed | kAttrGreen | kAttrBlue | kAttrBold, {255, 255, 255}, {208, 208, 208}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttributeColour(dark, c.attribute), c.onDark) << int{c.attribute};
    EXPECT_EQ(AttributeColour(light, c.attribute), c.onLight) << int{c.attribute};
  }
  EXPECT_TRUE(AttributeBold(kAttrBold));
  EXPECT_TRUE(AttributeBold(0x0F));
  EXPECT_FALSE(AttributeBold(kAttrRed | kAttrGreen | kAttrBlue));
}

TEST_F(StatusBoardTest, ObserverHearsEveryChange) {
  struct Heard {
    StatusBoardEvent event;
    std::string text, line;
    bool operator==(const Heard&) const = default;
  };
  std::vector<Heard> heard;
  // The observer gets the event, the text concerned, and the whole row as drawn.
  board.SetObserver([&](StatusBoardEvent event, std::string_view text, std::string_view line) {
    heard.push_back({event, std::string(text), std::string(line)});
  });
  board.AddLine("Erase");
  board.ShowProgress(1, 2, 0);
  // 50 - 50 = 0 is below step 10, so nothing is drawn or heard.
  board.ShowProgress(1, 2, 10);  // not drawn, not heard
  board.ShowStatus("ok", 4, kAttrGreen);
  board.Clear();
  board.ShowStatus("lost", 0, 0);  // no current line, not heard
  const std::vector<Heard> want = {
      {StatusBoardEvent::Line, "Erase", Padded("Erase")},
      {StatusBoardEvent::Progress, "50%", Padded("Erase", 37) + "50%"},
      {StatusBoardEvent::Status, "ok", Padded("Erase", 36) + "  ok"},
      {StatusBoardEvent::Cleared, "", ""},
  };
  EXPECT_EQ(heard, want);

  // An empty function removes the observer.
  board.SetObserver({});
  board.AddLine("quiet");
  EXPECT_EQ(heard.size(), want.size());
}

// What an unattended run prints for a jig: each line once it is complete, with the status
// word or the last percentage it got, and every status that was shown.
TEST_F(StatusBoardTest, JigLogPrintsEveryLineOnceWithItsStatus) {
  struct Step {
    char Op;  // A add, R replace, E append, S status, P progress (percent), C clear
    std::string Text;
  };
  const struct {
    const char* Name;
    std::vector<Step> Steps;
    std::string Printed;
  } cases[] = {
      {"lines with their status words and percentages",
       {{'A', "Erase  "}, {'P', "40"}, {'S', "ok"}, {'A', "Write"}, {'P', "30"}, {'P', "100"}},
       "Erase  ok\nWrite  100%\n"},
      {"a line that grows is printed once, as it ends up",
       {{'A', "ISP module version"}, {'R', "ISP module version 1/2"}, {'S', "2.07"}, {'A', "Read"}, {'E', "ing"}},
       "ISP module version 1/2  2.07\nReading\n"},
      {"empty lines without a status print nothing",
       {{'A', "Plug the USB cable"}, {'A', ""}, {'A', "Next"}},
       "Plug the USB cable\nNext\n"},
      {"a module's report, then the wait's ok on the empty line below it",
       {{'A', "Waiting for end of programming"}, {'P', "10"}, {'S', "ETH updated"}, {'A', ""}, {'P', "20"},
        {'S', "ok"}, {'A', "Firmware version in hardware"}, {'S', "2.07"}},
       "Waiting for end of programming  ETH updated\n  ok\nFirmware version in hardware  2.07\n"},
      {"a finished line and the next that begins as it",
       {{'A', "Erasing"}, {'S', "ok"}, {'A', "Erasing 2"}, {'S', "ok"}},
       "Erasing  ok\nErasing 2  ok\n"},
      {"clearing the board ends the line",
       {{'A', "Reset"}, {'S', "?"}, {'C', ""}, {'A', "Reset"}},
       "Reset  ?\nReset\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ostringstream out;
    {
      JigLog log(out);
      board.SetObserver([&log](StatusBoardEvent event, std::string_view text, std::string_view) {
        log.OnBoard(event, text);
      });
      for (const Step& step : c.Steps) {
        switch (step.Op) {
          case 'A': board.AddLine(step.Text); break;
          case 'R': board.ReplaceLine(step.Text); break;
          case 'E': board.AppendLine(step.Text); break;
          case 'S': board.ShowStatus(step.Text, 4, 0); break;
          // Step 1 lets every rising percentage draw, so the log sees each one.
          case 'P': board.ShowProgress(std::stoi(step.Text), 0, 1); break;
          case 'C': board.Clear(); break;
          default: FAIL() << step.Op;
        }
      }
      // The observer holds the log by reference, so it is removed before the log goes out of
      // scope.
      board.SetObserver({});
    }  // the log prints the last line as it ends
    EXPECT_EQ(out.str(), c.Printed);
    // Each case starts with no current line, and without this the next case's first line would
    // follow the last one.
    board.Clear();
  }
}

TEST_F(StatusBoardTest, ProgressShadingFollowsThePictureWidthAtTheTimeOfDrawing) {
  board.AddLine("File server");
  // Columns stay 40 until the next Clear, but the shade uses the width read at drawing: 536 * 25 /
  // 100 = 134.
  surface.Size.PictureWidth = 536;  // the picture was widened without a new layout
  board.ShowProgress(1, 4, 0);
  EXPECT_EQ(board.Line(1).ShadeFrom, 134);
  EXPECT_EQ(board.Columns(), 40);
}

}  // namespace
}  // namespace quillon
