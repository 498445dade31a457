// The one operation that changes the PC side's bit rate of a run.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "link/serial_link.h"

namespace quillon {

// Makes the chosen port (ctx.SelectedPort) open at bps with 8 data bits, one stop bit and
// parity 'N', 'E' or 'O'. Kept open with pending input discarded when nothing changes, else
// reopened; queued output is discarded either way. False when no port is chosen or it
// cannot be opened.
bool SetLinkSpeed(Context& ctx, SerialLink& link, std::int32_t bps, char parity);

}  // namespace quillon
