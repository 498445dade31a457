// The module buses: finding the modules behind a COM port, the check list the operator picks
// from, programming the checked modules by broadcast, and the per-module report at the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/context.h"

namespace quillon {

// Finds every module on the bus of the loaded device type, reads its identity and firmware,
// fills ctx.BusModuleTable, ctx.ModuleList (with pre-selection) and ctx.EnabledModuleCount and
// lets the operator confirm the list. Sets TimedOut on Cancel, when nobody was found (with
// StopRequested) and when the single adapter 225 already holds the same firmware (exit code 5).
void discoverBusModules(Context& ctx);

// Group scan of the 1024 addresses with command 0xFD (modules in their firmware) or 0xFE
// (modules in their boot loader); addresses whose groups stay silent get Type 0 in table.
void groupScan(Context& ctx, std::string_view title, BusModuleTableRecord& table, std::uint8_t command);

// The reader bus's recursive range search over first..last. A call with a non-empty title is
// the top-level call: it first looks for a free address for the broadcasts.
void rangeScan(Context& ctx, std::string_view title, BusModuleTableRecord& table, std::uint16_t first,
               std::uint16_t last);

// True when an identification at the configuration address 127 answers as one of the maker's
// readers.
bool probeConfigurationAddress(Context& ctx);

// Whether a module's firmware language does not fit the file's: forced (255 = not forced)
// overrides the module's; the pairs {2, 3} and {9, 15} count as compatible.
bool languageMismatch(std::uint8_t forced, std::uint8_t moduleLanguage, std::uint8_t fileLanguage);

// Programs every enabled and checked module of the list by broadcast, one module type after
// the other, and leaves each module's outcome in its Result (6 updated, 4 error).
void programSelectedModules(Context& ctx);

// The final per-module report after a bus run: report lines, message boxes and exit code.
void ReportBusModules(Context& ctx);

}  // namespace quillon
