// The waits the module-bus procedures are built from. Every one of them lets window
// messages through, sleeps instead of spinning, and ends as soon as TimedOut is set.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.h"

namespace quillon::bus {

// "Check stop": disarms the countdown and lets one tick through. True when the procedure
// must end (TimedOut is set).
bool StopChecked(Context& ctx);

// "Listen 80 ms": arms the countdown at 280 and ticks until it falls below 200, taking every
// reply byte the link delivers. Returns the bytes taken.
std::string ListenReplies(Context& ctx);

// Listens the same 80 ms to the port itself, below the frame decoder. True when any byte came.
bool ListenRaw(Context& ctx);

// Reads and discards serial input for ms milliseconds, in short slices so that a Stop ends
// it at once. Disarms the countdown first: a countdown left over from a listen must not run
// out in here.
void DiscardInput(Context& ctx, std::uint32_t ms);

// The limit on the procedure's open-ended repeats (requests that go on until a module gives
// a steady answer) in a program nobody can stop by hand: after kUnattendedWaitLimitMs they
// give up with TimedOut. No limit when an operator is there to press Stop.
class RepeatLimit {
 public:
  explicit RepeatLimit(Context& ctx);
  // True (with TimedOut set) once the limit has passed.
  bool Expired();

 private:
  Context& ctx_;
  std::uint32_t limit_;
  std::uint32_t started_;
};

}  // namespace quillon::bus
