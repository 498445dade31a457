/*
 * Sorts device types into the three module buses by fixed type numbers. Every other predicate here
 * is derived from that one sort: bus membership, broadcast programming, tag reading, the restart
 * pause of a broadcast group and the module line.
 */
#include "devices/bus_types.h"

#include "core/helpers.h"

namespace quillon {

BusVariant BusVariantOf(std::uint16_t type) {
  if (type == 159) return BusVariant::Keypad;
  if (type >= 193 && type <= 207) return BusVariant::Expander;
  if (TypeIn(type, {{190, 190}, {217, 217}, {225, 226}, {286, 287}, {290, 291}, {294, 299}, {311, 311}}))
    return BusVariant::Reader;
  return BusVariant::None;
}

bool BusModuleType(std::uint16_t type) { return BusVariantOf(type) != BusVariant::None; }

bool BroadcastBusType(std::uint16_t type) {
  const BusVariant v = BusVariantOf(type);
  return v == BusVariant::Keypad || v == BusVariant::Reader;
}

// The tagged types are exactly the broadcast types, keypad and reader bus.
bool TaggedModuleType(std::uint16_t type) { return BroadcastBusType(type); }

std::uint32_t BroadcastRestartPeriodMs(std::uint16_t groupType) {
  switch (BusVariantOf(groupType)) {
    case BusVariant::Keypad: return 350;
    case BusVariant::Reader: return 1000;
    // Expander types and non-bus types both get 250 ms.
    default: return 250;
  }
}

bool BusModuleLineType(std::uint16_t type) {
  // Type 199 is an expander and 225 a reader, so both are bus modules, yet neither shows the
  // module line.
  return type != 199 && type != kReaderAdapterType && BusModuleType(type);
}

}  // namespace quillon
