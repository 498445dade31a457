// The firmware set carried by the executable: enumeration into the store at start-up, the
// completeness check of the product families, and the version-label rules that show a
// family heading in place of a single firmware's name.
#pragma once

#include <string>

#include "core/context.h"

namespace quillon {

inline constexpr std::string_view kIncompleteSet = "Incomplete set of firmwares.";

// Enumerates every container of the executable into the store and the container lines,
// then checks the family sets. Runs once at start-up.
void ReadFiles(Context& ctx);

// Sets the version label after a successful load (fromStore: the image came from the store;
// versionText: blank, "v", version and date).
void ApplyVersionLabelRules(Context& ctx, bool fromStore, const std::string& versionText);

}  // namespace quillon
