// Real time for the updater's port in the tests of the simulator behind a pseudo-terminal,
// without a window system.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "link/event_pump.h"

namespace quillon::test {

class RealTimePump final : public EventPump {
 public:
  std::uint32_t TickCount() override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()) & 0xFFFFFFFFu);
  }
  void ProcessMessages() override {}
  void WaitReadable(int fd, std::uint32_t ms) override {
    pollfd watch{fd, POLLIN, 0};
    ::poll(&watch, fd >= 0 ? 1 : 0, static_cast<int>(std::min<std::uint32_t>(ms, 60000)));
  }
  void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace quillon::test
