// Fixed texts of the updater's window. Sample product data that the maker replaces.
#pragma once

#include <string_view>

namespace quillon {

// Status bar panel 0.
inline constexpr std::string_view kStatusBarNotice = "Quillon firmware updater - service use only";

}  // namespace quillon
