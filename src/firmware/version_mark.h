// The program's version text, read from the version mark that the packer writes at the
// appended-data offset of the executable: "####/V==V/####" with V as d.dd.ddd.
#pragma once

#include <string>

#include "core/program_files.h"

namespace quillon {

// Shown when the executable carries no version mark.
inline constexpr std::string_view kDefaultVersionText = "1.08";

// V when its last three digits are not "000", else its first four characters; the default
// text without a mark.
std::string ReadVersionText(ProgramFiles& files);

}  // namespace quillon
