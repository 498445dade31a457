// What the operator is told when Linux refuses a device node (a HID device or a serial port)
// to the user: which node, that the user lacks access to it, and what gives it: the maker's
// udev rule, or membership of the group that owns the node.
#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// The name of the group that owns the node at path (its number when the system has no name
// for it); empty when the node cannot be examined.
std::string NodeGroupName(const std::string& path);

// A USB HID device the user may not open: the node, the udev rule that opens the maker's
// devices to the user at the desk (its vendor ID in four lower-case hexadecimal digits), or
// membership of the node's group (not offered when that is root's).
std::string HidAccessDeniedText(const std::string& node, const std::string& group, std::uint16_t vendorId);

// A serial port the user may not open: membership of the group that owns the port (dialout
// when it cannot be told), or a udev rule when only root owns the port.
std::string SerialAccessDeniedText(const std::string& group);

}  // namespace quillon
