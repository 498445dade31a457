// The status board's grid of fixed-pitch text lines and everything it decides without a
// display: where texts, result words and percentages go, which part of a line is shaded as
// still to do, the colours of the character attributes, and the application title that
// mirrors the current step. A window paints the board from this state; it provides the
// font metrics, repaints on request and shows the title (StatusBoardSurface).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_board.h"

namespace quillon {

struct Rgb {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  bool operator==(const Rgb&) const = default;
};

// The board's colours, all derived from the button-face and button-text colours.
struct StatusBoardColours {
  Rgb Face;
  Rgb Text;
  Rgb Shade;  // per component (7 x face + text) / 8: the progress shading
  // Channel intensities that attribute bits 0, 1 and 2 add: 255 on a dark face (R + G + B up
  // to 672), else 208 so that the colours stay readable on a light face.
  Rgb RedPart;
  Rgb GreenPart;
  Rgb BluePart;
  bool operator==(const StatusBoardColours&) const = default;
};

StatusBoardColours MakeStatusBoardColours(Rgb face, Rgb text);

// Colour of a character with the given attribute byte: the sum of the parts its bits 0 to 2
// select, or the text colour when none is set.
Rgb AttributeColour(const StatusBoardColours& colours, std::uint8_t attribute);
inline bool AttributeBold(std::uint8_t attribute) { return (attribute & kAttrBold) != 0; }

// Pixel sizes the board is laid out with: one blank of the current font, and the picture.
struct StatusBoardMetrics {
  int CharWidth = 0;
  int LineHeight = 0;
  int PictureWidth = 0;
  int PictureHeight = 0;
  bool operator==(const StatusBoardMetrics&) const = default;
};

// What the board needs from the window that shows it.
class StatusBoardSurface {
 public:
  virtual ~StatusBoardSurface() = default;
  // Current font metrics and picture size.
  virtual StatusBoardMetrics Metrics() const = 0;
  // The board's content changed: repaint it.
  virtual void Changed() = 0;
  // Only line number (1-based) changed: a surface may repaint just that line.
  virtual void ChangedLine(int number) {
    static_cast<void>(number);
    Changed();
  }
  // Show the text as the application's title (the task bar shows the current step).
  virtual void SetApplicationTitle(const std::string& title) = 0;
};

inline constexpr int kStatusBoardMaxColumns = 255;
inline constexpr int kStatusBoardMaxRows = 256;

struct StatusBoardLine {
  std::string Text;                           // at most 255 bytes
  std::array<std::uint8_t, 256> Attributes{};  // attribute of column c at index c - 1
  // x pixel from which the progress shading runs to the picture's right edge; none when the
  // line was drawn without shading.
  std::optional<int> ShadeFrom;
};

// What an operation did, for whoever echoes the board elsewhere (a log of a test jig).
enum class StatusBoardEvent { Cleared, Line, Status, Progress };
// text: the line text as given (before the blanks are added) for Line, the result word for
// Status, the percentage text for Progress, empty for Cleared. line: the whole current line
// afterwards, empty when there is none.
using StatusBoardObserver =
    std::function<void(StatusBoardEvent event, std::string_view text, std::string_view line)>;

class TStatusBoard final : public StatusBoard {
 public:
  // The surface must outlive the board. Nothing is measured before the first Clear: until
  // then the board has no lines.
  explicit TStatusBoard(StatusBoardSurface& surface);

  void Clear() override;
  void AddLine(std::string_view text) override;
  void ReplaceLine(std::string_view text) override;
  void AppendLine(std::string_view text) override;
  void ShowStatus(std::string_view text, int width, std::uint8_t attribute) override;
  void ShowProgress(std::int32_t value, std::int32_t total, std::int32_t step) override;

  // The main window's caption, which the application title starts with.
  void SetCaption(std::string caption) { caption_ = std::move(caption); }
  const std::string& Caption() const { return caption_; }
  // Called after every operation that changed the board; an empty function removes it.
  void SetObserver(StatusBoardObserver observer) { observer_ = std::move(observer); }

  int Columns() const { return columns_; }
  int LineWidth() const override { return columns_; }
  int Rows() const { return static_cast<int>(lines_.size()); }
  // 0 when nothing was written since Clear.
  int CurrentLine() const { return current_; }
  // Line 1 to Rows(); throws std::out_of_range for any other number.
  const StatusBoardLine& Line(int number) const;
  const std::string& LastText() const { return lastText_; }
  const std::string& LastStatus() const override { return lastStatus_; }
  int LastPercent() const { return lastPercent_; }
  // The title most recently given to the surface; empty before the first operation.
  const std::string& ApplicationTitle() const { return title_; }
  // Char width and line height as measured by the last Clear (each at least 1), and the
  // picture size then.
  const StatusBoardMetrics& Metrics() const { return metrics_; }

 private:
  enum class LineOp { Add, Replace, Append };
  void WriteLine(LineOp op, std::string_view text);
  StatusBoardLine* Current();
  void SetTitle(std::string title);
  void Notify(StatusBoardEvent event, std::string_view text);

  StatusBoardSurface& surface_;
  StatusBoardObserver observer_;
  std::string caption_;
  StatusBoardMetrics metrics_;
  int columns_ = 0;
  std::vector<StatusBoardLine> lines_;
  int current_ = 0;
  std::string lastText_;
  std::string lastStatus_;
  int lastPercent_ = -100;
  std::string title_;
};

}  // namespace quillon
