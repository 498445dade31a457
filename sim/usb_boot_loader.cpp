/*
 * Bridges the HID stream link to a serial-style boot loader peer: each completed stream is fed to
 * the device byte by byte at the current clock time, its sends return as stream replies, and
 * disconnecting or reconnecting unplugs or returns the slot after DropDelayMs.
 */
#include "sim/usb_boot_loader.h"

namespace quillon::sim {

HidBootLoaderAdapter::HidBootLoaderAdapter(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device)
    : BootLoaderLineEnd(clock, hid, device) {}

void HidBootLoaderAdapter::DeviceSend(std::string_view bytes, std::uint64_t atUs) {
  if (!connected_ || bytes.empty()) return;
  Reply(hid_, slot_, bytes, DelayMs(atUs));
}

void HidBootLoaderAdapter::Disconnect() {
  connected_ = false;
  hid_.UnplugAfter(slot_, DropDelayMs);
}

bool HidBootLoaderAdapter::ReconnectAs(const std::string&) {
  connected_ = true;
  hid_.ReturnAfter(slot_, DropDelayMs);
  return true;
}

void HidBootLoaderAdapter::OnStream(SimulatedHidController&, std::size_t, const std::string& stream) {
  // While disconnected, incoming streams are dropped, not queued.
  if (!connected_) return;
  const std::uint64_t now = clock_.NowUs();
  for (const char c : stream) device_.OnByte(*this, static_cast<std::uint8_t>(c), now);
}

}  // namespace quillon::sim
