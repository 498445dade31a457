// The program's EventPump: real time and the Qt event loop of the GUI thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/event_pump.h"

namespace quillon {

class QtEventPump final : public EventPump {
 public:
  QtEventPump();

  // Milliseconds since the pump was made, wrapping at 2^32.
  std::uint32_t TickCount() override;
  // QCoreApplication::processEvents(); nothing without an application object.
  void ProcessMessages() override;
  // Until fd has input or ms have passed, window events, timers and the like are processed
  // as they come. The thread sleeps in the event loop, which watches fd as well, so it
  // wakes only for events. Without an application object, and in a wait started from an
  // event handler inside another wait, it sleeps in poll() on fd instead, for at most
  // kWaitSliceMs at a time, with a pass of the event loop between the slices. A descriptor
  // that reports hang-up or an error without input is not watched further; the wait then
  // lasts its time.
  void WaitReadable(int fd, std::uint32_t ms) override;
  void Wake() override { woken_ = true; }
  // Sleeps without processing events.
  void Sleep(std::uint32_t ms) override;
  std::uint64_t RandomSeed() override;

  // Longest sleep between two passes of the event loop in a wait in slices.
  static constexpr std::uint32_t kWaitSliceMs = 5;

 private:
  void WaitInSlices(int fd, std::uint32_t ms);

  std::chrono::steady_clock::time_point start_;
  bool waiting_ = false;
  bool woken_ = false;
};

}  // namespace quillon
