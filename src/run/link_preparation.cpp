// Link preparation and operator choices: how the device is reached, the port dialog's
// options, the firmware choice and load, the per-device random values, the restart mode and
// the card address. Nothing goes to the device yet.
#include <algorithm>
#include <vector>

#include "core/helpers.h"
#include "core/status_board.h"
#include "devices/bus_types.h"
#include "devices/stage_types.h"
#include "firmware/loader.h"
#include "link/event_pump.h"
#include "devices/firmware_types.h"
#include "devices/hid_types.h"
#include "devices/link_offers.h"
#include "protocol/hid_device_list.h"
#include "protocol/isp.h"
#include "run/stages.h"

namespace quillon {
namespace {

// The port list entry of a device that can be reached over USB as well.
constexpr std::string_view kUsbPortEntry = "&USB";

// The executable holds exactly one firmware set and nothing else.
bool HoldsOneWholeSet(const Context& ctx) {
  for (const std::span<const std::uint16_t> set : WholeFirmwareSets()) {
    if (set.size() != ctx.ContainerLines.size()) continue;
    bool all = true;
    for (const std::uint16_t t : set) all = all && ctx.PresentTypes.Get(t);
    if (all) return true;
  }
  return false;
}

// Types of the families whose firmwares are chosen by the device itself.
std::size_t FamilyMembersPresent(const Context& ctx) {
  std::size_t n = 0;
  for (std::uint32_t t = 0; t < PresentTypeFlags::kTypes; ++t) {
    const auto type = static_cast<std::uint16_t>(t);
    if (SelfChosenFirmwareType(type) && ctx.PresentTypes.Get(type)) ++n;
  }
  return n;
}

// The "Choose firmware" dialog; false when it was closed without a choice.
bool ChooseFirmware(Context& ctx, RunWindow& window) {
  ChoiceDialog dialog;
  dialog.Caption = "Choose firmware";
  dialog.Info = "File contains several firmwares. Please choose firmware to use.";
  dialog.OkCaption = "&Ok";
  dialog.CancelCaption = "Cance&l";
  for (std::size_t i = 0; i < ctx.ContainerLines.size(); ++i)
    dialog.Entries.push_back({ctx.ContainerLines[i], static_cast<std::uint16_t>(i + 1)});
  for (;;) {
    const ChoiceResult result = ctx.Dialogs->Choose(dialog);
    if (!result.Confirmed) return false;
    if (result.Value) {
      ctx.RunState.ChosenFirmware = *result.Value;
      break;
    }
  }
  window.HideInfoImage();
  ctx.SeveralFirmwares = false;
  return true;
}

// The device drops off the bus while it restarts: up to 12.5 s for the list to empty.
void WaitForUsbSelfDown(Context& ctx, const HidDeviceList& list) {
  BoardLine(ctx, "Waiting for USB self down");
  for (int i = 0; i < 250 && !list.Entries().empty(); ++i) {
    ctx.Pump->Sleep(50);
    ctx.Pump->ProcessMessages();
  }
  if (list.Entries().empty())
    BoardStatus(ctx, "ok", 0, 0);
  else
    BoardStatus(ctx, "error", 0, 9);
}

// Waits until exactly one device is listed or the operator picked one; false when the run
// ends instead (Stop, the repeat pass's device not back in time, or nobody to plug or pick a
// device in an unattended run).
bool WaitForUsbDevice(Context& ctx, RunWindow& window, HidDeviceList& list) {
  RunStateRecord& run = ctx.RunState;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const bool waitEnd = UsbEndOfProgrammingType(type) && run.SecondPass;
  const bool choosing = !list.Entries().empty();
  if (choosing) {
    BoardLine(ctx, "Select USB device");
    window.ShowUsbDeviceList(true);
  } else {
    BoardLine(ctx, waitEnd ? "Waiting for end of programming" : "Plug the USB cable");
  }
  run.EntryTimeout = 0;
  if (waitEnd) run.EntryTimeout = UsbEndOfProgrammingMs(type);
  // Nobody plugs a cable or picks a device in an unattended run: that wait is bounded.
  const bool bounded = run.EntryTimeout == 0 && BoundedWait(ctx, 0) != 0;
  ctx.Countdown = BoundedWait(ctx, run.EntryTimeout);
  list.ClearPicked();
  for (;;) {
    if (waitEnd)
      BoardProgress(ctx, static_cast<std::int32_t>(run.EntryTimeout - std::min(ctx.Countdown, run.EntryTimeout)),
                    static_cast<std::int32_t>(run.EntryTimeout));
    IspTick(ctx);
    if (list.Entries().size() == 1 || ctx.TimedOut || list.Picked() || (waitEnd && ctx.Countdown < 200)) break;
    IspIdle(ctx, kIdleSliceMs, false);
  }
  window.ShowUsbDeviceList(false);
  if (ctx.TimedOut || (waitEnd && ctx.Countdown < 200)) {
    if (bounded && !ctx.StopRequested) {
      BoardStatus(ctx, "timeout", 0, kAttrRed | kAttrBold);
      BoardLine(ctx, choosing ? "No USB device was selected" : "No USB device was plugged in");
      // The run reached no device: a jig reads that, not the 0 of a run that never ended.
      ctx.ExitCode = 3;
    }
    return false;
  }
  BoardStatus(ctx, "ok", 4, 0);
  return true;
}

// The USB path: the device the run programs is selected in the window's device list. False
// ends the run.
bool PrepareUsbLink(Context& ctx, RunWindow& window) {
  HidDeviceList* list = window.UsbDeviceList();
  if (list == nullptr) {
    BoardLine(ctx, "USB devices cannot be reached: this window has no USB device list");
    BoardStatus(ctx, "ERROR", 0, kAttrRed | kAttrBold);
    return false;
  }
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  list->Rebuild();
  if (list->Entries().size() == 1 && UsbSelfDisconnectType(type) && ctx.RunState.SecondPass)
    WaitForUsbSelfDown(ctx, *list);
  list->Release();
  if (list->Entries().size() != 1 && !WaitForUsbDevice(ctx, window, *list)) return false;
  // A device picked from several is selected already; a single one is selected here.
  if (!list->Picked() || ctx.HidDevice == nullptr) {
    if (list->Entries().size() != 1) return false;
    list->Select(0);
  }
  list->ClearPicked();
  if (!list->OpenError().empty()) {
    BoardLine(ctx, "USB device " + ctx.HidDeviceName + " cannot be opened: " + list->OpenError());
    BoardStatus(ctx, "ERROR", 0, kAttrRed | kAttrBold);
    list->Release();
    ctx.ExitCode = 3;
    return false;
  }
  window.ShowStatusPanel(list->StatusPanelText());
  return true;
}

}  // namespace

Flow PrepareLink(Context& ctx, RunWindow& window, RunLocals& locals) {
  RunStateRecord& run = ctx.RunState;
  std::uint16_t type = ctx.FirmwareImage.DeviceType;

  // 1-3. How the device is reached.
  bool usb = HidLinkActive(ctx);
  if (type == kKeypadBusType) {
    // The keypad bus adapter is reached over USB, or its bus over a COM port.
    window.OfferExtraPort(std::string(kUsbPortEntry));
    if (!window.ChoosePort()) return Flow::EndOfRun;
    usb = ctx.SelectedPort == kUsbPortEntry;
    ctx.LinkChoice = usb ? 0 : 2;
  }
  if (usb) {
    if (!PrepareUsbLink(ctx, window)) return Flow::EndOfRun;
  } else {
    if (type != kKeypadBusType && !window.ChoosePort()) return Flow::EndOfRun;
    window.ShowStatusPanel(" " + ctx.SelectedPort);
  }

  // 4. Options.
  if (!DirectConnectionOffered(type)) ctx.Options.DirectConnection = false;
  run.RestartMode = ctx.Options.Restart || run.RepeatAfterModuleUpdate;

  // 5. Firmware choice.
  bool offer = ctx.ContainerLines.size() > 1;
  const std::size_t members = FamilyMembersPresent(ctx);
  if (members != 0 && members != ctx.ContainerLines.size()) offer = false;
  if (HoldsOneWholeSet(ctx)) offer = false;
  if (offer && (window.ManualFirmwareSelect() || run.RestartMode) && !run.RepeatAfterModuleUpdate &&
      run.ChosenFirmware == 0) {
    if (!ChooseFirmware(ctx, window)) return Flow::EndOfRun;
  }
  if (run.ChosenFirmware != 0) ctx.ContainerIndex = run.ChosenFirmware;
  if (locals.Reload) {
    OpenFile(ctx);
    if (ctx.TerminateRequested || ctx.ContainerIndex == 0) return Flow::EndOfRun;
  }
  type = ctx.FirmwareImage.DeviceType;
  if (ctx.FirmwareImage.SourcePath.empty() || type == 0) {
    ctx.ExitCode = 1;
    if (ctx.FullAuto) RequestTermination(ctx);
    return Flow::EndOfRun;
  }

  // 6. Per-device values.
  run.QuitAfterRun = false;
  // Whether this pass wrote the device: a second pass that finds the new firmware in place
  // writes nothing, and its finishing must not report the first pass's write a second time.
  locals.WriteStarted = false;
  ctx.ScrambleSeed = ((ctx.Pump->TickCount() & 0xFFFFu) << 16) | RunRandom(ctx, 65535);
  if (RandomTagType(type)) {
    // A random tag in the image, written to the device with the rest of it.
    const auto r1 = static_cast<std::uint8_t>(RunRandom(ctx, 256));
    const auto r2 = static_cast<std::uint8_t>(28 + RunRandom(ctx, 228));
    std::uint8_t* bytes = ctx.FirmwareImage.Bytes.data();
    bytes[0x3FFC] = r1;
    bytes[0x3FFD] = r2;
    bytes[0x3FFE] = static_cast<std::uint8_t>(r1 ^ 0xFFu);
    bytes[0x3FFF] = static_cast<std::uint8_t>(r2 ^ 0xFFu);
  }
  if (ctx.FullAuto && JigRestartModeType(type))
    run.RestartMode = true;
  if (NoRestartOption(type, FramingType(ctx, ctx.Options))) run.RestartMode = true;

  // The panel reads expander files from this PC instead of being programmed.
  if (Meridan2ExpandersOffered(type) && ctx.Options.Meridan2Expanders) return ServeExpanderFiles(ctx, window);

  // 7. Card address.
  if (CardAddressType(type) && !run.SecondPass && !run.RestartMode) {
    const std::optional<std::uint8_t> address = window.ChooseCardAddress(run.RememberedAddress);
    if (!address) return Flow::EndOfRun;
    run.RememberedAddress = *address;
  }
  ctx.BusAddress = run.RememberedAddress;
  return Flow::Continue;
}

}  // namespace quillon
