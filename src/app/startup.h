// Start-up of the updater: the command line, the windows, the firmware set carried by the
// executable, the default firmware, and an automatic run when the command line asks for one.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/context.h"

namespace quillon {

// Program entry: runs the updater and returns the process exit code.
int RunQuillon(int argc, char** argv);

// The extra command-line actions for Linux users and jigs ("--help", "--version",
// "--list"); nullopt-like -1 when args hold none of them, else the exit code.
int RunCommandLineAction(const std::vector<std::string>& args, std::ostream& out);

}  // namespace quillon
