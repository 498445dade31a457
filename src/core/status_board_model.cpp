#include "core/status_board_model.h"

#include <algorithm>
#include <stdexcept>

#include "core/helpers.h"

namespace quillon {
namespace {

std::uint8_t ShadeComponent(std::uint8_t face, std::uint8_t text) {
  return static_cast<std::uint8_t>((7 * int{face} + int{text}) / 8);
}

// The part of a text before its first colon: the step's name without its details.
std::string_view BeforeColon(std::string_view text) {
  const std::size_t colon = text.find(':');
  return colon == std::string_view::npos ? text : text.substr(0, colon);
}

// The first `count` characters of a line, filled up with blanks when the line is shorter.
std::string LineHead(const std::string& text, std::size_t count) {
  std::string head = text.substr(0, count);
  head.resize(count, ' ');
  return head;
}

}  // namespace

StatusBoardColours MakeStatusBoardColours(Rgb face, Rgb text) {
  StatusBoardColours colours;
  colours.Face = face;
  colours.Text = text;
  colours.Shade = Rgb{ShadeComponent(face.Red, text.Red), ShadeComponent(face.Green, text.Green),
                      ShadeComponent(face.Blue, text.Blue)};
  const int faceSum = int{face.Red} + int{face.Green} + int{face.Blue};
  const std::uint8_t intensity = faceSum <= 672 ? 255 : 208;
  colours.RedPart = Rgb{intensity, 0, 0};
  colours.GreenPart = Rgb{0, intensity, 0};
  colours.BluePart = Rgb{0, 0, intensity};
  return colours;
}

Rgb AttributeColour(const StatusBoardColours& colours, std::uint8_t attribute) {
  if ((attribute & (kAttrRed | kAttrGreen | kAttrBlue)) == 0) return colours.Text;
  Rgb colour;
  if ((attribute & kAttrRed) != 0) colour.Red = colours.RedPart.Red;
  if ((attribute & kAttrGreen) != 0) colour.Green = colours.GreenPart.Green;
  if ((attribute & kAttrBlue) != 0) colour.Blue = colours.BluePart.Blue;
  return colour;
}

TStatusBoard::TStatusBoard(StatusBoardSurface& surface) : surface_(surface) {}

const StatusBoardLine& TStatusBoard::Line(int number) const {
  if (number < 1 || number > Rows()) throw std::out_of_range("status board line out of range");
  return lines_[static_cast<std::size_t>(number - 1)];
}

StatusBoardLine* TStatusBoard::Current() {
  if (current_ < 1 || current_ > Rows()) return nullptr;
  return &lines_[static_cast<std::size_t>(current_ - 1)];
}

void TStatusBoard::SetTitle(std::string title) {
  title_ = std::move(title);
  surface_.SetApplicationTitle(title_);
}

void TStatusBoard::Notify(StatusBoardEvent event, std::string_view text) {
  if (!observer_) return;
  const StatusBoardLine* line = Current();
  observer_(event, text, line != nullptr ? std::string_view(line->Text) : std::string_view());
}

void TStatusBoard::Clear() {
  StatusBoardMetrics m = surface_.Metrics();
  // A font or picture that measures nothing still gives a board of one cell.
  m.CharWidth = std::max(m.CharWidth, 1);
  m.LineHeight = std::max(m.LineHeight, 1);
  m.PictureWidth = std::max(m.PictureWidth, 0);
  m.PictureHeight = std::max(m.PictureHeight, 0);
  metrics_ = m;
  columns_ = std::clamp(m.PictureWidth / m.CharWidth, 1, kStatusBoardMaxColumns);
  const int rows = std::clamp(m.PictureHeight / m.LineHeight, 1, kStatusBoardMaxRows);
  lines_.assign(static_cast<std::size_t>(rows), StatusBoardLine{});
  current_ = 0;
  lastStatus_.clear();
  surface_.Changed();
  Notify(StatusBoardEvent::Cleared, {});
}

void TStatusBoard::AddLine(std::string_view text) { WriteLine(LineOp::Add, text); }
void TStatusBoard::ReplaceLine(std::string_view text) { WriteLine(LineOp::Replace, text); }
void TStatusBoard::AppendLine(std::string_view text) { WriteLine(LineOp::Append, text); }

void TStatusBoard::WriteLine(LineOp op, std::string_view text) {
  lastStatus_.clear();
  if (op == LineOp::Add) {
    if (current_ < Rows()) {
      ++current_;
    } else if (!lines_.empty()) {
      // Scroll up by one line; the bottom line is rewritten below.
      std::rotate(lines_.begin(), lines_.begin() + 1, lines_.end());
    }
  }
  std::string s = op == LineOp::Append ? ShortString(lastText_ + std::string(text)) : ShortString(text);
  lastText_ = s;
  const auto columns = static_cast<std::size_t>(columns_);
  if (s.size() < columns) s.resize(columns, ' ');
  // Without a current line (nothing added since Clear) there is no line to rewrite; the
  // texts and the title still follow.
  if (StatusBoardLine* line = Current()) {
    line->Text = s.substr(0, columns);
    line->Attributes.fill(0);
  }
  // Every line is drawn again, which wipes all progress shading.
  for (StatusBoardLine& l : lines_) l.ShadeFrom.reset();
  lastPercent_ = -100;
  SetTitle(caption_ + " - " + std::string(BeforeColon(s)));
  surface_.Changed();
  Notify(StatusBoardEvent::Line, lastText_);
}

void TStatusBoard::ShowStatus(std::string_view text, int width, std::uint8_t attribute) {
  StatusBoardLine* line = Current();
  if (line == nullptr) return;
  lastStatus_ = ShortString(text);
  const auto columns = static_cast<std::size_t>(columns_);
  std::string word = lastStatus_.substr(0, columns);
  const std::size_t minimum = width > 0 ? static_cast<std::size_t>(width) : 0;
  while (word.size() < columns && word.size() < minimum) word.insert(0, 1, ' ');
  // At least two blanks separate the word from the line's text where the line has room.
  while (word.size() < columns && word.compare(0, 2, "  ") != 0) word.insert(0, 1, ' ');
  const std::size_t keep = columns - word.size();
  line->Text = LineHead(line->Text, keep) + word;
  std::fill(line->Attributes.begin() + static_cast<std::ptrdiff_t>(keep),
            line->Attributes.begin() + static_cast<std::ptrdiff_t>(columns), attribute);
  line->ShadeFrom.reset();
  SetTitle(caption_);
  surface_.ChangedLine(current_);
  Notify(StatusBoardEvent::Status, lastStatus_);
}

void TStatusBoard::ShowProgress(std::int32_t value, std::int32_t total, std::int32_t step) {
  StatusBoardLine* line = Current();
  if (line == nullptr) return;
  // A total of 0 means the value already is a percentage. The product is taken in 64 bits,
  // where no 32-bit value times 100 can overflow, and the quotient is exact (it truncates
  // towards zero); only then is it clamped to a percentage.
  std::int64_t scaled = value;
  if (total != 0) scaled = scaled * 100 / total;
  const int percent = static_cast<int>(std::clamp<std::int64_t>(scaled, 0, 100));
  if (std::int64_t{percent} - lastPercent_ < step) return;
  lastPercent_ = percent;
  const std::string p = std::to_string(percent) + "%";
  lastStatus_ = p;
  // On a board narrower than the percentage the line grows past the right edge, where the
  // drawing is clipped.
  const auto columns = static_cast<std::size_t>(columns_);
  const std::size_t keep = columns > p.size() ? columns - p.size() : 0;
  const std::string rest = LineHead(line->Text, keep);
  line->Text = rest + p;
  const std::int64_t pictureWidth = std::max(surface_.Metrics().PictureWidth, 0);
  line->ShadeFrom = static_cast<int>(pictureWidth * percent / 100);
  SetTitle(caption_ + " - " + p + " - " + std::string(BeforeColon(rest)));
  surface_.ChangedLine(current_);
  Notify(StatusBoardEvent::Progress, p);
}

}  // namespace quillon
