#include "sim/usb_check_device.h"

#include <string_view>

#include "devices/shared_device_data.h"
#include "sim/device_link.h"

namespace quillon::sim {
namespace {

constexpr char kFramePrefix = '\xE1';
constexpr std::string_view kModuleRestart = "\xF4";

}  // namespace

HidCheckDevice::HidCheckDevice(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device)
    : clock_(clock), hid_(hid), device_(device) {
  clock_.AddSource(*this);
}

HidCheckDevice::~HidCheckDevice() { clock_.RemoveSource(*this); }

std::uint32_t HidCheckDevice::DelayMs(std::uint64_t atUs) const {
  const std::uint64_t now = clock_.NowUs();
  return atUs <= now ? 0 : static_cast<std::uint32_t>((atUs - now + 999) / 1000);
}

void HidCheckDevice::OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) {
  if (NeverAnswers) return;
  if (stream == device_data::UsbCheckRequest()) {
    ++checks_;
    checked_ = true;
    return;
  }
  if (stream.empty() || stream[0] != kFramePrefix) {
    // The module's own restart request.
    if (stream == kModuleRestart) {
      ++moduleRestarts_;
      Reply(hid, slot, "+", AnswerDelayMs);
    }
    return;
  }
  std::string command;
  if (!DecodeStuffedFrame(std::string_view(stream).substr(1), command)) {
    ++badFrames_;
    return;
  }
  if (!checked_) {
    ++unchecked_;
    return;
  }
  commands_.push_back(command);
  if (!connected_) return;
  const std::uint64_t now = clock_.NowUs();
  for (const char c : command) device_.OnByte(*this, static_cast<std::uint8_t>(c), now);
}

void HidCheckDevice::DeviceSend(std::string_view bytes, std::uint64_t atUs) {
  if (!connected_ || bytes.empty() || NeverAnswers) return;
  Reply(hid_, slot_, bytes, DelayMs(atUs));
}

void HidCheckDevice::RunUntil(std::uint64_t us) {
  for (std::optional<std::uint64_t> wake = device_.NextWakeUs(); wake && *wake <= us; wake = device_.NextWakeUs())
    device_.OnWake(*this, *wake);
}

}  // namespace quillon::sim
