// The status board on screen: a widget that owns the board's grid (TStatusBoard) and paints
// it in a fixed-pitch font on the button-face colour, with the coloured result words and the
// progress shading. Board texts are byte strings in the operators' ANSI code page; they are
// shown through AnsiToQString.
//
// Application title: the board mirrors the current step in a title text. The widget hands
// that text to the title handler its owner sets (the main window puts it into its own window
// title, which the task bar shows). Without a handler the text is only kept by the board
// (Board().ApplicationTitle()); the widget never changes application-wide names itself.
//
// Repaints are requested with update(), so they happen when the event loop runs; runs keep
// it running inside their waits, which shows progress live.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/status_board_model.h"

namespace quillon {

class StatusBoardWidget : public QWidget, private StatusBoardSurface {
  Q_OBJECT

 public:
  explicit StatusBoardWidget(QWidget* parent = nullptr);

  // Takes the colours from the palette's Button and ButtonText roles, sets the font
  // ("Courier New", fixed pitch, 12 points, no style) and clears the board.
  void Init();
  // Changes the font size; the next Clear lays the grid out with it.
  void SetFontPointSize(int points);

  TStatusBoard& Board() { return board_; }
  const TStatusBoard& Board() const { return board_; }
  // The main window's caption, which the application title starts with (plain ASCII; other
  // characters are kept only as far as Latin-1 holds them).
  void SetCaption(const QString& caption);
  // Receives every new application title; an empty function removes the handler.
  void SetTitleHandler(std::function<void(const QString&)> handler);

  const StatusBoardColours& Colours() const { return colours_; }
  const QFont& BoardFont() const { return font_; }

  static QColor ToQColor(Rgb colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusBoardMetrics Metrics() const override;
  void Changed() override;
  void ChangedLine(int number) override;
  void SetApplicationTitle(const std::string& title) override;

  QFont font_;
  StatusBoardColours colours_;
  std::function<void(const QString&)> titleHandler_;
  TStatusBoard board_;
};

}  // namespace quillon
