// The keep-alive of the main window's 100 ms timer: a device in its boot loader that hears
// nothing for a while gets a "Y" so that it does not leave the boot loader.
#pragma once

#include <string_view>

#include "core/context.h"

namespace quillon {

// What the keep-alive needs of the device link.
class KeepAliveLink {
 public:
  virtual ~KeepAliveLink() = default;
  // Sends a command to the device (restarting the keep-alive count).
  virtual void Send(std::string_view command) = 0;
  // Keeps the link's time base running and consumes received bytes for that long.
  virtual void DrainReplies(unsigned milliseconds) = 0;
};

// One 100 ms timer tick. The run arms the keep-alive by making KeepAliveCounter non-zero;
// every command restarts the count from 1. At the limit (46 ticks; 601 for the
// second-generation panels 166 to 168) the countdown is disarmed, "Y" is sent, the count
// restarts (from 1; from 551 for those panels) and the reply is consumed for 80 ms.
void KeepAliveTick(Context& ctx, KeepAliveLink& link);

}  // namespace quillon
