/*
 * Computes the answers the host gives to device challenges. The two 32-bit tokens share one round
 * function and differ only in round count and in rotations per round. There is also an in-place
 * eight-byte challenge answer and a one-byte frame check. No state is kept between calls.
 */
#include "protocol/tokens.h"

#include "core/helpers.h"
#include "core/settings.h"
#include "devices/shared_device_data.h"

namespace quillon {
namespace {

std::uint32_t RotateLeft(std::uint32_t v) { return (v << 1) | (v >> 31); }

// Round k adds k to the low byte, XORs the low half into the high half, rotates, then adds the
// high half to the whole; zero rounds return the value unchanged.
std::uint32_t Transform(std::uint32_t value, std::uint32_t rounds, bool secondRotation) {
  for (std::uint32_t k = 1; k <= rounds; ++k) {
    // Add k to the low byte alone (it wraps within the byte).
    std::uint8_t low = static_cast<std::uint8_t>(value & 0xFFu);
    IncByte(low, k);
    value = (value & 0xFFFFFF00u) | low;
    value ^= (value & 0xFFFFu) << 16;
    value = RotateLeft(value);
    IncLong(value, value >> 16);
    if (secondRotation) value = RotateLeft(value);
  }
  return value;
}

}  // namespace

std::uint32_t SerialNumberToken(std::uint32_t challenge) {
  return Transform(challenge, settings::kSerialTokenRounds, true);
}

std::uint32_t RegionRegisterToken(std::uint32_t token) {
  return Transform(token, settings::kRegionTokenRounds, false);
}

void ChallengeAnswer(std::uint8_t (&challenge)[8]) {
  std::uint8_t running = device_data::kChallengeStart;
  for (int pass = 0; pass < device_data::kChallengePasses; ++pass) {
    for (std::uint8_t& b : challenge) {
      std::uint8_t swapped = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) & 0xFF);
      // The running byte carries from each byte to the next and across passes, so every output
      // byte depends on all earlier ones.
      IncByte(swapped, running);
      b = swapped;
      running = static_cast<std::uint8_t>(b ^ device_data::kChallengeDerive);
    }
  }
}

std::uint8_t ByteFrameCheck(std::uint8_t b) {
  IncByte(b, device_data::kByteFrameAdd);
  return RotateLeft1(b);
}

}  // namespace quillon
