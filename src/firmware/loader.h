// Loading one firmware into the current image: from a container appended to the program's
// executable, from the firmware store, or from a program resource.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace quillon {

// The fixed version-label text of a failed load.
inline constexpr std::string_view kFileReadError = "File read error";

// Loads a firmware into ctx.FirmwareImage and returns false on a read error.
//   resourceName non-empty: the resource container of that name, of length resourceLength;
//   type non-zero: the stored firmware of that type;
//   otherwise: executable container number ctx.ContainerIndex (ContainerIndex becomes 0
//   when there is no such container, and the call then returns true).
// A fatal condition (store or list full, a doubly defined firmware) shows its error box and
// sets ctx.TerminateRequested; the caller ends the program.
bool OpenFile(Context& ctx, std::string_view resourceName = {}, std::int32_t resourceLength = 0,
              std::uint16_t type = 0);

// The numbers (1-based) of the executable's containers from number `first` on that OpenFile
// cannot read: cut short, of a length that no payload of their kind has, or whose check word
// does not match. Unlike ReadFiles, which stops at the first of them, it goes on behind a
// damaged container to the next one its length leads to. A failing executable names the
// container being looked for.
std::vector<std::uint16_t> DamagedContainers(ProgramFiles& files, std::uint16_t first = 1);

// Shows text in the version label of the main window, unless a family heading has locked it.
void SetVersionLabel(Context& ctx, const std::string& text);

}  // namespace quillon
