// Which device types are programmed over USB HID, and which of those as a report stream.
#pragma once

#include "core/context.h"

namespace quillon {

// The loaded device type is programmed over USB HID (with the device's own link choice).
bool HidLinkActive(const Context& ctx);
// Of those, the ones that exchange a byte stream cut into 64-byte reports.
bool HidStreamMode(const Context& ctx);

}  // namespace quillon
