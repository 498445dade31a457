// USB HID devices held in memory on the virtual clock: the program's end is a HidController,
// the other end simulated devices (HidPeer). Devices are plugged and unplugged at moments of
// the clock, and their input reports reach the program at moments of their own; every event
// is delivered inside a message pass of the clock (VirtualClock::After), as the platform's
// controller delivers its events inside the window's message pump.
//
// A device is a slot: it is plugged in (with a handle of its own), leaves the bus, and may
// come back as a new device (a new handle, perhaps another product ID), as a device does
// when it restarts into its boot loader.
//
// The bus between them may be faulty (HidFaultPlan): reports lost, overtaken, doubled or
// corrupted, stray reports, a device pulled out in the middle of a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "link/hid_controller.h"
#include "link/virtual_clock.h"

namespace quillon {

// What a USB HID device says about itself; its strings as the program gets them, byte strings
// of its code page (see HidController).
struct HidIdentity {
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::string Product;
  std::string SerialNumber;
  std::string Manufacturer;
  std::uint16_t OutputReportLength = 64;  // report ID included
};

class SimulatedHidController;

// Faults of the bus between the program and the devices, drawn per report from a seeded
// generator: the same plan and the same traffic give the same faults.
struct HidFaultPlan {
  double DropInputRate = 0;      // an input report is lost
  double DropOutputRate = 0;     // an output report is lost (the write still succeeds)
  double ReorderInputRate = 0;   // an input report is held back and arrives after the next one
  double DuplicateRate = 0;      // a report (either way) arrives twice
  double CorruptRate = 0;        // a report (either way) arrives with one bit of one byte flipped
  double InjectRate = 0;         // before an input report, a stray one of a wrong size or ID
  int VanishAtWrite = -1;        // the device leaves the bus at this output report (0-based
                                 // count of all writes; -1 = never): the report is lost
  std::uint64_t Seed = 1;
};

// What the faults did.
struct HidFaultStats {
  int InputDropped = 0;
  int OutputDropped = 0;
  int Reordered = 0;
  int Duplicated = 0;
  int Corrupted = 0;
  int Injected = 0;
  int Writes = 0;                // output reports the program wrote
  bool Vanished = false;
};

// The device's side of a simulated HID device.
class HidPeer {
 public:
  virtual ~HidPeer() = default;
  // The program wrote an output report (report ID first) to the device in slot at atUs. The
  // device answers through the controller (SendInput, Unplug, Return), never by calling the
  // program directly.
  virtual void OnOutputReport(SimulatedHidController& hid, std::size_t slot, std::span<const std::uint8_t> report,
                              std::uint64_t atUs) = 0;
};

class SimulatedHidController final : public HidController {
 public:
  explicit SimulatedHidController(VirtualClock& clock);
  ~SimulatedHidController() override;
  SimulatedHidController(const SimulatedHidController&) = delete;
  SimulatedHidController& operator=(const SimulatedHidController&) = delete;

  VirtualClock& Clock() { return clock_; }

  // ---- the devices' side ----
  // A device that is plugged in from the start (no events). Returns its slot.
  std::size_t Add(const HidIdentity& identity, HidPeer* peer = nullptr);
  // A device that is plugged in ms from now (Arrival, then Change). Returns its slot.
  std::size_t PlugAfter(std::uint32_t ms, const HidIdentity& identity, HidPeer* peer = nullptr);
  // The device leaves the bus ms from now (Removal, then Change); nothing when it is not
  // plugged in then.
  void UnplugAfter(std::size_t slot, std::uint32_t ms);
  // The device comes back ms from now as a new device, with another product ID when one is
  // given; nothing when it is plugged in then.
  void ReturnAfter(std::size_t slot, std::uint32_t ms, std::optional<std::uint16_t> productId = std::nullopt);
  // An input report (report ID, then data without the ID) reaches the program ms from now,
  // when the device is plugged in and bound then; otherwise it is lost, as on a real bus.
  void SendInputAfter(std::size_t slot, std::uint32_t ms, std::uint8_t reportId, std::vector<std::uint8_t> data);
  // Writes to the device fail with this system error code (0 = writes succeed again).
  void FailWrites(std::size_t slot, int code);
  // Faults of the bus from now on (every slot); a default plan is a faultless bus.
  void SetFaults(const HidFaultPlan& plan);
  // The error a write to a device that was pulled out returns until its removal is told.
  static constexpr int kGoneError = 19;
  const HidFaultStats& FaultStats() const { return faultStats_; }

  // ---- observations ----
  bool Present(std::size_t slot) const;
  // The device's handle while it is plugged in; nullptr otherwise.
  HidDeviceHandle* Handle(std::size_t slot) const;
  bool Bound(std::size_t slot) const;
  const HidIdentity& Identity(std::size_t slot) const;
  // Every output report written to the device (report ID first), over all its returns.
  const std::vector<std::vector<std::uint8_t>>& Written(std::size_t slot) const;
  // The input-buffer count the program set on the current handle (0 = never set).
  int InputBuffers(std::size_t slot) const;
  // Every Bind and Unbind, as "bind <slot>" and "unbind <slot>", in order.
  const std::vector<std::string>& BindLog() const { return bindLog_; }

  // ---- HidController ----
  void SetEvents(HidControllerEvents events) override { events_ = std::move(events); }
  std::vector<HidDeviceHandle*> Devices() override;
  std::string Bind(HidDeviceHandle& device) override;
  void Unbind(HidDeviceHandle& device) override;
  // A Bind fails with this text (empty = Bind succeeds), for a device the user may not open.
  void SetBindError(std::string text) { bindError_ = std::move(text); }

 private:
  class Device;
  struct Slot {
    HidIdentity Identity;
    HidPeer* Peer = nullptr;
    std::unique_ptr<Device> Current;  // plugged in while set
    int WriteError = 0;
    std::vector<std::vector<std::uint8_t>> Written;
  };
  void Plug(std::size_t slot);
  void Unplug(std::size_t slot);
  Slot* SlotOf(const HidDeviceHandle& device);
  int Write(Device& handle, std::span<const std::uint8_t> report);
  // Hands an input report to the program when its device is plugged in and bound.
  void Deliver(std::size_t slot, std::uint8_t reportId, const std::vector<std::uint8_t>& data);
  // An input report on its way to the program, through the bus's faults.
  void Arrive(std::size_t slot, std::uint8_t reportId, std::vector<std::uint8_t> data);
  void ReleaseHeld();
  bool Chance(double rate);
  void Corrupt(std::span<std::uint8_t> bytes);

  // An input report held back by a reordering, delivered after the next one (or soon).
  struct Held {
    std::size_t Slot;
    std::uint8_t ReportId;
    std::vector<std::uint8_t> Data;
  };

  VirtualClock& clock_;
  HidControllerEvents events_;
  std::vector<Slot> slots_;
  std::vector<int> timers_;
  std::vector<std::string> bindLog_;
  std::string bindError_;
  HidFaultPlan faults_;
  HidFaultStats faultStats_;
  std::mt19937_64 faultPick_{1};
  std::optional<Held> held_;
};

}  // namespace quillon
