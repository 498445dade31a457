#include "sim/usb_boot_loader.h"

namespace quillon::sim {

HidBootLoaderAdapter::HidBootLoaderAdapter(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device)
    : clock_(clock), hid_(hid), device_(device) {
  clock_.AddSource(*this);
}

HidBootLoaderAdapter::~HidBootLoaderAdapter() { clock_.RemoveSource(*this); }

std::uint32_t HidBootLoaderAdapter::DelayMs(std::uint64_t atUs) const {
  const std::uint64_t now = clock_.NowUs();
  return atUs <= now ? 0 : static_cast<std::uint32_t>((atUs - now + 999) / 1000);
}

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

void HidBootLoaderAdapter::RunUntil(std::uint64_t us) {
  for (std::optional<std::uint64_t> wake = device_.NextWakeUs(); wake && *wake <= us; wake = device_.NextWakeUs())
    device_.OnWake(*this, *wake);
}

void HidBootLoaderAdapter::OnStream(SimulatedHidController&, std::size_t, const std::string& stream) {
  if (!connected_) return;
  const std::uint64_t now = clock_.NowUs();
  for (const char c : stream) device_.OnByte(*this, static_cast<std::uint8_t>(c), now);
}

}  // namespace quillon::sim
