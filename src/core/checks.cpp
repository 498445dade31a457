/*
 * Per-byte steps of the program's running checks, plus hex digit output and parsing; callers keep
 * the running value, start it from the header's constants and call a step for each byte in order.
 */
#include "core/checks.h"

#include "core/helpers.h"

namespace quillon {

void StuffSumStep(std::uint8_t& s0, std::uint8_t& s1, std::uint8_t b) {
  // Order matters: s0 is rotated before the byte is added, while s1 gets its constant and the XOR
  // before being rotated.
  s0 = RotateLeft1(s0);
  IncByte(s0, b);
  IncByte(s0, 9);
  IncByte(s1, 91);
  s1 = static_cast<std::uint8_t>(s1 ^ b);
  s1 = RotateLeft1(s1);
}

std::uint16_t StuffSum(std::span<const std::uint8_t> bytes, std::uint8_t s0, std::uint8_t s1) {
  for (std::uint8_t b : bytes) StuffSumStep(s0, s1, b);
  return static_cast<std::uint16_t>((s0 << 8) | s1);
}

void Crc32Step(std::uint32_t& x, std::uint8_t b) {
  // The byte enters the top eight bits and leaves most significant bit first; the top bit is read
  // before the shift, which drops it.
  x ^= static_cast<std::uint32_t>(b) << 24;
  for (int bit = 0; bit < 8; ++bit) {
    const bool top = (x & 0x80000000u) != 0;
    x <<= 1;
    if (top) x ^= 0x04C11DB7u;
  }
}

void Crc16Step(std::uint16_t& x, std::uint8_t b) {
  x = static_cast<std::uint16_t>(x ^ (b << 8));
  for (int bit = 0; bit < 8; ++bit) {
    const bool top = (x & 0x8000u) != 0;
    // Widening before the shift and masking to 16 bits drop the bit that leaves the top.
    x = static_cast<std::uint16_t>((static_cast<std::uint32_t>(x) << 1) & 0xFFFFu);
    if (top) x = static_cast<std::uint16_t>(x ^ 0x1021u);
  }
}

namespace {

// Bit 15 wraps round to bit 0, e.g. 0x8001 becomes 0x0003.
std::uint16_t RotateLeft16(std::uint16_t v) {
  const std::uint32_t wide = v;
  return static_cast<std::uint16_t>(((wide << 1) | (wide >> 15)) & 0xFFFFu);
}

}  // namespace

void AddRotStep16(std::uint16_t& x, std::uint8_t b) {
  IncWord(x, b);
  x = RotateLeft16(x);
}

void HexSumStep(std::uint8_t& x, std::uint8_t c) {
  IncByte(x, c);
  x = RotateLeft1(x);
}

std::uint16_t VgCheck(std::string_view bytes) {
  std::uint16_t x = 0;
  for (char c : bytes) AddRotStep16(x, static_cast<std::uint8_t>(c));
  // An empty input gives ~0, that is 0xFFFF.
  return static_cast<std::uint16_t>(~x & 0xFFFFu);
}

// Only the low nibble picks the digit, so HexByte(0xA5) gives "A5".
char HexDigit(std::uint8_t v) { return "0123456789ABCDEF"[v & 0x0Fu]; }

std::string HexByte(std::uint8_t v) {
  return std::string{HexDigit(static_cast<std::uint8_t>(v >> 4)), HexDigit(v)};
}

bool ParseHex16(std::string_view text, std::uint16_t& value) {
  std::uint16_t result = 0;
  for (char c : text) {
    // For "FFFF" the result is 0x0FFF before the last digit, still allowed; a fifth digit finds
    // 0xFFFF above 0x0FFF and fails. Lower-case letters also fail.
    if (result > 0x0FFFu) return false;
    std::uint16_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint16_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint16_t>(c - 'A' + 10);
    } else {
      return false;
    }
    result = static_cast<std::uint16_t>((result << 4) | digit);
  }
  value = result;
  return true;
}

}  // namespace quillon
