/*
 * Decides USB handling from two fixed type lists. Every stream type is also a HID type, so the
 * single-report types are just the difference: 138, 159 and 189. The two context checks also need
 * LinkChoice to be 0. The wait helpers read only the type.
 */
#include "devices/hid_types.h"

#include <algorithm>
#include <array>

#include "devices/stage_types.h"

namespace quillon {
namespace {

// The sizes are written out. Too few initializers would zero-fill and make type 0 a member, so
// each size must change with its list.
constexpr std::array<std::uint16_t, 18> kHidTypes = {39,  41,  100, 105, 131, 138, 141, 142, 144,
                                                     154, 159, 165, 189, 191, 261, 262, 307, 308};
constexpr std::array<std::uint16_t, 15> kStreamTypes = {39,  41,  100, 105, 131, 141, 142, 144,
                                                        154, 165, 191, 261, 262, 307, 308};

template <std::size_t N>
bool Holds(const std::array<std::uint16_t, N>& types, std::uint16_t type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

bool HidLinkActive(const Context& ctx) {
  return ctx.LinkChoice == 0 && Holds(kHidTypes, ctx.FirmwareImage.DeviceType);
}

bool HidStreamMode(const Context& ctx) {
  return ctx.LinkChoice == 0 && Holds(kStreamTypes, ctx.FirmwareImage.DeviceType);
}

// 138 gives true, while 39, which is in both lists, gives false.
bool HidSingleReportType(std::uint16_t type) { return Holds(kHidTypes, type) && !Holds(kStreamTypes, type); }

bool HidFramePrefixType(std::uint16_t type) { return NetworkCheckType(type); }

bool UsbSelfDisconnectType(std::uint16_t type) { return type == 159 || type == 189; }

bool UsbEndOfProgrammingType(std::uint16_t type) { return type == 138 || UsbSelfDisconnectType(type); }

// 189 gets 45000 ms and every other type 30000, whether or not UsbEndOfProgrammingType holds for
// it.
std::uint32_t UsbEndOfProgrammingMs(std::uint16_t type) { return type == 189 ? 45000 : 30000; }

bool UsbNetworkProductType(std::uint16_t type) { return NetworkModuleType(type); }

bool UsbModuleProductType(std::uint16_t type) { return type == 131 || type == 154 || type == 191; }

}  // namespace quillon
