// The wire receiver of the hex text devices (24, 86): the device's UART hands on only what
// arrives inside good text frames, to the application while it runs and to the boot loader's
// stuffed-frame reader after it. A frame with a wrong check, a lower-case or other stray
// character, or cut short is dropped whole, as the device's firmware drops it, and logged.
#include "sim/boot_loader.h"

namespace quillon::sim {

void BootLoaderDevice::TakeHexTextByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  const FrameEvent event = hexText_.Feed(b);
  if (event == FrameEvent::None) return;
  if (event != FrameEvent::Frame) {
    Anomaly(atUs, event == FrameEvent::BadCheck ? "bad_check" : "broken_frame", hexText_.Why());
    return;
  }
  // The first frame ends the boot loader's announcements.
  if (phase_ == Phase::Command) StopAnnouncing();
  const std::string bytes = hexText_.Payload();
  for (char c : bytes) {
    if (phase_ == Phase::Gone || phase_ == Phase::Off) return;
    TakeLineByte(line, static_cast<std::uint8_t>(c), atUs);
  }
}

}  // namespace quillon::sim
