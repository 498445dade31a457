// Which device types are programmed over USB HID, and which of those as a report stream.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace quillon {

// The loaded device type is programmed over USB HID (with the device's own link choice).
bool HidLinkActive(const Context& ctx);
// Of those, the ones that exchange a byte stream cut into 64-byte reports.
bool HidStreamMode(const Context& ctx);

// The device types programmed over USB HID with single reports instead of the report stream.
bool HidSingleReportType(std::uint16_t type);

// The network devices whose framed stream begins with an E1 byte (the devices checked with
// the short check request).
bool HidFramePrefixType(std::uint16_t type);
// The devices that drop off the bus while they restart after their own update: a repeat pass
// first waits for them to leave.
bool UsbSelfDisconnectType(std::uint16_t type);
// The devices whose repeat pass waits on USB for the end of their own programming, and how
// long (ms).
bool UsbEndOfProgrammingType(std::uint16_t type);
std::uint32_t UsbEndOfProgrammingMs(std::uint16_t type);
// The product IDs under which the network devices are updated.
bool UsbNetworkProductType(std::uint16_t type);
// The network modules that are listed whenever their firmware is in the loaded set.
bool UsbModuleProductType(std::uint16_t type);

}  // namespace quillon
