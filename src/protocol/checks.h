// Check-function primitives shared by the framing code, the firmware loader and the
// device simulator.
#pragma once

#include <cstdint>
#include <span>

namespace quillon {

// The two-byte running check of the stuffed frames and of legacy images:
// s0 := rotl(s0) + b + 9; s1 := rotl((s1 + 91) XOR b).
void StuffSumStep(std::uint8_t& s0, std::uint8_t& s1, std::uint8_t b);

// Runs StuffSumStep over bytes from the given start values; returns s0 * 256 + s1.
std::uint16_t StuffSum(std::span<const std::uint8_t> bytes, std::uint8_t s0, std::uint8_t s1);

}  // namespace quillon
