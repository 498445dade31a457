/*
 * Renders a StatusBoardWidget into an image and checks pixel colours against the palette set in
 * the fixture, then checks how TToolImage handles clicks and loads its built-in pictures. The
 * fixture sets the face and text colours, the 672 x 304 size and the caption, calls Init, sets a
 * 10-point font and clears the board, in that order. Each test then adds lines or statuses through
 * Board() and grabs a picture. The helpers count every pixel that is not exactly the face colour
 * as ink, so smoothed edges count; StrongInk and RedInk pick out glyph bodies and red ones among
 * them.
 */
#include "app/status_board_widget.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QStringList>
#include <cstdlib>
#include <string>

#include "app/tool_image.h"

namespace quillon {
namespace {

// Set as the Button and ButtonText colours in SetUp; tests compare raw pixels with kFace, so the
// widget must paint its empty background in exactly this colour.
const QColor kFace(212, 208, 200);
const QColor kText(0, 0, 0);

// The main window's board: 672 x 304 pixels in the 10-point font.
class StatusBoardWidgetTest : public testing::Test {
 protected:
  void SetUp() override {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Button, kFace);
    palette.setColor(QPalette::ButtonText, kText);
    widget.setPalette(palette);
    widget.resize(672, 304);
    widget.SetCaption(QStringLiteral("QUILLON v1.08"));
    widget.Init();
    widget.SetFontPointSize(10);
    widget.Board().Clear();
  }

  QImage Picture() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Lines are numbered from 1: with a line height of 16, Top(2) is 16.
  int Top(int line) const { return (line - 1) * widget.Board().Metrics().LineHeight; }
  int LineHeight() const { return widget.Board().Metrics().LineHeight; }
  int CharWidth() const { return widget.Board().Metrics().CharWidth; }

  StatusBoardWidget widget;
};

// Accepts strong reds such as (200, 40, 40), not the grey face (212, 208, 200) or black text.
bool RedInk(QColor c) { return c.red() >= 150 && c.green() <= 110 && c.blue() <= 110; }

// Clearly different from the face colour: the body of a character rather than its edge.
bool StrongInk(QColor c) {
  // Sums the channel distances from the face: black text gives 212 + 208 + 200 = 620 and counts,
  // while a smoothed pixel at (190, 190, 190) gives 22 + 18 + 10 = 50 and does not.
  return std::abs(c.red() - kFace.red()) + std::abs(c.green() - kFace.green()) +
             std::abs(c.blue() - kFace.blue()) >
         150;
}

// Pixels in the rectangle that are not the face colour.
int InkIn(const QImage& image, const QRect& area) {
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixelColor(x, y) != kFace) ++ink;
  return ink;
}

TEST_F(StatusBoardWidgetTest, LaysOutAFixedPitchGridOnTheFaceColour) {
  const StatusBoardMetrics& m = widget.Board().Metrics();
  EXPECT_GT(m.CharWidth, 4);
  EXPECT_GT(m.LineHeight, 8);
  // Columns are capped at 255; with a CharWidth of 8 the board has 672 / 8 = 84 columns.
  EXPECT_EQ(widget.Board().Columns(), std::min(672 / m.CharWidth, 255));
  EXPECT_EQ(widget.Board().Rows(), 304 / m.LineHeight);
  // Whatever face stands in for the requested one, it has a fixed pitch.
  const QFontMetrics fm(widget.BoardFont(), &widget);
  // Equal advances for the narrowest and widest letters are the test for a fixed pitch.
  EXPECT_EQ(fm.horizontalAdvance(QLatin1Char('i')), m.CharWidth);
  EXPECT_EQ(fm.horizontalAdvance(QLatin1Char('W')), m.CharWidth);
  EXPECT_EQ(widget.BoardFont().pointSize(), 10);
  EXPECT_EQ(widget.Colours(), MakeStatusBoardColours({212, 208, 200}, {0, 0, 0}));

  const QImage image = Picture();
  ASSERT_EQ(image.size(), QSize(672, 304));
  // A cleared board must draw nothing but the face colour anywhere.
  EXPECT_EQ(InkIn(image, image.rect()), 0);
}

TEST_F(StatusBoardWidgetTest, StatusWordIsDrawnInItsColourAtTheRightEnd) {
  widget.Board().AddLine("Checking the device type");
  widget.Board().ShowStatus("ERROR", 0, kAttrRed);
  const QImage image = Picture();
  image.save(QStringLiteral("status_board_error.png"));

  const int columns = widget.Board().Columns();
  const QRect word((columns - 5) * CharWidth(), Top(1), 5 * CharWidth(), LineHeight());
  int red = 0;
  for (int y = word.top(); y <= word.bottom(); ++y) {
    for (int x = word.left(); x <= word.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (!StrongInk(c)) continue;  // the face, or a smoothed edge
      if (RedInk(c)) ++red;
      // Every strong pixel of the word must lean red, which rules out black or other-coloured ink
      // there.
      EXPECT_GT(c.red(), c.green() + 60) << x << "," << y;  // no ink of another colour
    }
  }
  EXPECT_GT(red, 10);
  // The line's text is in the text colour: dark, not red.
  const QRect text(0, Top(1), 24 * CharWidth(), LineHeight());
  bool dark = false;
  for (int y = text.top(); y <= text.bottom(); ++y)
    for (int x = text.left(); x <= text.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() < 60 && c.green() < 60 && c.blue() < 60) dark = true;
      EXPECT_FALSE(RedInk(c)) << x << "," << y;
    }
  EXPECT_TRUE(dark);
  // Nothing below the only line.
  EXPECT_EQ(InkIn(image, QRect(0, Top(2), 672, 304 - Top(2))), 0);
}

TEST_F(StatusBoardWidgetTest, BoldAttributeDrawsHeavierCharacters) {
  widget.Board().AddLine("");
  widget.Board().ShowStatus("MMMMWWWW", 0, 0);
  widget.Board().AddLine("");
  widget.Board().ShowStatus("MMMMWWWW", 0, kAttrBold);
  const QImage image = Picture();
  const int left = (widget.Board().Columns() - 8) * CharWidth();
  const int regular = InkIn(image, QRect(left, Top(1), 8 * CharWidth(), LineHeight()));
  const int bold = InkIn(image, QRect(left, Top(2), 8 * CharWidth(), LineHeight()));
  EXPECT_GT(regular, 0);
  EXPECT_GT(bold, regular);
}

TEST_F(StatusBoardWidgetTest, ProgressShadesTheRestOfTheLine) {
  widget.Board().AddLine("Writing the firmware");
  widget.Board().AddLine("Verifying");
  widget.Board().ShowProgress(50, 100, 0);
  const QImage image = Picture();
  image.save(QStringLiteral("status_board.png"));  // for a look, not compared

  // ShadeFrom is a pixel x in proportion to the progress: 672 * 50 / 100 = 336.
  const int shadeFrom = 672 * 50 / 100;
  ASSERT_EQ(widget.Board().Line(2).ShadeFrom, shadeFrom);
  const Rgb s = widget.Colours().Shade;
  // The expected shade is the face ANDed with the Shade colour channel by channel, so it can only
  // be darker or equal.
  const QColor shaded(212 & s.Red, 208 & s.Green, 200 & s.Blue);
  const int middle = Top(2) + LineHeight() / 2;
  // 376, right of the progress point and left of where the percentage is drawn.
  const int blankX = shadeFrom + 40;  // between the progress point and the percentage

  EXPECT_EQ(image.pixelColor(shadeFrom - 40, middle), kFace);
  EXPECT_EQ(image.pixelColor(blankX, middle), shaded);
  EXPECT_LT(shaded.lightness(), kFace.lightness());
  // Shading begins exactly at ShadeFrom and reaches the last column, 671, on every pixel row of
  // the line but its first and last.
  EXPECT_EQ(image.pixelColor(shadeFrom, Top(2) + 1), shaded);
  EXPECT_EQ(image.pixelColor(671, Top(2) + LineHeight() - 2), shaded);
  // The first and last pixel rows of the line stay unshaded, and so does the line above.
  EXPECT_EQ(image.pixelColor(blankX, Top(2)), kFace);
  EXPECT_EQ(image.pixelColor(blankX, Top(2) + LineHeight() - 1), kFace);
  EXPECT_EQ(image.pixelColor(blankX, Top(1) + LineHeight() / 2), kFace);

  // The next line wipes the shading.
  widget.Board().AddLine("Restarting");
  EXPECT_EQ(Picture().pixelColor(blankX, middle), kFace);
}

TEST_F(StatusBoardWidgetTest, TitleHandlerReceivesTheCurrentStep) {
  std::string title;  // as UTF-8
  widget.SetTitleHandler([&title](const QString& t) { title = t.toStdString(); });
  widget.Board().AddLine("Erasing: sectors 0 to 7");
  // The title is the caption, " - " and the line's text up to the colon.
  EXPECT_EQ(title, "QUILLON v1.08 - Erasing");
  // Bytes are characters of the operators' code page.
  widget.Board().AddLine("Step \x8a: x");
  // The byte \x8a must come out as U+0160, so the line's bytes are decoded through the code page
  // rather than as UTF-8.
  EXPECT_EQ(title, "QUILLON v1.08 - Step \u0160");
  widget.Board().ShowStatus("ok", 4, kAttrGreen);
  // A status ends the step, and the title falls back to the caption alone.
  EXPECT_EQ(title, "QUILLON v1.08");
  widget.SetTitleHandler({});
  widget.Board().AddLine("Quiet: step");
  EXPECT_EQ(title, "QUILLON v1.08");
  // With no handler the title still gets computed; it just reaches no one.
  EXPECT_EQ(widget.Board().ApplicationTitle(), "QUILLON v1.08 - Quiet");
}

// sendEvent delivers synchronously, so any clicked signal has already fired when Click returns;
// the press holds the button and the release holds none.
void Click(QWidget& target, QPointF at, Qt::MouseButton button) {
  QMouseEvent press(QEvent::MouseButtonPress, at, target.mapToGlobal(at), button, button,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target.mapToGlobal(at), button,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &release);
}

TEST(ToolImage, EmitsClickedOnlyWhileEnabled) {
  TToolImage image;
  EXPECT_EQ(image.size(), QSize(31, 31));
  bool clicked = false;
  QObject::connect(&image, &TToolImage::clicked, [&clicked] { clicked = true; });

  // Each case switches the picture before clicking; (0, 30) is a corner inside the 31 x 31 image,
  // (31, 15) is one pixel outside it.
  const struct {
    bool enable;
    QPointF at;
    Qt::MouseButton button;
    bool clicks;
  } cases[] = {
      {true, {15, 15}, Qt::LeftButton, true},
      {true, {0, 30}, Qt::LeftButton, true},
      {true, {15, 15}, Qt::RightButton, false},
      {true, {31, 15}, Qt::LeftButton, false},  // released outside
      {false, {15, 15}, Qt::LeftButton, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enable << " " << c.at.x() << "," << c.at.y());
    if (c.enable)
      EXPECT_TRUE(image.EnableImage(QStringLiteral("ia_prog")));
    else
      EXPECT_TRUE(image.DisableImage(QStringLiteral("II_Prog")));
    EXPECT_EQ(image.IsEnabledImage(), c.enable);
    clicked = false;
    Click(image, c.at, c.button);
    EXPECT_EQ(clicked, c.clicks);
  }
}

TEST(ToolImage, LoadsEveryPictureByNameWithoutRegardToCase) {
  const QStringList names = {"IA_PROG", "II_PROG", "IA_STOP", "II_STOP", "IA_INFO", "II_INFO"};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    for (const QString& spelling : {name, name.toLower()}) {
      // Both the upper-case name and its lower-case spelling must load the same kind of picture.
      const QImage picture = TToolImage::LoadDataPicture(spelling);
      ASSERT_FALSE(picture.isNull());
      EXPECT_EQ(picture.size(), QSize(31, 31));
      EXPECT_TRUE(picture.hasAlphaChannel());
      EXPECT_EQ(picture.depth(), 32);
      EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);  // transparent around the symbol
      // Inside every symbol: the disabled look is grey, the enabled look in colour.
      const QColor centre = picture.pixelColor(11, 15);
      EXPECT_GT(centre.alpha(), 0);
      const bool grey = centre.red() == centre.green() && centre.green() == centre.blue();
      EXPECT_EQ(grey, name.startsWith(QStringLiteral("II_")));
    }
  }
}

TEST(ToolImage, AnUnknownNameLeavesNoPictureButSetsTheState) {
  EXPECT_TRUE(TToolImage::LoadDataPicture(QStringLiteral("IA_PROGX")).isNull());
  EXPECT_TRUE(TToolImage::LoadDataPicture(QString()).isNull());
  TToolImage image;
  EXPECT_TRUE(image.EnableImage(QStringLiteral("IA_STOP")));
  // The unknown name yields false and a null picture, yet the image still becomes disabled.
  EXPECT_FALSE(image.DisableImage(QStringLiteral("NO_SUCH")));
  EXPECT_FALSE(image.IsEnabledImage());
  EXPECT_TRUE(image.Picture().isNull());
}

}  // namespace
}  // namespace quillon
