// Only the kernel's termios2 definitions are used here; <termios.h> must not be included.
#include "link/termios2_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstddef>
#include <tuple>

namespace quillon {

// Reads the current termios2 record first, so its c_ispeed and c_ospeed survive the write. Only
// the first 19 control characters are replaced.
bool SetLineFlags(int fd, const KernelLineFlags& flags) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_iflag = flags.Input;
  tio.c_oflag = flags.Output;
  tio.c_cflag = flags.Control;
  tio.c_lflag = flags.Local;
  tio.c_line = flags.Discipline;
  static_assert(sizeof(tio.c_cc) >= std::tuple_size_v<decltype(flags.Controls)>);
  for (std::size_t i = 0; i < flags.Controls.size(); ++i) tio.c_cc[i] = flags.Controls[i];
  return ::ioctl(fd, TCSETS2, &tio) == 0;
}

bool SetCustomLineRate(int fd, std::uint32_t bps) {
  if (bps == 0) return false;
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  // Clearing the output and input rate-code fields and setting BOTHER in both makes the kernel
  // take c_ispeed and c_ospeed as plain bit rates.
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
  tio.c_ispeed = bps;
  tio.c_ospeed = bps;
  return ::ioctl(fd, TCSETS2, &tio) == 0;
}

bool ReadLineRates(int fd, LineRates& rates) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  rates.Input = tio.c_ispeed;
  rates.Output = tio.c_ospeed;
  // Only the output rate-code field is checked.
  rates.Custom = (tio.c_cflag & CBAUD) == BOTHER;
  return true;
}

}  // namespace quillon
