// A simulated network device of the checked USB types (the devices entered with the short check
// request), seen from the device's side of the stream link.
//
// The device's USB module speaks the report stream. Two kinds of stream reach it:
//  - unframed streams, the module's own: the check request switches the module to hand framed
//    commands on to the device's boot loader (it answers nothing itself; the program drains the
//    line after it), and the single byte 0xF4 restarts the device, acknowledged with "+";
//  - framed streams: an E1 byte, then an unscrambled stuffed frame (00 00 00, the length byte
//    and the command, each 00 followed by 55, the two check bytes, 00 "i"). A frame whose check
//    fails is dropped. Once the module has been checked, the command inside goes to the boot
//    loader as if it came over its line; before that the boot loader does not hear it.
// Whatever the boot loader sends goes back as one stream reply (its count first). The module
// stays on the bus while the device behind it restarts.
//
// A device that never answers (NeverAnswers) takes every stream and says nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/simulated_hid.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "sim/usb_line_end.h"
#include "sim/usb_devices.h"

namespace quillon::sim {

class HidCheckDevice final : public HidStreamPeer, public BootLoaderLineEnd {
 public:
  // device runs its own timed actions through this adapter, which joins the clock as a wake
  // source until it is destroyed.
  HidCheckDevice(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device);
  HidCheckDevice(const HidCheckDevice&) = delete;
  HidCheckDevice& operator=(const HidCheckDevice&) = delete;

  void SetSlot(std::size_t slot) { slot_ = slot; }
  bool NeverAnswers = false;
  std::uint32_t AnswerDelayMs = 2;

  // Check requests heard, framed commands handed on, frames dropped for a bad check, frames
  // heard before any check, and restart requests of the module acknowledged.
  int Checks() const { return checks_; }
  const std::vector<std::string>& Commands() const { return commands_; }
  int BadFrames() const { return badFrames_; }
  int Unchecked() const { return unchecked_; }
  int ModuleRestarts() const { return moduleRestarts_; }

  // ---- DeviceEnd ----
  void DeviceSend(std::string_view bytes, std::uint64_t atUs) override;
  // The module keeps its place on the bus while the device behind it restarts.
  void Disconnect() override { connected_ = false; }
  bool ReconnectAs(const std::string&) override {
    connected_ = true;
    return true;
  }

 protected:
  void OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) override;

 private:

  bool checked_ = false;
  int checks_ = 0;
  int badFrames_ = 0;
  int unchecked_ = 0;
  int moduleRestarts_ = 0;
  std::vector<std::string> commands_;
};

}  // namespace quillon::sim
