// The main window: version label, status board, the Program, Stop and Info tool images,
// the option check boxes, the USB device list, the status bar and the keep-alive timer.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/context.h"
#include "link/hid_controller.h"
#include "protocol/hid_device_list.h"
#include "protocol/keep_alive.h"
#include "run/run_window.h"

namespace quillon {

class StatusBoardWidget;
class TToolImage;

class TispFORM final : public QWidget, public FirmwareView, public RunWindow {
  Q_OBJECT

 public:
  // versionText: the program's version text for the caption ("QUILLON v" + it).
  TispFORM(Context& ctx, const QString& versionText, QWidget* parent = nullptr);
  ~TispFORM() override;

  // Controls, by their names.
  StatusBoardWidget* Info1 = nullptr;
  QLabel* Lver = nullptr;
  TToolImage* Iprogram = nullptr;
  TToolImage* Istop = nullptr;
  TToolImage* Iinfo = nullptr;
  QCheckBox* CBman = nullptr;
  QCheckBox* CBdonotscan = nullptr;
  QListWidget* LBhiddevs = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QTimer* ispTimer = nullptr;

  // Busy look: only Stop stays available, or nothing at all when everything is true.
  void AllDisable(bool everything) override;
  // Idle look.
  void AllEnable() override;

  // RunWindow
  bool ChoosePort() override { return portChooser_ ? portChooser_() : false; }
  void ClearExtraPort() override {
    if (extraPortClearer_) extraPortClearer_();
  }
  void OfferExtraPort(const std::string& entry) override {
    if (extraPortOfferer_) extraPortOfferer_(entry);
  }
  void ShowStatusPanel(const std::string& text) override;
  void HideInfoImage() override;
  void WidenForFileServer() override;
  void RestoreAfterFileServer() override;
  bool ManualFirmwareSelect() const override;
  std::optional<std::uint8_t> ChooseCardAddress(std::uint8_t remembered) override {
    return cardAddressChooser_ ? cardAddressChooser_(remembered) : std::nullopt;
  }
  HidDeviceList* UsbDeviceList() override { return hidDevices_.get(); }
  // Shown: above the status board, one line per entry (growing upwards from its own top by
  // kUsbListLine pixels per entry beyond two, but staying kUsbListBoardGap pixels below the
  // board's top edge), nothing selected, enabled and with the focus. Hidden: also disabled.
  void ShowUsbDeviceList(bool shown) override;

  // The USB HID controller of the window's device list; the window owns both from now on.
  // A window without one has no device list (and no USB device can be reached).
  void SetHidController(std::unique_ptr<HidController> controller);
  // HIDChange: the device list is rebuilt from the controller's devices (while the loaded
  // type uses the USB link) and LBhiddevs and the status bar's second panel show it.
  void HIDChange();
  // LBhiddevsDblClick, and Enter in LBhiddevs: the highlighted entry is selected.
  void LBhiddevsSelect();

  void IprogramClick();
  // A programming run is in progress (between the Program action and the run's end).
  bool RunInProgress() const { return runInProgress_; }
  // Called after every run, once the window is idle again.
  void SetRunEndedHandler(std::function<void()> handler) { runEnded_ = std::move(handler); }
  void IstopClick();
  void IinfoClick();

  // The link the keep-alive timer sends through; none until a run opens one.
  void SetKeepAliveLink(KeepAliveLink* link) { keepAliveLink_ = link; }
  // Shows the firmware information window (Info action).
  void SetInfoHandler(std::function<void()> handler) { infoHandler_ = std::move(handler); }
  // Lets the operator choose the port of a run; true when one was chosen.
  void SetPortChooser(std::function<bool()> chooser) { portChooser_ = std::move(chooser); }
  // Empties the port dialog's extra list entry.
  void SetExtraPortClearer(std::function<void()> clearer) { extraPortClearer_ = std::move(clearer); }
  // Sets the port dialog's extra list entry.
  void SetExtraPortOfferer(std::function<void(const std::string&)> offerer) { extraPortOfferer_ = std::move(offerer); }
  // Checks "none" in the port dialog, so that its next showing waits for a new choice.
  void SetPortChoiceClearer(std::function<void()> clearer) { portChoiceClearer_ = std::move(clearer); }
  // The "Choose card address" dialog.
  void SetCardAddressChooser(std::function<std::optional<std::uint8_t>(std::uint8_t)> chooser) {
    cardAddressChooser_ = std::move(chooser);
  }

  // FirmwareView
  void ShowVersionLabel(const std::string& text) override;
  void ShowInfoImage() override;

  const QString& Caption() const { return caption_; }
  // Whether the window takes input: AllDisable(true) stops it, AllEnable restores it. The
  // dialogs, which are windows of their own, keep working meanwhile.
  void SetTakesInput(bool takesInput);
  bool TakesInput() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ispTimerTimer();
  void ProcessMessages();
  // LBhiddevs and the second status panel from the device list's entries.
  void ShowUsbDeviceEntries();
  void PlaceUsbDeviceList();
  // A loaded device type other than the one listed for rebuilds the list.
  void FollowDeviceType();

  Context& ctx_;
  bool runInProgress_ = false;
  std::function<void()> runEnded_;
  // Sizes and places from before the window was widened for the file server.
  struct SavedLayout {
    QRect Form;  // frame position and client size
    QRect Client, Info, Version, Bar;
    int Panel = 0;
  };
  std::optional<SavedLayout> beforeWidening_;
  QString caption_;
  QWidget* client_ = nullptr;  // holds every control
  KeepAliveLink* keepAliveLink_ = nullptr;
  std::function<void()> infoHandler_;
  std::function<bool()> portChooser_;
  std::function<void()> extraPortClearer_;
  std::function<void(const std::string&)> extraPortOfferer_;
  std::function<void()> portChoiceClearer_;
  std::function<std::optional<std::uint8_t>(std::uint8_t)> cardAddressChooser_;
  // The controller outlives the list, which holds its handles.
  std::unique_ptr<HidController> hidController_;
  std::unique_ptr<HidDeviceList> hidDevices_;
  std::optional<std::pair<std::uint16_t, bool>> listedFor_;  // device type, USB link current
};

}  // namespace quillon
