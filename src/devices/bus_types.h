// Device-type sets of the module buses: which types sit on which bus, which are programmed by
// broadcast, and the per-type values the bus procedures use.
#pragma once

#include <cstdint>

namespace quillon {

// The three module buses behind a COM port.
enum class BusVariant : std::uint8_t {
  None,      // not a bus module
  Keypad,    // type 159: addresses 0..1023, one group scan
  Reader,    // the readers and the adapter 225: addresses 0..126, range search, 127 = configuration
  Expander,  // 193..207: addresses 0..1023, two-phase group scan
};

BusVariant BusVariantOf(std::uint16_t type);
// Any type that sits on a module bus (the module types the check list knows by name).
bool BusModuleType(std::uint16_t type);
// The bus types programmed all at once by broadcast (keypad and reader bus).
bool BroadcastBusType(std::uint16_t type);
// Module types whose firmware tag is read with "I" (and verified after a broadcast update).
bool TaggedModuleType(std::uint16_t type);
// Pause between the progress steps of the 60-step restart wait after a broadcast update.
std::uint32_t BroadcastRestartPeriodMs(std::uint16_t groupType);
// Types whose run shows the "0xHHLL: name" line of the module being served.
bool BusModuleLineType(std::uint16_t type);
// The keypad bus adapter, reachable over USB or, with its bus, over a COM port.
inline constexpr std::uint16_t kKeypadBusType = 159;
// The single programming adapter on the reader bus, always at the configuration address.
inline constexpr std::uint16_t kReaderAdapterType = 225;
inline constexpr std::uint16_t kReaderConfigurationAddress = 127;

}  // namespace quillon
