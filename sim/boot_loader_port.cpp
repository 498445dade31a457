// The port of a USB-serial device at a restart: the device's USB side restarts with it, so
// its serial port disappears, perhaps comes and goes a few times, and comes back as a new
// device (on another name when told to); the device powers on once its port is back and it
// has copied its firmware. Also the restarts the line itself causes: the reset text heard
// raw, and the updater closing the port of a device that then re-enumerates.
#include <string>

#include "devices/stage_types.h"
#include "sim/boot_loader.h"
#include "sim/boot_loader_common.h"

namespace quillon::sim {

std::uint32_t VanishMsOf(const DeviceSetup& setup) {
  if (setup.VanishMs) return *setup.VanishMs;
  return ReattachingUsbSerialType(setup.DeviceType) ? kUsbVanishMs : 0;
}

bool BootLoaderDevice::PortVanishes() const { return setup_.NeverReturn || VanishMsOf(setup_) > 0; }

void BootLoaderDevice::PortGone(DeviceEnd& line, std::uint64_t atUs, bool flap) {
  line.Disconnect();
  portPresent_ = false;
  ++stats_.PortGone;
  Note(atUs, "port gone");
  if (setup_.NeverReturn) {
    Note(atUs, "the port never comes back");
    return;
  }
  Action back;
  back.Kind = ActionKind::PortBack;
  Schedule(atUs + std::uint64_t{flap ? kFlapMs : VanishMsOf(setup_)} * kUsPerMs, back);
}

void BootLoaderDevice::PortBack(DeviceEnd& line, std::uint64_t atUs) {
  if (!line.ReconnectAs(setup_.ReturnAs)) {
    // Nothing more is planned: the device is gone for good.
    Anomaly(atUs, "port_not_back");
    return;
  }
  portPresent_ = true;
  ++stats_.PortBack;
  const std::string name = line.PortName();
  Note(atUs, name.empty() ? std::string("port back") : "port back as " + name);
  if (flapsLeft_ > 0) {
    --flapsLeft_;
    Action gone;
    gone.Kind = ActionKind::PortGone;
    gone.Token = 1;
    Schedule(atUs + std::uint64_t{kFlapMs} * kUsPerMs, gone);
    return;
  }
  // Back for good: the device copies its firmware, then powers on.
  portAway_ = false;
  Action on;
  on.Kind = ActionKind::PowerOn;
  on.Epoch = epoch_;
  on.Token = 1;
  Schedule(atUs + std::uint64_t{setup_.RestartSilentMs} * kUsPerMs, on);
}

bool BootLoaderDevice::ResetTextHeard(std::uint8_t b, std::uint64_t atUs) {
  const std::string& text = setup_.ResetText;
  if (text.empty()) return false;
  resetWindow_.push_back(static_cast<char>(b));
  if (resetWindow_.size() > text.size()) resetWindow_.erase(0, resetWindow_.size() - text.size());
  if (resetWindow_ != text) return false;
  resetWindow_.clear();
  ++stats_.Commands["reset text"];
  StartRestart(atUs, "reset text");
  return true;
}

void BootLoaderDevice::OnHostPort(DeviceEnd& line, bool open, std::uint64_t atUs) {
  RunDue(line, atUs);
  if (!open && phase_ == Phase::Application && appEntry_) appEntry_->OnPortClosed(*this, atUs);
}

void BootLoaderDevice::Restart(std::uint64_t atUs, std::string why) {
  Action restart;
  restart.Kind = ActionKind::Restart;
  restart.Epoch = epoch_;
  restart.Bytes = std::move(why);
  Schedule(atUs, restart);
}

}  // namespace quillon::sim
