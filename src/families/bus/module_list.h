// The check list of the modules found: one line per answering address with the module's
// name, firmware version or trouble, and the pre-selection of the modules worth updating.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"

namespace quillon {

// Fills ctx.ModuleList from ctx.BusModuleTable: captions, one item per address with a
// non-zero Type (item object = the address), enabled and checked states, and the form and
// list heights for that many items.
void BuildModuleList(Context& ctx);

// Whether the module's firmware (its description text and tag) is the one the program
// carries for moduleType (by its FirmwareList entries).
bool ModuleUpToDate(const Context& ctx, std::string_view moduleName, const BusModule& module);

}  // namespace quillon
