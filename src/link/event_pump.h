// Time and the window's message pump, as the device link's waits see them. The program uses
// real time and the Qt event loop; tests can use a clock of their own.
#pragma once

#include <cstdint>

namespace quillon {

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Milliseconds since some start; wraps at 2^32.
  virtual std::uint32_t TickCount() = 0;
  // Processes pending window messages (Stop, timers, USB events get their turn here).
  virtual void ProcessMessages() = 0;
  // Blocks until fd has input, a window event arrives, or ms have passed; never spins.
  // fd < 0 waits for events or the time only.
  virtual void WaitReadable(int fd, std::uint32_t ms) = 0;
  // Ends the wait in progress now: what it waits for has come as a window event (a USB
  // device's report, say), which ends a wait only when its handler says so.
  virtual void Wake() {}
  // Sleeps ms milliseconds.
  virtual void Sleep(std::uint32_t ms) = 0;
  // A seed for a run's random choices (pauses, keys). Real time gives a different one each
  // run; a test clock gives one that repeats, so a seeded test run repeats byte for byte.
  virtual std::uint64_t RandomSeed() { return TickCount(); }
};

}  // namespace quillon
