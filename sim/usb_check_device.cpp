/*
 * Plays a checked USB module in front of a serial boot loader: unframed streams are the module's
 * own requests, and framed streams are decoded and, once the check request has been heard, handed
 * byte by byte to the boot loader.
 */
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
    : BootLoaderLineEnd(clock, hid, device) {}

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
  // The E1 prefix is skipped before decoding; a frame that fails to decode is counted and dropped.
  if (!DecodeStuffedFrame(std::string_view(stream).substr(1), command)) {
    ++badFrames_;
    return;
  }
  if (!checked_) {
    ++unchecked_;
    return;
  }
  // Commands are recorded before the connection test, so Commands() also lists those sent while
  // the device behind the module restarts.
  commands_.push_back(command);
  if (!connected_) return;
  const std::uint64_t now = clock_.NowUs();
  for (const char c : command) device_.OnByte(*this, static_cast<std::uint8_t>(c), now);
}

void HidCheckDevice::DeviceSend(std::string_view bytes, std::uint64_t atUs) {
  if (!connected_ || bytes.empty() || NeverAnswers) return;
  Reply(hid_, slot_, bytes, DelayMs(atUs));
}

}  // namespace quillon::sim
