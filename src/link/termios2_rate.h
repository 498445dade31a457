// Line settings and exact bit rates on Linux terminals. The whole line setting goes to the
// terminal in one termios2 request, the interface the kernel's terminal layer takes directly.
// Exact bit rates: The rates outside the classic Bxxx set (6400 and
// 28800 bit/s, and the quotients of 115200 by a divisor) are set through the termios2
// interface with BOTHER. Its kernel header clashes with <termios.h>, so these calls live
// in a translation unit of their own and speak plain integers.
#pragma once

#include <array>
#include <cstdint>

namespace quillon {

struct LineRates {
  std::uint32_t Input = 0;
  std::uint32_t Output = 0;
  bool Custom = false;  // the rate is given in bits per second (BOTHER), not as a Bxxx code
};

// The flags and control characters of a line setting, as the kernel's terminal layer holds
// them (the C library's terminal record converted field by field).
struct KernelLineFlags {
  std::uint32_t Input = 0;
  std::uint32_t Output = 0;
  std::uint32_t Control = 0;  // rate code, character size, parity, receiver, modem lines
  std::uint32_t Local = 0;
  std::uint8_t Discipline = 0;
  std::array<std::uint8_t, 19> Controls{};
};

// Sets the flags and control characters of the terminal fd in one request, keeping its exact
// rates (they count only when the rate code says so). False when the terminal refuses it.
bool SetLineFlags(int fd, const KernelLineFlags& flags);

// Sets the input and output rate of the terminal fd to bps bit/s, leaving every other
// setting as it is. False when the terminal refuses it.
bool SetCustomLineRate(int fd, std::uint32_t bps);

// The rates the terminal fd reports. False when it is not a terminal.
bool ReadLineRates(int fd, LineRates& rates);

}  // namespace quillon
