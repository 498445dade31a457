// The restart of devices whose COM port is a USB virtual port that goes away while the device
// restarts into its boot loader: the reset text, then the port is closed and reopened until
// it has gone and come back.
#pragma once

#include <string_view>

#include "core/context.h"

namespace quillon {

// Sends text, then cycles the port (close, 350 ms, open at 115200 bit/s, 350 ms) until four
// opens in a row failed (the port has gone), then until three in a row succeeded (it is back).
// Ends with the port open at 115200 bit/s. A failed open counts as absence and is never
// reported; the port may vanish meanwhile without ending the run. Only Stop ends the cycles,
// and in an unattended run each of them after kUnattendedWaitLimitMs; both set TimedOut.
void resetAndReattach(Context& ctx, std::string_view text);

// resetAndReattach with the fixed reset text of type 179.
void resetWithFixedText(Context& ctx);

// The CRC-32 panels (166..168): asks for the guard challenge (the guard request, no 0xFF in
// front, none expected in the reply), answers a 4-byte challenge behind code 0xFE and then
// restarts the panel with the guard request through resetAndReattach. Any other reply, or
// none, leaves it at the question.
void unlockAndReset(Context& ctx);

}  // namespace quillon
