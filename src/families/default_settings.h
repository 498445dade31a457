// Factory defaults of the GSM modules, restored over the module's own "$" text protocol after
// an update.
#pragma once

#include "core/context.h"

namespace quillon {

// Finds the module at 19200, 9600 or 4800 bit/s and sends it the restore command; true when
// the module confirmed it. The port is closed afterwards in every case.
bool restoreDefaultSettings(Context& ctx);

}  // namespace quillon
