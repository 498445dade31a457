#include "app/status_board_widget.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <string_view>
#include <utility>

#include "app/ansi_text.h"

namespace quillon {
namespace {

Rgb ToRgb(const QColor& colour) {
  return Rgb{static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
             static_cast<std::uint8_t>(colour.blue())};
}

// "Courier New" where it exists; elsewhere the font matcher picks a fixed-pitch typewriter
// face in its place.
QFont BoardBaseFont() {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSize(12);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}

}  // namespace

StatusBoardWidget::StatusBoardWidget(QWidget* parent)
    : QWidget(parent),
      font_(BoardBaseFont()),
      colours_(MakeStatusBoardColours(ToRgb(palette().color(QPalette::Button)),
                                      ToRgb(palette().color(QPalette::ButtonText)))),
      board_(*this) {
  // The whole picture is painted on every repaint.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void StatusBoardWidget::Init() {
  colours_ = MakeStatusBoardColours(ToRgb(palette().color(QPalette::Button)),
                                    ToRgb(palette().color(QPalette::ButtonText)));
  font_ = BoardBaseFont();
  board_.Clear();
}

void StatusBoardWidget::SetFontPointSize(int points) {
  if (points > 0) font_.setPointSize(points);
}

void StatusBoardWidget::SetCaption(const QString& caption) {
  board_.SetCaption(caption.toLatin1().toStdString());
}

void StatusBoardWidget::SetTitleHandler(std::function<void(const QString&)> handler) {
  titleHandler_ = std::move(handler);
}

QColor StatusBoardWidget::ToQColor(Rgb colour) {
  return QColor(colour.Red, colour.Green, colour.Blue);
}

StatusBoardMetrics StatusBoardWidget::Metrics() const {
  const QFontMetrics fm(font_, this);
  return StatusBoardMetrics{fm.horizontalAdvance(QLatin1Char(' ')), fm.height(), width(), height()};
}

void StatusBoardWidget::Changed() { update(); }

// A status word or a progress step repaints its own line only: during a write the progress
// moves hundreds of times, and the other lines have not changed.
void StatusBoardWidget::ChangedLine(int number) {
  const int height = board_.Metrics().LineHeight;
  update(QRect(0, (number - 1) * height, width(), height));
}

void StatusBoardWidget::SetApplicationTitle(const std::string& title) {
  if (titleHandler_) titleHandler_(AnsiToQString(title));
}

void StatusBoardWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(colours_.Face));

  const StatusBoardMetrics& m = board_.Metrics();
  QFont boldFont = font_;
  boldFont.setBold(true);
  const int ascent = QFontMetrics(font_, this).ascent();
  const QRect dirty = event->rect();

  for (int number = 1; number <= board_.Rows(); ++number) {
    const int top = (number - 1) * m.LineHeight;
    if (!dirty.intersects(QRect(0, top, width(), m.LineHeight))) continue;
    const StatusBoardLine& line = board_.Line(number);
    const std::size_t count = std::min(line.Text.size(), line.Attributes.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (line.Text[i] == ' ') continue;
      const std::uint8_t attribute = line.Attributes[i];
      painter.setFont(AttributeBold(attribute) ? boldFont : font_);
      painter.setPen(ToQColor(AttributeColour(colours_, attribute)));
      painter.drawText(QPoint(static_cast<int>(i) * m.CharWidth, top + ascent),
                       AnsiToQString(std::string_view(&line.Text[i], 1)));
    }
  }

  // Progress shading: every pixel row of the line but its first and last, from the progress
  // point to the right edge, ANDed with the shade colour so the text stays readable.
  if (m.LineHeight < 3) return;
  painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
  const QColor shade = ToQColor(colours_.Shade);
  for (int number = 1; number <= board_.Rows(); ++number) {
    const StatusBoardLine& line = board_.Line(number);
    if (!line.ShadeFrom || *line.ShadeFrom >= width()) continue;
    const int top = (number - 1) * m.LineHeight;
    painter.fillRect(QRect(*line.ShadeFrom, top + 1, width() - *line.ShadeFrom, m.LineHeight - 2),
                     shade);
  }
}

}  // namespace quillon
