// The device catalogue: device type code to display name and chip suffix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// Highest code the catalogue table covers.
inline constexpr std::uint16_t kCatalogueLastCode = 314;

struct DeviceName {
  std::string Name;
  // Empty for most codes, else a blank and the microcontroller in parentheses.
  std::string ChipSuffix;
};

// A known code keeps its value and gets its name. Any other code: with a non-empty
// ownName (the name the last parsed firmware gave itself) and a non-zero code, the name is
// ownName and the code stays; otherwise the code becomes 0 and the name is "???".
DeviceName LookupDevice(std::uint16_t& code, std::string_view ownName);

// Whether the catalogue itself knows the code (without a firmware's own name).
bool CatalogueKnows(std::uint16_t code);

}  // namespace quillon
