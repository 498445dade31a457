// The option registers of the microcontrollers: read-out protection and option bytes the
// image prescribes.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace quillon {

// Compares the chip's option registers with what the image prescribes; with write, writes
// them and switches read-out protection on. 0 = nothing to check for this device, 1 =
// checked, 2 = a mismatch while write is 0 or the registers could not be read, 3 = the device
// must be programmed again, 4 = protection was set and the device is restarting.
std::uint8_t checkOptionRegisters(Context& ctx, bool write);

// The image's size class has option registers to check.
bool HasOptionRegisters(const Context& ctx);

}  // namespace quillon
