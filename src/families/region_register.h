// The region register of the newer ISP modules: eight bytes that tell which region the device
// is set up for. The run shows it as a text behind the hardware version and passes its letter
// on as the second byte of the process exit code.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/context.h"

namespace quillon {

// One region the register can name: the eight register bytes and the region letter.
struct RegionPattern {
  std::array<std::uint8_t, 8> Register;
  char Letter;
};

// The four known regions.
std::span<const RegionPattern> RegionPatterns();

// Reads the register (request 0xDD, a 12-byte answer "REG", 8 register bytes, 0xAA) until three
// equal answers came, at most eight tries. Sets RunState.RegionText (empty when the register
// is all 0xFF or the read fails), RunState.RegionAnswer (the agreed 12-byte answer, else
// empty) and, unless the register is all 0xFF, RunState.PresetLetter ('?' for an unknown
// pattern). True when a register answer was parsed.
bool readRegionRegister(Context& ctx);

}  // namespace quillon
