// The wake-up sequence sent ahead of most entry strings.
#pragma once

#include "core/context.h"

namespace quillon {

// Eight 0xFF bytes: seven are written, input is read and discarded for 200 ms, then the
// eighth is written.
void sendWakeBytes(Context& ctx);

}  // namespace quillon
