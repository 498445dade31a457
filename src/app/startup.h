// Start-up of the updater: the command line, the firmware set carried by the executable,
// and the default firmware.
#pragma once

#include <iosfwd>

#include "app/context.h"

namespace quillon {

// Program entry: runs the updater and returns the process exit code.
int RunQuillon(int argc, char** argv);

// Loads the firmware set and the default firmware into ctx, reporting to out what the
// window would show. Returns the exit code.
int StartUp(Context& ctx, std::ostream& out);

}  // namespace quillon
