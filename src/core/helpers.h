// Text and number helpers shared by every subsystem: modular arithmetic for the
// places where wrap-around is wanted, byte-string text operations, and the
// question box that remembers a "Yes".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillon {

class Operator;

// Byte strings (labels, lines, commands) hold at most this many bytes.
inline constexpr std::size_t kByteStringMax = 255;

// Cuts a text to the byte-string limit, as every assignment to a byte string does.
std::string ShortString(std::string_view text);

// Modular arithmetic: each updates its variable in place, wrapping at the type's width.
inline void IncByte(std::uint8_t& v, std::uint32_t value) { v = static_cast<std::uint8_t>((v + value) & 0xFFu); }
inline void IncWord(std::uint16_t& v, std::uint32_t value) { v = static_cast<std::uint16_t>((v + value) & 0xFFFFu); }
inline void IncLong(std::uint32_t& v, std::uint32_t value) { v = static_cast<std::uint32_t>(std::uint64_t{v} + value); }
inline void DecByte(std::uint8_t& v, std::uint32_t value) { v = static_cast<std::uint8_t>((v - value) & 0xFFu); }
inline void DecWord(std::uint16_t& v, std::uint32_t value) { v = static_cast<std::uint16_t>((v - value) & 0xFFFFu); }
inline void DecLong(std::uint32_t& v, std::uint32_t value) { v = static_cast<std::uint32_t>(std::uint64_t{v} - value); }
inline std::uint32_t RotateLeft1(std::uint32_t v) { return (v << 1) | (v >> 31); }
inline std::uint8_t RotateLeft1(std::uint8_t v) { return static_cast<std::uint8_t>((v << 1) | (v >> 7)); }

// Raised by AddChecked when a signed 32-bit sum leaves its range.
class OverflowError : public std::overflow_error {
 public:
  OverflowError() : std::overflow_error("arithmetic overflow") {}
};

// v := v + value on signed 32-bit; an overflow throws OverflowError and leaves v unchanged.
void AddChecked(std::int32_t& v, std::int32_t value);

// Decimal digits with a leading "-" when negative, right-aligned with blanks to width.
std::string NumberText(std::int32_t value, int width);
// Exactly `digits` upper-case hexadecimal digits, most significant first; higher digits are dropped.
std::string HexText(std::uint32_t value, int digits);
// Bytes as upper-case hexadecimal pairs separated by single blanks ("FF 01 0A").
std::string SpacedHex(std::string_view bytes);
// ASCII a..z to A..Z; every other byte unchanged.
std::string UpperText(std::string_view text);
// Whether two texts are equal when ASCII letters are compared without regard to case.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// An inclusive range of device type codes, and whether a type lies in one of a list of them.
struct TypeRange {
  std::uint16_t First;
  std::uint16_t Last;
};
inline bool TypeIn(std::uint16_t type, std::span<const TypeRange> ranges) {
  for (const TypeRange& r : ranges) {
    if (type >= r.First && type <= r.Last) return true;
  }
  return false;
}
inline bool TypeIn(std::uint16_t type, std::initializer_list<TypeRange> ranges) {
  return TypeIn(type, std::span<const TypeRange>(ranges.begin(), ranges.size()));
}

// Question box. kind 0: information with OK; 1: confirmation Yes/No; 2: warning Yes/No;
// 3: confirmation Yes/No/Yes to all; 4: warning Yes/No/Yes to all. A non-zero counter
// answers Yes at once (and counts down); a Yes to kinds 1 and 2 remembers three more Yes
// answers, a Yes to all remembers 130.
bool AskContinue(Operator& op, std::string_view message, int kind, std::uint8_t& counter);

// The bytes below 0x20 and the byte 0x7F as "\x" and two lower-case hexadecimal digits,
// every other byte as it is: text from outside (a firmware, the command line) then cannot
// move the cursor, clear the screen or recolour the terminal it is printed on.
std::string EscapeControlBytes(std::string_view text);

// The name of a signal that ends a run ("SIGINT", "SIGTERM", "SIGHUP"), for the log.
const char* SignalName(int signal);

}  // namespace quillon
