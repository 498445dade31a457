// A simulated boot loader of the serial kind behind the USB HID stream link: the program's
// stream reports are put together and their command bytes handed to the boot loader as if they
// came over its line; what the boot loader sends goes back as one stream reply per send. When
// the boot loader's device restarts and its port goes away, the HID device leaves the bus
// (DropDelayMs later, the time the device stays enumerated while its application hands over)
// and comes back as a new device when the port is back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/simulated_hid.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "sim/usb_line_end.h"
#include "sim/usb_devices.h"

namespace quillon::sim {

class HidBootLoaderAdapter final : public HidStreamPeer, public BootLoaderLineEnd {
 public:
  // device runs its own timed actions through this adapter, which joins the clock as a
  // wake source until it is destroyed.
  HidBootLoaderAdapter(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device);
  HidBootLoaderAdapter(const HidBootLoaderAdapter&) = delete;
  HidBootLoaderAdapter& operator=(const HidBootLoaderAdapter&) = delete;

  std::uint32_t DropDelayMs = 0;

  // ---- DeviceEnd ----
  void DeviceSend(std::string_view bytes, std::uint64_t atUs) override;
  void Disconnect() override;
  bool ReconnectAs(const std::string& name) override;

 protected:
  void OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) override;

 private:

};

}  // namespace quillon::sim
