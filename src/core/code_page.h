// The program's code page. Byte strings (labels, firmware texts, list lines, commands) are
// kept in the Windows ANSI code page of the maker's operators, the Central European one
// (1250). The window shows them through CodePageCharacter; texts that come from the system as
// characters (the strings a USB device reports) are turned into it with CodePageByte.
#pragma once

#include <cstdint>

namespace quillon {

// The byte every character that the code page cannot hold becomes, as the platform's own
// conversion does.
inline constexpr char kCodePageDefault = '?';

// Each byte as its Windows-1250 character; the five unassigned bytes (81, 83, 88, 90, 98)
// keep their own value as a control character, as the platform's own conversion does.
char16_t CodePageCharacter(std::uint8_t byte);

// The byte of a character in the code page, so that CodePageByte(CodePageCharacter(b)) == b
// for every byte; kCodePageDefault for a character the code page cannot hold (a code point
// above U+FFFF, a surrogate half and anything beyond U+10FFFF included).
char CodePageByte(char32_t c);

}  // namespace quillon
