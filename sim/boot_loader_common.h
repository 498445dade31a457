// What the boot loader's files share: the time unit, the flash key words and the byte helpers
// the command bytes and replies are read and built with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::sim {

constexpr std::uint64_t kUsPerMs = 1000;

// The flash key words of the microcontrollers, as their reference manuals publish them.
constexpr std::uint32_t kKey1 = 0x45670123u;
constexpr std::uint32_t kKey2 = 0xCDEF89ABu;
constexpr std::uint32_t kPrgKey1 = 0x8C9DAEBFu;
constexpr std::uint32_t kPrgKey2 = 0x13141516u;
constexpr std::uint32_t kOptKey1 = 0x08192A3Bu;
constexpr std::uint32_t kOptKey2 = 0x4C5D6E7Fu;

inline std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
template <typename T>
char Ch(T v) {
  return static_cast<char>(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xFFu));
}

inline std::string Be32(std::uint32_t v) { return {Ch(v >> 24), Ch(v >> 16), Ch(v >> 8), Ch(v)}; }
inline std::string Le32(std::uint32_t v) { return {Ch(v), Ch(v >> 8), Ch(v >> 16), Ch(v >> 24)}; }

// The name a command is counted under: its first byte as a character when printable, else
// in hexadecimal.
std::string CommandName(std::string_view bytes);

}  // namespace quillon::sim
