// The status board every stage of a run reports to: one line per step, completed at its
// right end with a result word or a percentage and a progress shading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// Attribute bits of a status-board character: red, green and blue parts, and bold.
inline constexpr std::uint8_t kAttrRed = 0x01;
inline constexpr std::uint8_t kAttrGreen = 0x02;
inline constexpr std::uint8_t kAttrBlue = 0x04;
inline constexpr std::uint8_t kAttrBold = 0x08;

class StatusBoard {
 public:
  virtual ~StatusBoard() = default;
  virtual void Clear() = 0;
  virtual void AddLine(std::string_view text) = 0;
  virtual void ReplaceLine(std::string_view text) = 0;
  virtual void AppendLine(std::string_view text) = 0;
  virtual void ShowStatus(std::string_view text, int width, std::uint8_t attribute) = 0;
  virtual void ShowProgress(std::int32_t value, std::int32_t total, std::int32_t step) = 0;
  // Characters that fit on one line; 0 for boards without a width of their own.
  virtual int LineWidth() const { return 0; }
  // The text last given to ShowStatus or produced by ShowProgress; emptied by the line
  // operations. Boards that keep no such text report none.
  virtual const std::string& LastStatus() const {
    static const std::string none;
    return none;
  }
};

}  // namespace quillon
