// The platform's HID device controller: which HID devices are present, their plug events, and
// the input reports of the devices whose data event is bound. Every event is delivered on the
// GUI thread, inside the window's message pump (EventPump::ProcessMessages or a wait of
// EventPump::WaitReadable); nothing of the program's state is touched from another thread.
// The program uses the hidraw backend (hidapi, libudev); tests use an in-process controller on
// the virtual clock.
//
// Texts cross this seam as the program's byte strings, in its code page (core/code_page.h):
// the device strings of HidDeviceHandle, the texts of Bind and DataError and the system's
// messages. A controller whose system speaks in characters converts them itself, each
// character the code page cannot hold becoming '?', so that the device list, the captions and
// the status bar show them as every other byte string.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/hid_device.h"

namespace quillon {

struct HidControllerEvents {
  // The set of present devices changed (after Arrival or Removal); the device list is rebuilt.
  std::function<void()> Change;
  // A device arrived. Its handle is also in Devices() from now on.
  std::function<void(HidDeviceHandle&)> Arrival;
  // A device went away. Its handle stays valid until this event has returned, and is then
  // gone: nothing may keep it.
  std::function<void(HidDeviceHandle&)> Removal;
  // One input report of a bound device: report ID, then the report's data without the ID.
  std::function<void(HidDeviceHandle&, std::uint8_t, std::span<const std::uint8_t>)> Data;
  // A bound device's reads failed (it is usually going away); the program ignores it.
  std::function<void(HidDeviceHandle&, const std::string&)> DataError;
};

class HidController {
 public:
  virtual ~HidController() = default;
  // Where the events go; set once, before the first message pass.
  virtual void SetEvents(HidControllerEvents events) = 0;
  // The devices present now, in the order the system lists them. A handle is valid until the
  // Removal event for it has returned.
  virtual std::vector<HidDeviceHandle*> Devices() = 0;
  // Starts the device's read thread: from now on its input reports arrive as Data events. An
  // empty text on success, else what went wrong and what the user can do about it (a device
  // the user may not open names the missing access rule).
  virtual std::string Bind(HidDeviceHandle& device) = 0;
  // Stops delivering the device's input reports; reports already on their way are dropped.
  virtual void Unbind(HidDeviceHandle& device) = 0;
};

}  // namespace quillon
