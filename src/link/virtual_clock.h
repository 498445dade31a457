// A clock that only moves when the program waits: the time base of the test runs and of the
// in-process simulated devices. A wait of three minutes costs no real time; things that
// happen at a moment of their own (a byte arriving on a simulated wire, a device finishing
// its restart, a timer of the window) take place at that moment as the clock passes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "link/event_pump.h"

namespace quillon {

// Something with timed events of its own that the clock must not jump over.
class WakeSource {
 public:
  virtual ~WakeSource() = default;
  // The next moment (microseconds on the clock) something happens; nullopt = nothing pending.
  virtual std::optional<std::uint64_t> NextWakeUs() const = 0;
  // Lets everything due up to and including us happen.
  virtual void RunUntil(std::uint64_t us) = 0;
};

class VirtualClock final : public EventPump {
 public:
  std::uint64_t NowUs() const { return nowUs_; }
  // Milliseconds since the clock's start, wrapping at 2^32.
  std::uint32_t TickCount() override;
  // Runs the timers that are due, in the order they fall due.
  void ProcessMessages() override;
  // Moves time on until ms have passed or a timer falls due (as a window event would wake
  // the real loop). fd is not looked at: simulated links wait through WaitFor.
  void WaitReadable(int fd, std::uint32_t ms) override;
  // Moves time on by ms; timers wait for the next message pass.
  void Sleep(std::uint32_t ms) override;

  // Runs fn at the first message pass at least ms from now; with a period, again every
  // period ms after that (a window timer). Returns an id for Cancel.
  int After(std::uint32_t ms, std::function<void()> fn, std::uint32_t periodMs = 0);
  void Cancel(int id);

  // The earliest moment something is planned, a timer or a source's own event (it may be in
  // the past); nullopt when nothing is. A driver that moves the clock along with real time
  // sleeps until then.
  std::optional<std::uint64_t> NextEventUs() const;

  void AddSource(WakeSource& source);
  void RemoveSource(WakeSource& source);

  // Moves time to us, letting the sources act at their own moments on the way.
  void AdvanceTo(std::uint64_t us);
  void Advance(std::uint32_t ms);
  // Waits at most ms: ends as soon as ready() holds (checked at every source event) or a
  // timer falls due. ready may be empty.
  void WaitFor(std::uint32_t ms, const std::function<bool()>& ready);

  // How often the program let window messages through, and how often it waited.
  std::uint64_t MessagePasses() const { return messagePasses_; }
  std::uint64_t Waits() const { return waits_; }

 private:
  struct Timer {
    int Id;
    std::uint64_t DueUs;
    std::uint32_t PeriodMs;
    std::function<void()> Fn;
  };
  std::optional<std::uint64_t> NextSourceWake() const;
  // Earliest timer falling due after us.
  std::optional<std::uint64_t> NextTimerDueAfter(std::uint64_t us) const;

  std::uint64_t nowUs_ = 0;
  std::vector<Timer> timers_;
  std::vector<WakeSource*> sources_;
  int nextId_ = 1;
  std::uint64_t messagePasses_ = 0;
  std::uint64_t waits_ = 0;
};

}  // namespace quillon
