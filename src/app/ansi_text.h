// Byte strings (labels, firmware texts, list lines, the strings of USB devices) are kept in
// the program's code page (core/code_page.h). The window shows them through this conversion.
#pragma once

#include <string_view>

#include <QString>

namespace quillon {

// Each byte as its character of the program's code page (CodePageCharacter).
QString AnsiToQString(std::string_view text);

}  // namespace quillon
