// Byte strings (labels, firmware texts, list lines) are kept in the Windows ANSI code page
// of the maker's operators, the Central European one (1250). The window shows them through
// this conversion.
#pragma once

#include <string_view>

#include <QString>

namespace quillon {

// Each byte as its Windows-1250 character; the five unassigned bytes keep their own value
// as a control character, as the platform's own conversion does.
QString AnsiToQString(std::string_view text);

}  // namespace quillon
