// Display names of the wireless devices whose firmware a wireless system controller carries
// inside its own image (listed by the firmware information window).
#pragma once

#include <cstdint>

namespace quillon {

// Display name of a wireless device code; nullptr for a code without a name.
const char* WirelessDeviceName(std::uint8_t code);

}  // namespace quillon
