// "quillon --list": the firmware the executable carries, one line each, for a terminal, a
// script or a production jig's log.
#pragma once

#include <iosfwd>

namespace quillon {

class ProgramFiles;

// Reads the executable's firmware set as the updater does at start-up and prints its
// firmware list to out, the text from the firmware descriptions escaped, and
// "container N: damaged" (N counted from 1) to err for every container that cannot be read.
// Returns the exit code: 1 when a container is damaged or the list is empty, else 0.
int ListFirmware(ProgramFiles& files, std::ostream& out, std::ostream& err);

}  // namespace quillon
