#include "sim/pty_line.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "link/termios2_rate.h"

namespace quillon::sim {
namespace {

// Line times never wrap: a sum past the end of the clock stays at its end.
std::uint64_t AddUs(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// How long a device whose wake-up time did not move on waits before it is woken again.
constexpr std::uint64_t kStuckWakeRetryUs = 1000;

bool IsOdd(char parity) { return parity == 'O' || parity == 'o'; }

bool SetFlags(int fd, bool nonBlocking) {
  const int fdFlags = ::fcntl(fd, F_GETFD);
  if (fdFlags < 0 || ::fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) != 0) return false;
  if (!nonBlocking) return true;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Whether the terminal drops the parity-enable flag it is given (pseudo-terminals do).
bool HidesParity(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return true;
  termios probe = saved;
  probe.c_cflag |= PARENB;
  termios seen{};
  const bool kept = ::tcsetattr(fd, TCSANOW, &probe) == 0 && ::tcgetattr(fd, &seen) == 0 && (seen.c_cflag & PARENB) != 0;
  ::tcsetattr(fd, TCSANOW, &saved);
  return !kept;
}

// Whether path is a symbolic link whose target is exactly target.
bool LinksTo(const std::string& path, const std::string& target) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return false;
  const std::filesystem::path points = std::filesystem::read_symlink(path, ec);
  return !ec && points.string() == target;
}

// A new raw pseudo-terminal pair: the master non-blocking, both closed on exec. False with
// a message in error when none can be made.
bool OpenTerminal(int& master, int& slave, std::string& slavePath, std::string& error) {
  termios raw{};
  ::cfmakeraw(&raw);
  raw.c_cflag |= CREAD | CLOCAL;
  ::cfsetispeed(&raw, B115200);
  ::cfsetospeed(&raw, B115200);
  master = -1;
  slave = -1;
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  char name[256] = {};
  if (::ttyname_r(slave, name, sizeof name) != 0 || !SetFlags(master, true) || !SetFlags(slave, false)) {
    error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
    ::close(master);
    ::close(slave);
    master = -1;
    slave = -1;
    return false;
  }
  name[sizeof name - 1] = '\0';
  slavePath = name;
  return true;
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::Create(std::string& error) {
  int master = -1;
  int slave = -1;
  std::string slavePath;
  if (!OpenTerminal(master, slave, slavePath, error)) return nullptr;
  return std::unique_ptr<PtyLine>(new PtyLine(master, slave, std::move(slavePath)));
}

PtyLine::PtyLine(int master, int slave, std::string slavePath)
    : master_(master), slave_(slave), slavePath_(std::move(slavePath)), parityHidden_(HidesParity(slave)) {}

PtyLine::~PtyLine() {
  Unpublish();
  CloseTerminal();
}

bool PtyLine::Publish(const std::string& linkPath, std::string& error) {
  namespace fs = std::filesystem;
  if (!connected_) {
    error = "the terminal is closed";
    return false;
  }
  const fs::path path(linkPath);
  if (linkPath.empty() || !path.has_filename()) {
    error = "no link name in '" + linkPath + "'";
    return false;
  }
  std::error_code ec;
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) {
      error = "cannot create the folder " + folder.string() + ": " + ec.message();
      return false;
    }
  }
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    error = "cannot examine " + linkPath + ": " + ec.message();
    return false;
  }
  if (fs::exists(status) && !fs::is_symlink(status)) {
    error = linkPath + " exists and is not a symbolic link; it is left alone";
    return false;
  }
  // The new link is made beside the old one and renamed over it, so the updater sees
  // either the old port or the new one, never no port.
  const fs::path staging = fs::path(linkPath + ".new-" + std::to_string(::getpid()));
  fs::remove(staging, ec);
  fs::create_symlink(slavePath_, staging, ec);
  if (!ec) fs::rename(staging, path, ec);
  if (ec) {
    error = "cannot make the link " + linkPath + ": " + ec.message();
    std::error_code ignored;
    fs::remove(staging, ignored);
    return false;
  }
  if (!linkPath_.empty() && linkPath_ != linkPath) Unpublish();
  linkPath_ = linkPath;
  returnPath_ = linkPath;
  return true;
}

void PtyLine::Unpublish() {
  if (linkPath_.empty()) return;
  // Another simulator may have taken the name over since; its link stays.
  if (LinksTo(linkPath_, slavePath_)) {
    std::error_code ignored;
    std::filesystem::remove(linkPath_, ignored);
  }
  linkPath_.clear();
}

void PtyLine::CloseTerminal() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = -1;
  slave_ = -1;
}

void PtyLine::Disconnect() {
  if (!connected_) return;
  connected_ = false;
  toDevice_.clear();
  toHost_.clear();
  // Closing the master hangs the updater's descriptor up and removes the slave's path.
  CloseTerminal();
  Unpublish();
}

bool PtyLine::ReconnectAs(const std::string& name) {
  if (connected_) return true;
  std::string path = returnPath_;
  if (name.find('/') != std::string::npos) {
    path = name;
  } else if (!name.empty()) {
    path = (std::filesystem::path(returnPath_).parent_path() / name).string();
  }
  std::string slavePath;
  if (!OpenTerminal(master_, slave_, slavePath, lastError_)) return false;
  // A new terminal, as a new device node would be: the updater's descriptor on the old one
  // stays hung up, and only a fresh open of the link reaches this one.
  slavePath_ = std::move(slavePath);
  parityHidden_ = HidesParity(slave_);
  connected_ = true;
  if (path.empty() || Publish(path, lastError_)) return true;
  // A port that cannot be published cannot be found: it stays away.
  connected_ = false;
  CloseTerminal();
  return false;
}

std::string PtyLine::PortName() const {
  const std::string& path = linkPath_.empty() ? returnPath_ : linkPath_;
  return std::filesystem::path(path).filename().string();
}

PtyLine::SeenSetting PtyLine::ReadHostSetting() const {
  SeenSetting seen;
  if (slave_ < 0) return seen;
  LineRates rates;
  if (ReadLineRates(slave_, rates) && rates.Output > 0 &&
      rates.Output <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    seen.Line.Bps = static_cast<std::int32_t>(rates.Output);
  termios tio{};
  if (::tcgetattr(slave_, &tio) != 0) {
    seen.ParityHidden = true;
    return seen;
  }
  if ((tio.c_cflag & PARENB) != 0) {
    seen.Line.Parity = (tio.c_cflag & PARODD) != 0 ? 'O' : 'E';
  } else if ((tio.c_cflag & PARODD) != 0) {
    // Odd parity asked of a terminal that dropped the enable flag.
    seen.Line.Parity = 'O';
  } else {
    seen.Line.Parity = 'N';
    seen.ParityHidden = parityHidden_;
  }
  return seen;
}

LineSetting PtyLine::Resolved(const SeenSetting& host, const LineSetting& device) {
  LineSetting line = host.Line;
  if (line.Bps <= 0) line.Bps = device.Bps;
  // No parity or even parity: the device's, unless it listens for odd parity.
  if (host.ParityHidden) line.Parity = IsOdd(device.Parity) ? 'N' : device.Parity;
  return line;
}

LineSetting PtyLine::HostLine() const {
  if (!connected_) return {};
  return Resolved(ReadHostSetting(), deviceLine_);
}

bool PtyLine::TakeHostBytes(std::uint64_t nowUs) {
  if (!connected_) return false;
  std::uint8_t buffer[512];
  std::optional<SeenSetting> host;
  while (toDevice_.size() < kMaxLineBacklog) {
    const std::size_t room = std::min(sizeof buffer, kMaxLineBacklog - toDevice_.size());
    const ssize_t got = ::read(master_, buffer, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    // The updater set its port up before it wrote, so the setting read now is the one
    // these bytes went out at.
    if (!host) host = ReadHostSetting();
    const std::uint64_t byteUs = ByteTimeUs(Resolved(*host, deviceLine_));
    for (ssize_t i = 0; i < got; ++i) {
      const std::uint64_t start = std::max(nowUs, hostLineFreeUs_);
      hostLineFreeUs_ = AddUs(start, byteUs);
      toDevice_.push_back({hostLineFreeUs_, buffer[i], *host});
    }
  }
  return true;
}

void PtyLine::DeviceSend(std::string_view bytes, std::uint64_t atUs) {
  if (!connected_) return;
  const std::uint64_t byteUs = ByteTimeUs(deviceLine_);
  for (char c : bytes) {
    const std::uint64_t start = std::max(atUs, deviceLineFreeUs_);
    deviceLineFreeUs_ = AddUs(start, byteUs);
    toHost_.push_back({deviceLineFreeUs_, static_cast<std::uint8_t>(c), {deviceLine_, false}});
  }
}

std::optional<std::uint64_t> PtyLine::NextEventUs() const { return Next(false); }

std::optional<std::uint64_t> PtyLine::NextWakeUs() const { return Next(true); }

std::optional<std::uint64_t> PtyLine::Next(bool wholeBurst) const {
  // While the line is away its queues are empty; the device's own wake-ups still come.
  std::optional<std::uint64_t> next;
  auto earlier = [&next](std::uint64_t t) { next = next ? std::min(*next, t) : t; };
  if (!toDevice_.empty()) earlier(wholeBurst ? toDevice_.back().ArrivalUs : toDevice_.front().ArrivalUs);
  if (!toHost_.empty()) earlier(toHost_.front().ArrivalUs);
  if (peer_ != nullptr) {
    if (const auto wake = peer_->NextWakeUs()) earlier(std::max(*wake, peerWakeFloorUs_));
  }
  return next;
}

void PtyLine::RunUntil(std::uint64_t nowUs) {
  std::string output;
  std::optional<SeenSetting> host;
  // Bytes for the updater go out before the device is called again, so a device that
  // disconnects right after sending still gets them on the line.
  auto flush = [this, &output] {
    std::size_t done = 0;
    while (connected_ && done < output.size()) {
      const ssize_t put = ::write(master_, output.data() + done, output.size() - done);
      if (put < 0 && errno == EINTR) continue;
      // A full input buffer on the updater's side loses the rest, as an overrun would.
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    output.clear();
  };
  for (;;) {
    const std::optional<std::uint64_t> next = NextEventUs();
    if (!next || *next > nowUs) break;
    const std::uint64_t t = *next;
    if (!toHost_.empty() && toHost_.front().ArrivalUs == t) {
      const InFlight byte = toHost_.front();
      toHost_.pop_front();
      if (!host) host = ReadHostSetting();
      const LineSetting& sent = byte.SentAs.Line;
      output.push_back(static_cast<char>(ReceivedAs(byte.Byte, sent, Resolved(*host, sent))));
      continue;
    }
    flush();
    if (!toDevice_.empty() && toDevice_.front().ArrivalUs == t) {
      const InFlight byte = toDevice_.front();
      toDevice_.pop_front();
      if (peer_ != nullptr) {
        const LineSetting heard = deviceLine_;
        peer_->OnByte(*this, ReceivedAs(byte.Byte, Resolved(byte.SentAs, heard), heard), t);
      }
      continue;
    }
    if (peer_ == nullptr) break;
    peer_->OnWake(*this, t);
    const auto again = peer_->NextWakeUs();
    if (again && *again <= t) peerWakeFloorUs_ = AddUs(t, kStuckWakeRetryUs);
  }
  flush();
}

}  // namespace quillon::sim
