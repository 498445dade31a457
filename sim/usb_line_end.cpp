/*
 * Base for each USB boot loader link: it joins the clock as a wake source from construction to
 * destruction, runs the boot loader's due wakes, and turns absolute send times into millisecond
 * delays for the HID controller.
 */
#include "sim/usb_line_end.h"

namespace quillon::sim {

BootLoaderLineEnd::BootLoaderLineEnd(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device)
    : clock_(clock), hid_(hid), device_(device) {
  clock_.AddSource(*this);
}

BootLoaderLineEnd::~BootLoaderLineEnd() { clock_.RemoveSource(*this); }

std::uint32_t BootLoaderLineEnd::DelayMs(std::uint64_t atUs) const {
  const std::uint64_t now = clock_.NowUs();
  // Example: atUs 1500 µs ahead gives (1500 + 999) / 1000 = 2 ms.
  return atUs <= now ? 0 : static_cast<std::uint32_t>((atUs - now + 999) / 1000);
}

void BootLoaderLineEnd::RunUntil(std::uint64_t us) {
  // Asks again after each wake, since running one may schedule another that is also due.
  for (std::optional<std::uint64_t> wake = device_.NextWakeUs(); wake && *wake <= us; wake = device_.NextWakeUs())
    device_.OnWake(*this, *wake);
}

}  // namespace quillon::sim
