// Runs a simulated device on a pseudo-terminal line in real time.
//
// The clock is the microseconds since the driver was made (steady clock). The loop sleeps
// in ppoll on the master, a wake-up pipe and an optional stop descriptor, with a time-out
// up to the line's next event (a byte to hand to the device, a byte to write to the
// updater, the device's own wake-up); with nothing due it sleeps until something arrives,
// so a silent device costs next to no processor time. While the device has taken its port
// away (a USB-serial device that restarts) the loop waits on the wake-up pipe and the stop
// descriptor alone, up to the device's next wake-up.
#pragma once

#include <chrono>
#include <cstdint>

#include "link/simulated_wire.h"
#include "sim/pty_line.h"

namespace quillon::sim {

class RealTimeDriver {
 public:
  enum class End {
    StopRequested,  // RequestStop, or the stop descriptor turned readable
    Disconnected,   // the line was disconnected (by the device), and the device has nothing
                    // planned that could bring it back
    Failed,         // the terminal or the loop's own descriptors failed
  };

  RealTimeDriver(PtyLine& line, WirePeer& peer);
  ~RealTimeDriver();
  RealTimeDriver(const RealTimeDriver&) = delete;
  RealTimeDriver& operator=(const RealTimeDriver&) = delete;

  // The run also ends when fd turns readable (a signalfd, for instance); it is not read.
  void StopWhenReadable(int fd) { stopFd_ = fd; }
  // Ends the run (or the next one, when none is going on). Safe from any thread and from a
  // signal handler.
  void RequestStop();

  // Serves the device until one of the End reasons; a stop request is used up by it.
  End Run();

  // Microseconds since the driver was made.
  std::uint64_t NowUs() const;

 private:
  PtyLine& line_;
  WirePeer& peer_;
  std::chrono::steady_clock::time_point start_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int stopFd_ = -1;
};

// Text for an End reason ("stopped", "disconnected", "failed").
const char* EndText(RealTimeDriver::End end);

}  // namespace quillon::sim
