// The terminal settings a serial port is given when it is opened.
#pragma once

#include <termios.h>

#include <cstdint>

namespace quillon {

// Whether termios names the rate (B50 .. B4000000); every other rate is set in bit/s
// through termios2 (SetCustomLineRate).
bool HasTermiosRate(std::int32_t bps);

// The settings RSopen applies, made from the port's current ones: raw binary transfer (no
// parity checking, no flow control, no translation, a break reads as 0), 8 data bits, one
// stop bit, the receiver on, carrier ignored, DTR and RTS dropped on the last close;
// parity even for 'E', odd for 'O' (either case), none for any other letter. A rate that
// termios names is set here; for any other rate the current rate bits are kept. The input
// rate always follows the output rate.
termios PortLineSettings(const termios& current, std::int32_t bps, char parity);

}  // namespace quillon
