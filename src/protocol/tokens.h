// The token functions the devices use to accept a serial-number or region-register write:
// the host transforms the device's challenge and the device checks the result.
#pragma once

#include <cstdint>

namespace quillon {

// The serial-number token of a 32-bit challenge.
std::uint32_t SerialNumberToken(std::uint32_t challenge);
// The region-register token: the same steps with a single rotation per iteration and an
// iteration count of its own.
std::uint32_t RegionRegisterToken(std::uint32_t token);

// The answer of the "ISP" boot loaders' challenge: the 8 challenge bytes transformed in place.
void ChallengeAnswer(std::uint8_t (&challenge)[8]);
// Check byte of the one-byte answer frames of the types that take the answer byte by byte.
std::uint8_t ByteFrameCheck(std::uint8_t b);

}  // namespace quillon
