// The end of a serial boot loader's line inside a simulated USB device: the boot loader sends
// through it and runs its timed actions through it (it joins the clock as a wake source while
// it lives). Each USB link (the report stream, single reports, a network module or a checked
// module in front of the boot loader) derives from it and says what sending, dropping off the
// bus and coming back mean on that link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/simulated_hid.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"

namespace quillon::sim {

class BootLoaderLineEnd : public DeviceEnd, public WakeSource {
 public:
  BootLoaderLineEnd(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device);
  ~BootLoaderLineEnd() override;
  BootLoaderLineEnd(const BootLoaderLineEnd&) = delete;
  BootLoaderLineEnd& operator=(const BootLoaderLineEnd&) = delete;

  // The controller slot of the device (set once it is added).
  void SetSlot(std::size_t slot) { slot_ = slot; }

  // ---- DeviceEnd ----
  void SetDeviceLine(const LineSetting& line) override { line_ = line; }
  const LineSetting& DeviceLine() const override { return line_; }
  bool Connected() const override { return connected_; }
  std::string PortName() const override { return {}; }

  // ---- WakeSource ----
  std::optional<std::uint64_t> NextWakeUs() const override { return device_.NextWakeUs(); }
  void RunUntil(std::uint64_t us) override;

 protected:
  // Whole milliseconds from now until atUs (rounded up; 0 when it is due).
  std::uint32_t DelayMs(std::uint64_t atUs) const;

  VirtualClock& clock_;
  SimulatedHidController& hid_;
  WirePeer& device_;
  std::size_t slot_ = 0;
  LineSetting line_{};
  bool connected_ = true;
};

}  // namespace quillon::sim
