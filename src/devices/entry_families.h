// The entry families: which device types enter their boot loaders by which procedure, and
// what the operator is told before the entry.
#pragma once

#include <cstdint>

#include "devices/entry_table.h"

namespace quillon {

// The entry procedure a family's boot loader is reached by (its row of the entry table). A
// family without one is reached by the ready handshake alone.
EntryProcedure EntryProcedureOf(std::uint16_t family);

// Families whose boot loaders start at power-on and say nothing else first.
bool PowerCycleFamily(std::uint16_t family);
// Families told "Starting ISP mode" in restart mode.
bool StartingFamily(std::uint16_t family);
// Families whose procedures write their own lines.
bool SilentFamily(std::uint16_t family);

}  // namespace quillon
