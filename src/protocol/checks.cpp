/*
 * StuffSum feeds each byte through StuffSumStep. It then packs the final s0 as the high byte and
 * s1 as the low byte.
 */
#include "protocol/checks.h"

#include "app/helpers.h"

namespace quillon {

void StuffSumStep(std::uint8_t& s0, std::uint8_t& s1, std::uint8_t b) {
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

}  // namespace quillon
