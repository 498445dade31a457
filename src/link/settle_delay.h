// The short pause between port probes: lets the window repaint and gives a device driver
// time to finish closing a port before the next one is opened.
#pragma once

#include "link/event_pump.h"

namespace quillon {

// Three times (process pending window messages, sleep 8 ms), then one more message pass.
inline void SettleDelay(EventPump& pump) {
  for (int i = 0; i < 3; ++i) {
    pump.ProcessMessages();
    pump.Sleep(8);
  }
  pump.ProcessMessages();
}

}  // namespace quillon
