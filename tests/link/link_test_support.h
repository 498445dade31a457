// Fixtures for the serial link tests: a pseudo-terminal pair standing in for a serial port
// and its device, a scratch folder, an environment variable set for one test, and an event
// pump that runs on a virtual clock.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "link/event_pump.h"

namespace quillon::link_test {

// Longest a fixture waits for bytes to travel through the pseudo-terminal before it gives up.
inline constexpr int kTransferPatienceMs = 5000;


// Sets (or with nullopt unsets) an environment variable for the lifetime of the object.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~EnvOverride() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A pseudo-terminal pair: the slave is the "serial port" the link opens by its path, the
// master plays the device. The fixture keeps a slave descriptor of its own, so the settings
// can be read back and the terminal outlives the link's close.
class PtyPair {
 public:
  PtyPair() {
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    slavePath_ = name;
  }
  ~PtyPair() {
    CloseMaster();
    CloseSlave();
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int Master() const { return master_; }
  int Slave() const { return slave_; }
  const std::string& SlavePath() const { return slavePath_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void CloseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  // The device sends bytes to the port.
  void Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (put <= 0) throw std::runtime_error("write to the pseudo-terminal failed");
      done += static_cast<std::size_t>(put);
    }
  }

  // Bytes the port has received and not yet read; the kernel passes them on asynchronously.
  int Queued() const {
    int queued = 0;
    ::ioctl(slave_, FIONREAD, &queued);
    return queued;
  }
  bool WaitQueued(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferPatienceMs);
    while (Queued() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd watch{slave_, POLLIN, 0};
      ::poll(&watch, 1, 10);
    }
    return true;
  }

  // What the device has received: exactly count bytes, or fewer when they do not come.
  std::string Receive(std::size_t count) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferPatienceMs);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd watch{master_, POLLIN, 0};
      if (::poll(&watch, 1, 10) <= 0) continue;
      char buffer[4096];
      const std::size_t want = std::min(sizeof buffer, count - got.size());
      const ssize_t n = ::read(master_, buffer, want);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// An EventPump on a virtual clock: nothing really waits. Each wait moves the clock on by
// the time asked for, or by WaitStep when that is smaller and not 0.
class VirtualClockPump final : public EventPump {
 public:
  struct Wait {
    int Fd;
    std::uint32_t Ms;
  };

  std::uint32_t Now = 0;
  std::uint32_t WaitStep = 0;
  int Messages = 0;
  std::vector<Wait> Waits;
  std::vector<std::string> Calls;  // "P" per message pass, "S<ms>" per sleep, "W<ms>" per wait

  std::uint32_t TickCount() override { return Now; }
  void ProcessMessages() override {
    ++Messages;
    Calls.push_back("P");
  }
  void WaitReadable(int fd, std::uint32_t ms) override {
    Waits.push_back({fd, ms});
    Calls.push_back("W" + std::to_string(ms));
    IncLong(Now, WaitStep != 0 && WaitStep < ms ? WaitStep : ms);
  }
  void Sleep(std::uint32_t ms) override {
    Calls.push_back("S" + std::to_string(ms));
    IncLong(Now, ms);
  }
};

}  // namespace quillon::link_test
