// What a programming run needs of the main window: the busy and idle looks, the port dialog,
// the status bar, the manual firmware selection, and the widening while files are served. The window implements it; tests and the
// headless jig use their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "families/file_server/file_server.h"
#include "protocol/hid_device_list.h"

namespace quillon {

class RunWindow : public FileServerWindow {
 public:
  virtual ~RunWindow() = default;
  // The busy look; with everything the Stop action is locked as well. Clears TimedOut and
  // StopRequested.
  virtual void AllDisable(bool everything) = 0;
  // The idle look. Clears TimedOut and StopRequested.
  virtual void AllEnable() = 0;
  // The port dialog (skipped when a port is already selected); false when none was chosen.
  virtual bool ChoosePort() = 0;
  // The port dialog's extra list entry is emptied.
  virtual void ClearExtraPort() = 0;
  // The port dialog's list ends with this extra entry (a device reachable over USB as well);
  // choosing it selects the port of that name. Windows without the entry ignore it.
  virtual void OfferExtraPort(const std::string& entry) { (void)entry; }
  // The second panel of the status bar.
  virtual void ShowStatusPanel(const std::string& text) = 0;
  // Hides the Info tool image.
  virtual void HideInfoImage() = 0;
  // "&Manual firmware select" is checked.
  virtual bool ManualFirmwareSelect() const = 0;
  // The "Choose card address" dialog, preselecting "auto" when remembered is above 15:
  // the chosen address (255 = automatic), nullopt on Cancel.
  virtual std::optional<std::uint8_t> ChooseCardAddress(std::uint8_t remembered) = 0;
  // The USB device list (LBhiddevs); nullptr when the window has none, and then no USB device
  // can be reached.
  virtual HidDeviceList* UsbDeviceList() { return nullptr; }
  // Shows the list above the status board, sized to its entries, nothing selected, enabled
  // and with the focus; or hides and disables it.
  virtual void ShowUsbDeviceList(bool shown) { (void)shown; }
};

}  // namespace quillon
