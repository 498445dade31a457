// Small helpers of the frame codec tests: hex text to bytes and back, and a context for a
// device type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/context.h"

namespace quillon::testing_frames {

inline int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "FF 01 0a" -> bytes; spaces are ignored.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    const int v = Nibble(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
  return out;
}

// Bytes -> "FF 01 0A".
inline std::string Hex(std::string_view bytes) {
  return SpacedHex(bytes);
}

inline void SetupFor(Context& ctx, std::uint16_t type, std::uint16_t address = 0) {
  ctx.FirmwareImage.DeviceType = type;
  ctx.BusAddress = address;
  ctx.LinkChoice = 1;  // a COM port was chosen, also for types that could use USB
}

}  // namespace quillon::testing_frames
