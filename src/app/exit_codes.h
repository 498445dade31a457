// The program's exit codes and what each means, in the words --help and the jig's report use.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillon {

struct ExitCodeText {
  std::uint32_t Code;
  std::string_view Meaning;
};

// The outcomes, by the low byte of the exit code.
inline constexpr std::array<ExitCodeText, 7> kExitCodeTexts = {{
    {0, "nothing was run"},
    {1, "no firmware could be loaded, or --list found a damaged container"},
    {2, "the port could not be opened, or a usage error"},
    {3, "the device was not reached in ISP mode (also a run stopped before that)"},
    {4, "the update failed, was declined, or was stopped"},
    {5, "the device already holds this firmware"},
    {6, "the device was updated"},
}};

// The meaning of an exit code's low byte; empty for a code outside the table.
std::string_view ExitCodeMeaning(std::uint32_t exitCode);

}  // namespace quillon
