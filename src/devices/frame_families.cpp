/*
 * Sorts framing or device types into frame families by fixed lists and ranges; each test stands
 * alone and keeps no state. Family D is delegated to IsCrc32Family, so it follows that range. The
 * 30199 framing of a directly connected 199 lies outside every range, while bus type 199 is in
 * family A.
 */
#include "devices/frame_families.h"

#include "core/helpers.h"
#include "devices/link_offers.h"

namespace quillon {

bool IsFamilyA(std::uint16_t framing) { return framing == 189 || (framing >= 193 && framing <= 207); }

bool IsFamilyB(std::uint16_t framing) { return framing == 159; }

bool IsFamilyC(std::uint16_t framing) {
  return TypeIn(framing, {{190, 190}, {217, 217}, {225, 226}, {286, 287}, {290, 291}, {294, 299}, {311, 311}});
}

bool IsFamilyD(std::uint16_t framing) { return IsCrc32Family(framing); }

bool IsFamilyE(std::uint16_t framing) {
  return TypeIn(framing, {{208, 208}, {210, 214}, {228, 228}, {233, 238}, {249, 253}, {285, 285}, {288, 289},
                          {300, 300}, {313, 314}});
}

bool IsFamilyF(std::uint16_t type) { return type == 24 || type == 86; }

bool IsFamilyH(std::uint16_t type) { return type == 94 || type == 95 || type == 129; }

// Any type other than 94 gets 0x03, including types outside family H.
std::uint8_t FamilyHMark(std::uint16_t type) { return type == 94 ? 0x01 : 0x03; }

bool RawReplyFraming(std::uint16_t framing) { return framing == 189; }

bool UnframedCommandType(std::uint16_t type) { return type == 310; }

}  // namespace quillon
