// Key words the chip vendor publishes in its reference manuals (flash, program-memory and
// option-register unlock keys); the boot loaders pass them on to the chip unchanged. They
// are not secrets of the maker.
#pragma once

#include <cstdint>
#include <string>

namespace quillon::chip_keys {

// Flash keys KEY1 and KEY2 of the older 32-bit parts.
inline constexpr std::uint32_t kFlashKey1 = 0x45670123u;
inline constexpr std::uint32_t kFlashKey2 = 0xCDEF89ABu;
// Program-memory keys PRGKEY1 and PRGKEY2 of the low-power 32-bit parts.
inline constexpr std::uint32_t kProgramKey1 = 0x8C9DAEBFu;
inline constexpr std::uint32_t kProgramKey2 = 0x13141516u;
// Option-register keys OPTKEY1 and OPTKEY2 of the newer 32-bit parts.
inline constexpr std::uint32_t kOptionKey1 = 0x08192A3Bu;
inline constexpr std::uint32_t kOptionKey2 = 0x4C5D6E7Fu;

// The four bytes of a key word as a command carries them.
inline std::string KeyBytes(std::uint32_t key, bool msbFirst) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const int shift = msbFirst ? 24 - 8 * i : 8 * i;
    out.push_back(static_cast<char>((key >> shift) & 0xFFu));
  }
  return out;
}

}  // namespace quillon::chip_keys
