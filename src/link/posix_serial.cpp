#include "link/posix_serial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <utility>

#include "core/helpers.h"
#include "link/device_access.h"
#include "link/line_settings.h"
#include "link/port_registry.h"
#include "link/termios2_rate.h"

namespace quillon {
namespace {

struct StandardRate {
  std::int32_t Bps;
  speed_t Code;
};

// The rates termios names; every other rate is requested in bit/s through termios2.
constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {150, B150},         {200, B200},
    {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// B0 when the rate has no termios name.
speed_t StandardRateCode(std::int32_t bps) {
  for (const auto& rate : kStandardRates) {
    if (rate.Bps == bps) return rate.Code;
  }
  return B0;
}

// A custom rate the driver rounds by more than this share (in percent) is refused, as a
// UART link would not work at it.
constexpr std::int64_t kRateTolerancePercent = 2;

// How long a flush waits for a port that takes no more bytes before it gives up: twice the
// time a full queue needs on the line, at least one second, at most a minute.
int StallLimitMs(std::int32_t bps) {
  if (bps <= 0) return 1000;
  const std::int64_t ms = std::int64_t{2} * 10 * std::int64_t{kTxQueueSize} * 1000 / bps;
  return static_cast<int>(std::clamp<std::int64_t>(ms, 1000, 60000));
}

// Milliseconds from start to now as a 16-bit unsigned difference.
std::uint16_t ElapsedTicks16(std::uint32_t start, std::uint32_t now) {
  std::uint16_t elapsed = static_cast<std::uint16_t>(now & 0xFFFFu);
  DecWord(elapsed, start & 0xFFFFu);
  return elapsed;
}

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Errors after which the device behind an open descriptor is no longer there.
bool MeansDeviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EBADF; }

// The reason an open of path failed, with what the operator can do about it.
std::string OpenErrorText(int error, const std::string& path) {
  switch (error) {
    case EACCES:
    case EPERM:
      return SerialAccessDeniedText(NodeGroupName(path));
    case ENOENT:
      return "no such port";
    case ENXIO:
    case ENODEV:
      return "no such device";
    case EBUSY:
    case EWOULDBLOCK:
      return "in use by another program";
    case ENOTTY:
    case EISDIR:
      return "not a serial port";
    default:
      return std::strerror(error);
  }
}

}  // namespace

namespace {

// The C library's terminal record as the kernel holds it. The setting goes to the terminal in
// one direct request instead of through tcsetattr, so that a device layer that watches the
// terminal's requests (as the test bed of the serial tests does) sees the parity chosen.
KernelLineFlags KernelFlagsOf(const termios& tio) {
  KernelLineFlags flags;
  flags.Input = tio.c_iflag;
  flags.Output = tio.c_oflag;
  flags.Control = tio.c_cflag;
  flags.Local = tio.c_lflag;
  flags.Discipline = tio.c_line;
  static_assert(NCCS >= std::tuple_size_v<decltype(flags.Controls)>);
  for (std::size_t i = 0; i < flags.Controls.size(); ++i) flags.Controls[i] = tio.c_cc[i];
  return flags;
}

}  // namespace

bool HasTermiosRate(std::int32_t bps) { return StandardRateCode(bps) != B0; }

termios PortLineSettings(const termios& current, std::int32_t bps, char parity) {
  termios tio = current;
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag = (current.c_cflag & CBAUD) | CS8 | CREAD | CLOCAL | HUPCL;
  const char letter = UpperLetter(parity);
  if (letter == 'E') tio.c_cflag |= PARENB;
  if (letter == 'O') tio.c_cflag |= PARENB | PARODD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t code = StandardRateCode(bps);
  if (code != B0) {
    ::cfsetispeed(&tio, code);
    ::cfsetospeed(&tio, code);
  }
  return tio;
}

PosixSerialLink::PosixSerialLink(EventPump& pump)
    : PosixSerialLink(pump, [](std::string_view name) { return DevicePathOf(name); }) {}

PosixSerialLink::PosixSerialLink(EventPump& pump, PathResolver resolve)
    : pump_(pump), resolve_(std::move(resolve)) {}

PosixSerialLink::~PosixSerialLink() { CloseDescriptor(); }

bool PosixSerialLink::PortPresent(const std::string& name) const {
  if (!resolve_) return false;
  const std::string path = resolve_(name);
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool PosixSerialLink::OpenFailed(const std::string& reason) {
  openError_ = reason;
  return false;
}

bool PosixSerialLink::RSopen(std::string_view name, std::int32_t bps, char parity) {
  if (fd_ >= 0) RSdone();
  openError_.clear();
  if (bps <= 0 || !resolve_) return OpenFailed("no such port");
  const std::string path = resolve_(name);
  if (path.empty()) return OpenFailed("no such port");
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return OpenFailed(OpenErrorText(error, path));
  }
  // Only a terminal that nobody else holds is taken; until then nothing of it is changed.
  termios current{};
  if (::tcgetattr(fd, &current) != 0) {
    const int error = errno;
    ::close(fd);
    return OpenFailed(OpenErrorText(error == EINVAL ? ENOTTY : error, path));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return OpenFailed(OpenErrorText(error, path));
  }
  ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  if (!Configure(bps, parity)) {
    CloseDescriptor();
    return OpenFailed("cannot run at " + std::to_string(bps) + " bit/s");
  }
  rate_ = bps;
  LineCounters counters;
  countersKnown_ = ReadLineCounters(counters);
  counters_ = counters;
  RSclrDTR();
  RSclrRTS();
  return true;
}

bool PosixSerialLink::Configure(std::int32_t bps, char parity) {
  termios current{};
  if (::tcgetattr(fd_, &current) != 0) return false;
  // The result is not examined: a terminal that cannot do part of it (a pseudo-terminal
  // has no parity, and the C library reports that as a failure) still carries bytes.
  const termios wanted = PortLineSettings(current, bps, parity);
  SetLineFlags(fd_, KernelFlagsOf(wanted));
  if (!HasTermiosRate(bps)) {
    // A rate the port cannot run at is a failed open.
    const auto rate = static_cast<std::uint32_t>(bps);
    LineRates rates;
    if (!SetCustomLineRate(fd_, rate) || !ReadLineRates(fd_, rates)) return false;
    const std::int64_t off = std::int64_t{rates.Output} - std::int64_t{rate};
    if ((off < 0 ? -off : off) * 100 > std::int64_t{rate} * kRateTolerancePercent) return false;
  }
  ::tcflush(fd_, TCIOFLUSH);
  return true;
}

void PosixSerialLink::CloseDescriptor() {
  if (fd_ < 0) return;
  // The exclusive mark stays on the terminal while anyone still has it open.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  rate_ = 0;
  countersKnown_ = false;
  lost_ = false;
}

void PosixSerialLink::RSdone() {
  CloseDescriptor();
  openPort_.clear();
  openBaud_ = 0;
  openParity_ = 0;
}

bool PosixSerialLink::RSinitbps(const std::string& selectedPort, std::int32_t bps, char parity) {
  lastStatus_ = 1;
  txCount_ = 0;
  if (selectedPort.empty()) return false;
  if (fd_ >= 0 && !lost_ && openPort_ == selectedPort && openBaud_ == bps && openParity_ == parity) {
    std::uint8_t discarded = 0;
    do {
      pump_.ProcessMessages();
    } while (RSread(discarded));
    lastStatus_ = 1;
    return true;
  }
  if (!RSopen(selectedPort, bps, parity)) return false;
  lastStatus_ = 0;
  openPort_ = selectedPort;
  openBaud_ = bps;
  openParity_ = parity;
  RSsetDTR();
  RSsetRTS();
  return true;
}

bool PosixSerialLink::NoteDeviceError(int error) {
  if (!MeansDeviceGone(error)) return false;
  lost_ = true;
  return true;
}

void PosixSerialLink::CheckHangUp() {
  pollfd watch{fd_, POLLIN, 0};
  if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) lost_ = true;
}

bool PosixSerialLink::RSread(std::uint8_t& b) {
  if (fd_ < 0 || lost_) return false;
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) != 0) {
    lastStatus_ = errno;
    NoteDeviceError(errno);
    return false;
  }
  if (queued <= 0) {
    CheckHangUp();
    return false;
  }
  std::uint8_t byte = 0;
  const ssize_t got = ::read(fd_, &byte, 1);
  if (got < 0) {
    lastStatus_ = errno;
    NoteDeviceError(errno);
    return false;
  }
  lastStatus_ = LineErrorsSinceLastRead();
  if (got != 1) return false;
  b = byte;
  return true;
}

std::int32_t PosixSerialLink::LineErrorsSinceLastRead() {
  if (!countersKnown_) return 0;
  LineCounters now;
  if (!ReadLineCounters(now)) return 0;
  std::int32_t errors = 0;
  if (now.Frame != counters_.Frame) errors |= kLineFramingError;
  if (now.Parity != counters_.Parity) errors |= kLineParityError;
  if (now.Overrun != counters_.Overrun || now.BufferOverrun != counters_.BufferOverrun)
    errors |= kLineOverrun;
  if (now.Break != counters_.Break) errors |= kLineBreak;
  counters_ = now;
  return errors;
}

void PosixSerialLink::RSadd(std::string_view bytes) {
  if (fd_ < 0) return;
  if (lost_) {
    txDropped_ += bytes.size();
    return;
  }
  for (char c : bytes) {
    if (txCount_ >= kTxQueueSize) RSflush();
    if (txCount_ >= kTxQueueSize) return;
    txBuffer_[txCount_] = static_cast<std::uint8_t>(c);
    ++txCount_;
  }
}

void PosixSerialLink::RSflush() {
  if (fd_ < 0 || txCount_ == 0) return;
  if (lost_) {
    txDropped_ += txCount_;
    txCount_ = 0;
    return;
  }
  WriteAll(txBuffer_.data(), txCount_);
  txCount_ = 0;
}

void PosixSerialLink::WriteAll(const std::uint8_t* data, std::size_t count) {
  const int stallMs = StallLimitMs(rate_);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd_, data + done, count - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      lastWriteError_ = errno;
      NoteDeviceError(errno);
      break;
    }
    // The driver's output buffer is full: sleep until it takes more.
    pollfd watch{fd_, POLLOUT, 0};
    const int ready = ::poll(&watch, 1, stallMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      lastWriteError_ = ready == 0 ? ETIMEDOUT : errno;
      break;
    }
    if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (watch.revents & POLLOUT) == 0) {
      lastWriteError_ = EIO;
      lost_ = true;
      break;
    }
  }
  txDropped_ += count - done;
}

void PosixSerialLink::RSwrite(std::string_view bytes) {
  RSadd(bytes);
  RSflush();
}

void PosixSerialLink::RSclear(std::uint16_t ms) {
  const std::uint32_t start = pump_.TickCount();
  std::uint8_t discarded = 0;
  for (;;) {
    const bool got = RSread(discarded);
    if (!got) pump_.ProcessMessages();
    const std::uint16_t elapsed = ElapsedTicks16(start, pump_.TickCount());
    if (elapsed >= ms) return;
    if (!got) WaitInput(static_cast<std::uint32_t>(ms - elapsed));
  }
}

void PosixSerialLink::WaitInput(std::uint32_t ms) { pump_.WaitReadable(lost_ ? -1 : fd_, ms); }

bool PosixSerialLink::RSgetCTS() {
  int bits = 0;
  return fd_ >= 0 && ReadModemStatus(bits) && (bits & TIOCM_CTS) != 0;
}

void PosixSerialLink::RSsetDTR() {
  if (fd_ >= 0) DriveLine(ModemLine::Dtr, true);
}

void PosixSerialLink::RSclrDTR() {
  if (fd_ >= 0) DriveLine(ModemLine::Dtr, false);
}

void PosixSerialLink::RSsetRTS() {
  if (fd_ >= 0) DriveLine(ModemLine::Rts, true);
}

void PosixSerialLink::RSclrRTS() {
  if (fd_ >= 0) DriveLine(ModemLine::Rts, false);
}

void PosixSerialLink::DriveLine(ModemLine line, bool raised) {
  if (fd_ < 0) return;
  int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
  ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bit);
}

bool PosixSerialLink::ReadModemStatus(int& bits) { return fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &bits) == 0; }

bool PosixSerialLink::ReadLineCounters(LineCounters& counters) {
  serial_icounter_struct totals{};
  if (fd_ < 0 || ::ioctl(fd_, TIOCGICOUNT, &totals) != 0) return false;
  counters.Frame = static_cast<std::uint32_t>(totals.frame);
  counters.Parity = static_cast<std::uint32_t>(totals.parity);
  counters.Overrun = static_cast<std::uint32_t>(totals.overrun);
  counters.Break = static_cast<std::uint32_t>(totals.brk);
  counters.BufferOverrun = static_cast<std::uint32_t>(totals.buf_overrun);
  return true;
}

}  // namespace quillon
