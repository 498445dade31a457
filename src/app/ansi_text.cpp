/*
 * Converts a byte string to a QString by mapping each byte through CodePageCharacter.
 */
#include "app/ansi_text.h"

#include <cstdint>

#include "core/code_page.h"

namespace quillon {

QString AnsiToQString(std::string_view text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (char c : text) out.append(QChar(CodePageCharacter(static_cast<std::uint8_t>(c))));
  return out;
}

}  // namespace quillon
