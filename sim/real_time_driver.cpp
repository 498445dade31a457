#include "sim/real_time_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>

namespace quillon::sim {
namespace {

constexpr std::uint64_t kUsPerSecond = 1000000;

void DrainPipe(int fd) {
  char sink[64];
  while (::read(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace

RealTimeDriver::RealTimeDriver(PtyLine& line, WirePeer& peer)
    : line_(line), peer_(peer), start_(std::chrono::steady_clock::now()) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
  line_.Attach(&peer_);
}

RealTimeDriver::~RealTimeDriver() {
  line_.Attach(nullptr);
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void RealTimeDriver::RequestStop() {
  if (wakeWrite_ < 0) return;
  const char mark = 1;
  // A full pipe already holds a request.
  [[maybe_unused]] const ssize_t put = ::write(wakeWrite_, &mark, 1);
}

std::uint64_t RealTimeDriver::NowUs() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

RealTimeDriver::End RealTimeDriver::Run() {
  if (wakeRead_ < 0) return End::Failed;
  // Every byte on the line is a timed wake; the kernel's default slack of 50 us on timed waits
  // would make each exchange late by that much, and the wire would look slower than it is.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  for (;;) {
    if (line_.WantsHostBytes() && !line_.TakeHostBytes(NowUs())) return End::Failed;
    line_.RunUntil(NowUs());
    // A line that is away stays served while its device has something planned (its port
    // comes back); with nothing planned the device is gone for good.
    if (!line_.Connected() && !line_.NextWakeUs()) return End::Disconnected;

    pollfd watch[3] = {};
    nfds_t count = 0;
    watch[count++] = {wakeRead_, POLLIN, 0};
    const nfds_t masterAt = count;
    // Hang-up and errors of the master are reported also when its input is not wanted. While
    // the line is away there is no master: ppoll passes over a negative descriptor.
    watch[count++] = {line_.MasterFd(), static_cast<short>(line_.WantsHostBytes() ? POLLIN : 0), 0};
    if (stopFd_ >= 0) watch[count++] = {stopFd_, POLLIN, 0};

    timespec timeout{};
    timespec* until = nullptr;
    if (const std::optional<std::uint64_t> next = line_.NextWakeUs()) {
      const std::uint64_t now = NowUs();
      const std::uint64_t waitUs = *next > now ? *next - now : 0;
      const std::uint64_t seconds = waitUs / kUsPerSecond;
      timeout.tv_sec = seconds > static_cast<std::uint64_t>(std::numeric_limits<time_t>::max())
                           ? std::numeric_limits<time_t>::max()
                           : static_cast<time_t>(seconds);
      timeout.tv_nsec = static_cast<long>((waitUs % kUsPerSecond) * 1000);
      until = &timeout;
    }
    const int ready = ::ppoll(watch, count, until, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return End::Failed;
    }
    if (ready == 0) continue;
    if ((watch[0].revents & POLLIN) != 0) {
      DrainPipe(wakeRead_);
      return End::StopRequested;
    }
    if ((watch[0].revents & (POLLERR | POLLNVAL)) != 0) return End::Failed;
    if (stopFd_ >= 0 && watch[count - 1].revents != 0) return End::StopRequested;
    const short master = watch[masterAt].revents;
    // A master that reports trouble without input would wake the loop for ever.
    if ((master & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (master & POLLIN) == 0) return End::Failed;
  }
}

const char* EndText(RealTimeDriver::End end) {
  switch (end) {
    case RealTimeDriver::End::StopRequested:
      return "stopped";
    case RealTimeDriver::End::Disconnected:
      return "disconnected";
    case RealTimeDriver::End::Failed:
      return "failed";
  }
  return "failed";
}

}  // namespace quillon::sim
