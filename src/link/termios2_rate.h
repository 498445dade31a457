// Exact bit rates on Linux terminals. The rates outside the classic Bxxx set (6400 and
// 28800 bit/s, and the quotients of 115200 by a divisor) are set through the termios2
// interface with BOTHER. Its kernel header clashes with <termios.h>, so these calls live
// in a translation unit of their own and speak plain integers.
#pragma once

#include <cstdint>

namespace quillon {

struct LineRates {
  std::uint32_t Input = 0;
  std::uint32_t Output = 0;
  bool Custom = false;  // the rate is given in bits per second (BOTHER), not as a Bxxx code
};

// Sets the input and output rate of the terminal fd to bps bit/s, leaving every other
// setting as it is. False when the terminal refuses it.
bool SetCustomLineRate(int fd, std::uint32_t bps);

// The rates the terminal fd reports. False when it is not a terminal.
bool ReadLineRates(int fd, LineRates& rates);

}  // namespace quillon
