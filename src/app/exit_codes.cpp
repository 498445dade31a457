/*
 * Finds an exit code's meaning by its low byte: 0x106 finds entry 6.
 */
#include "app/exit_codes.h"

namespace quillon {

std::string_view ExitCodeMeaning(std::uint32_t exitCode) {
  for (const ExitCodeText& entry : kExitCodeTexts)
    if (entry.Code == (exitCode & 0xFFu)) return entry.Meaning;
  return {};
}

}  // namespace quillon
