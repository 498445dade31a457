// The USB device list of the main window (LBhiddevs) and the window's HID handlers, without
// the widgets: HIDChange rebuilds the list from the controller's devices, a selection binds
// the picked device's data event, an arrival re-binds the device a run waits for, a removal of
// the selected device stops the run, and the data event feeds HidData. The window shows the
// entries and calls these; tests drive them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"
#include "link/hid_controller.h"

namespace quillon {

class HidDeviceList {
 public:
  struct Entry {
    HidDeviceHandle* Device;
    std::string Caption;  // DeviceName(device)
  };

  // Connects to the controller: its events come to the handlers below. The controller and
  // ctx outlive the list.
  HidDeviceList(Context& ctx, HidController& controller);
  HidDeviceList(const HidDeviceList&) = delete;
  HidDeviceList& operator=(const HidDeviceList&) = delete;

  // HIDChange: only while the HID link is current, the list is emptied and refilled with the
  // accepted devices (both input-buffer counts 128). Called on every device change and when
  // the loaded device type changes.
  void Rebuild();
  const std::vector<Entry>& Entries() const { return entries_; }
  // The status bar's second panel while the HID link is current: " " + product + "  " +
  // serial number when exactly one device is listed, else " ".
  std::string StatusPanelText() const;

  // The operator picked entry index (double click or Enter): the previous device is unbound,
  // the picked one becomes HidDevice and its data event is bound. False when nothing was
  // selected (no HID link, no such entry). Picked() tells a waiting run.
  bool Select(std::size_t index);
  bool Picked() const { return picked_; }
  void ClearPicked() { picked_ = false; }
  // Releases HidDevice (unbinds it); the list keeps its entries.
  void Release();
  // The text Bind reported for the last device that could not be opened; empty when it opened.
  const std::string& OpenError() const { return openError_; }

  // Handlers of the controller's events.
  void OnArrival(HidDeviceHandle& device);
  void OnRemoval(HidDeviceHandle& device);
  void OnData(HidDeviceHandle& device, std::uint8_t reportId, std::span<const std::uint8_t> data);

  // A jig names the device it programs by its serial-number string: the list then takes only
  // that device. Empty (the default) = every accepted device.
  void SetOnlySerial(std::string serial) { onlySerial_ = std::move(serial); }

  // Told after every rebuild (the window refreshes its widgets).
  std::function<void()> Changed;

 private:
  void Bind(HidDeviceHandle& device);

  Context& ctx_;
  HidController& controller_;
  std::vector<Entry> entries_;
  HidDeviceHandle* bound_ = nullptr;
  bool picked_ = false;
  std::string openError_;
  std::string onlySerial_;
};

}  // namespace quillon
