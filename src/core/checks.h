// Check-function primitives shared by the framing code, the firmware loader and the
// device simulator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// The two-byte running check of the stuffed frames and of legacy images:
// s0 := rotl(s0) + b + 9; s1 := rotl((s1 + 91) XOR b).
void StuffSumStep(std::uint8_t& s0, std::uint8_t& s1, std::uint8_t b);

// Runs StuffSumStep over bytes from the given start values; returns s0 * 256 + s1.
std::uint16_t StuffSum(std::span<const std::uint8_t> bytes, std::uint8_t s0, std::uint8_t s1);

// CRC-32 of the CRC-32 frames (polynomial 04C11DB7, no reflection, no final inversion);
// start value 0xFFFFFFFF.
inline constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;
void Crc32Step(std::uint32_t& x, std::uint8_t b);

// CRC-16 of the S frames (polynomial 1021, no reflection, no final inversion); start 0x1D0F.
inline constexpr std::uint16_t kCrc16Start = 0x1D0F;
void Crc16Step(std::uint16_t& x, std::uint8_t b);

// Add-and-rotate check of the FF frames: x := rotl16(x + b); start 0x1357.
inline constexpr std::uint16_t kAddRotStart = 0x1357;
void AddRotStep16(std::uint16_t& x, std::uint8_t b);

// Check of the hex text frames over ASCII characters: x := rotl8(x + c); start 7.
inline constexpr std::uint8_t kHexSumStart = 7;
void HexSumStep(std::uint8_t& x, std::uint8_t c);

// Check of the VG frames: add-and-rotate from 0 over the bytes, then every bit inverted.
std::uint16_t VgCheck(std::string_view bytes);

// Upper-case hexadecimal digit of the low 4 bits of v.
char HexDigit(std::uint8_t v);
// Two upper-case hexadecimal digits, high nibble first.
std::string HexByte(std::uint8_t v);
// Parses upper-case hexadecimal digits into value. Fails on any other character and when a
// further digit would not fit 16 bits; an empty text gives 0.
bool ParseHex16(std::string_view text, std::uint16_t& value);

}  // namespace quillon
