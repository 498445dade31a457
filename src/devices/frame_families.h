// Which frame family each device type speaks, by its framing type (the device type, or
// 30199 for a directly connected type 199).
#pragma once

#include <cstdint>

namespace quillon {

// A: the expanders of the bus and the 189 modules; B: the keypad bus adapter 159; C: the
// reader and keypad modules; D: the panels with CRC-32 frames (166..168); E: the boot loaders
// that are found by identification polling.
bool IsFamilyA(std::uint16_t framing);
bool IsFamilyB(std::uint16_t framing);
bool IsFamilyC(std::uint16_t framing);
bool IsFamilyD(std::uint16_t framing);
bool IsFamilyE(std::uint16_t framing);
// F: the types whose replies are FF frames; H: the types whose commands are stuffed frames
// unless they are connected directly.
bool IsFamilyF(std::uint16_t type);
bool IsFamilyH(std::uint16_t type);
// The mark byte P of a family-H frame: 01 for type 94, 03 for the others.
std::uint8_t FamilyHMark(std::uint16_t type);
// The family-A modules that take A frames but answer raw.
bool RawReplyFraming(std::uint16_t framing);
// The type whose commands go out without any frame family.
bool UnframedCommandType(std::uint16_t type);

}  // namespace quillon
