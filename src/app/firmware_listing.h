// "quillon --list": the firmware the executable carries, one line each, for a terminal, a
// script or a production jig's log.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace quillon {

class ProgramFiles;

// The bytes below 0x20 and the byte 0x7F as "\x" and two lower-case hexadecimal digits,
// every other byte as it is: text taken from a firmware then cannot move the cursor, clear
// the screen or recolour the terminal it is printed on.
std::string EscapeControlBytes(std::string_view text);

// Reads the executable's firmware set as the updater does at start-up and prints its
// firmware list to out, the text from the firmware descriptions escaped, and
// "container N: damaged" (N counted from 1) to err for every container that cannot be read.
// Returns the exit code: 1 when a container is damaged or the list is empty, else 0.
int ListFirmware(ProgramFiles& files, std::ostream& out, std::ostream& err);

}  // namespace quillon
