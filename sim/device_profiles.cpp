#include "sim/device_profiles.h"

#include <string>

namespace quillon::sim {
namespace {

using F = DeviceFraming;

// Sample product data that the maker replaces: the simulated device types and the images
// their memories are laid out for by default.
constexpr DeviceProfile kProfiles[] = {
    // Boot loaders of the common path that exchange a key at 4800 bit/s and then read plain;
    // their application reports its serial number.
    {28, F::Stuffed, 4800, true, 0, 0x8004, 24, "rdy", true},
    {38, F::Stuffed, 4800, true, 0, 0x8004, 24, "rdy", true},
    {176, F::Stuffed, 4800, true, 0, 0x8004, 24, "rdy", true},
    // Scrambled boot loaders of the common path.
    {81, F::Stuffed, 4800, false, 0, 0x10004, 0, "", false},
    {88, F::Stuffed, 115200, false, 0, 0x1E004, 0, "", false},
    // Boot loaders polled for identification in FF frames at 115200 bit/s.
    {208, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {210, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {211, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {212, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {213, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {214, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {228, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {233, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {234, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {235, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {236, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {237, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {238, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {249, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {250, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {251, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {252, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {253, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {285, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {288, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {289, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {300, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {313, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {314, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},

    // ---- The inline families of the entry table: word entries, service functions, the speed ladder,
    // the boot request, the challenge of type 7, the region entries, the word cycle, 240. ----

    // ---- The procedures with parameter tables: GSM modules, string and acknowledge, testers,
    // addressed cards. ----
    // Applications that start their boot loaders on an entry string, the card buses; after a
    // restart their boot loaders wait at the rate of the updater's restart mode.
    {12, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {25, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {27, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {33, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {36, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {40, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {61, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {29, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmCountModule},
    {30, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmCountModule},
    {37, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmCountModule},
    {42, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmCountModule},
    {21, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {22, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {23, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {35, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {49, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {52, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {65, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {92, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {102, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {103, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {123, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {127, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {17, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::Tester},
    {31, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::Tester},
    {32, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::Tester},
    {14, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {15, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {16, F::Stuffed, 9600, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {20, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {59, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {60, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {227, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},

    // ---- The enciphered handshake. ----

    // ---- The families that end with the key exchange, the two boot-loader generations, family F,
    // the USB-serial requests, the bursts and the common path's wake-up material. ----
};

}  // namespace

const DeviceProfile* FindProfile(std::uint16_t type) {
  for (const DeviceProfile& p : kProfiles) {
    if (p.Type == type) return &p;
  }
  return nullptr;
}

std::string_view KnownTypesText() {
  static const std::string text = [] {
    std::string list;
    for (const DeviceProfile& p : kProfiles) list += (list.empty() ? "" : ", ") + std::to_string(p.Type);
    return list;
  }();
  return text;
}

}  // namespace quillon::sim
