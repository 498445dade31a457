// Whole programming runs on the virtual clock: a bundle in memory, a window stand-in, a board
// that keeps every line, and (when a test wants one) a simulated device on the wire.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/status_board.h"
#include "firmware/firmware_set.h"
#include "firmware/loader.h"
#include "link/simulated_hid.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "run/run.h"
#include "sim/sim_device.h"
#include "support/test_support.h"

namespace quillon::run_test {

// Keeps the board as text: one entry per line, its result word behind " | ".
class RunBoard final : public StatusBoard {
 public:
  std::vector<std::string> Lines;
  std::vector<std::string> Statuses;  // every status shown, in order
  int Progress = 0;

  void Clear() override {
    Lines.clear();
    last_.clear();
  }
  void AddLine(std::string_view text) override {
    Lines.emplace_back(text);
    last_.clear();
  }
  void ReplaceLine(std::string_view text) override {
    if (Lines.empty()) Lines.emplace_back();
    Lines.back() = std::string{text};
    last_.clear();
  }
  void AppendLine(std::string_view text) override {
    if (Lines.empty()) Lines.emplace_back();
    Lines.back() += std::string{text};
    last_.clear();
  }
  void ShowStatus(std::string_view text, int, std::uint8_t) override {
    if (Lines.empty()) return;
    const std::size_t bar = Lines.back().find(" | ");
    if (bar != std::string::npos) Lines.back().resize(bar);
    Lines.back() += " | " + std::string{text};
    Statuses.emplace_back(text);
    last_ = std::string{text};
  }
  void ShowProgress(std::int32_t, std::int32_t, std::int32_t) override { ++Progress; }
  const std::string& LastStatus() const override { return last_; }

  bool Has(std::string_view line) const {
    for (const std::string& l : Lines) {
      if (l == line) return true;
    }
    return false;
  }
  std::string Text() const {
    std::string all;
    for (const std::string& l : Lines) all += l + "\n";
    return all;
  }

 private:
  std::string last_;
};

// The window as the run sees it.
class TestWindow final : public RunWindow {
 public:
  explicit TestWindow(Context& ctx) : ctx_(ctx) {}
  std::string Port = "COM1";
  bool ManualSelect = false;
  std::optional<std::uint8_t> Address = 255;
  int PortQuestions = 0;
  int Disables = 0;
  int Enables = 0;
  int AddressQuestions = 0;
  int Widenings = 0;
  int Restorations = 0;

  void WidenForFileServer() override { ++Widenings; }
  void RestoreAfterFileServer() override { ++Restorations; }
  void AllDisable(bool) override {
    ++Disables;
    ctx_.TimedOut = false;
    ctx_.StopRequested = false;
  }
  void AllEnable() override {
    ++Enables;
    ctx_.TimedOut = false;
    ctx_.StopRequested = false;
  }
  bool ChoosePort() override {
    ++PortQuestions;
    if (ctx_.SelectedPort.empty()) ctx_.SelectedPort = Port;
    // As the port dialog does: a chosen port makes the run use the COM port.
    if (!ctx_.SelectedPort.empty()) ctx_.LinkChoice = 1;
    return !ctx_.SelectedPort.empty();
  }
  void ClearExtraPort() override {}
  void ShowStatusPanel(const std::string&) override {}
  void HideInfoImage() override {}
  bool ManualFirmwareSelect() const override { return ManualSelect; }
  std::optional<std::uint8_t> ChooseCardAddress(std::uint8_t) override {
    ++AddressQuestions;
    return Address;
  }
  // The USB device list (none unless a test gives one), whether it is shown, how often it
  // was shown, and what the operator does when it appears.
  HidDeviceList* UsbList = nullptr;
  bool UsbListShown = false;
  int UsbListShows = 0;
  std::function<void()> OnUsbListShown;
  HidDeviceList* UsbDeviceList() override { return UsbList; }
  void ShowUsbDeviceList(bool shown) override {
    UsbListShown = shown;
    if (!shown) return;
    ++UsbListShows;
    if (OnUsbListShown) OnUsbListShown();
  }

 private:
  Context& ctx_;
};

// A run bench: the program side of a run with its firmware loaded from a bundle.
struct RunBench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  RunBoard Board;
  test::Harness H;
  Context& Ctx = H.Ctx;
  TestWindow Window{H.Ctx};
  std::unique_ptr<sim::SimDevice> Device;
  // USB devices, reached through the window's device list once UseUsb was called.
  SimulatedHidController Hid{Clock};
  std::unique_ptr<HidDeviceList> UsbList;

  explicit RunBench(const std::vector<pack::ContainerInput>& containers, std::vector<std::string> arguments = {}) {
    Ctx.Arguments = std::move(arguments);
    Ctx.Serial = &Wire;
    Ctx.Pump = &Clock;
    Ctx.Board = &Board;
    Ctx.LastTick = Clock.TickCount();
    H.Files.Executable = test::MakeBundle(containers);
    Load();
  }
  // Loads the firmware set and the first firmware as the program does at start.
  void Load() {
    ReadFiles(Ctx);
    Ctx.RunState.ChosenFirmware = 0;
    Ctx.ContainerIndex = 1;
    OpenFile(Ctx);
    H.Dialogs.Messages.clear();  // what loading said; tests look at what the run asks
  }
  ~RunBench() {
    Window.UsbList = nullptr;
    Wire.Attach(nullptr);
  }
  RunBench(const RunBench&) = delete;
  RunBench& operator=(const RunBench&) = delete;

  // Puts a simulated device on the wire.
  void Connect(const sim::DeviceSetup& setup) {
    std::string error;
    Device = sim::MakeSimDevice(setup, error);
    ASSERT_NE(Device, nullptr) << error;
    Wire.Attach(Device.get());
  }
  // The window gets its USB device list on the simulated HID controller.
  void UseUsb() {
    UsbList = std::make_unique<HidDeviceList>(Ctx, Hid);
    Window.UsbList = UsbList.get();
  }
  // The run as a jig starts it: "N AUTO" (or "N FULLAUTO").
  void Unattended(bool fullAuto) {
    Ctx.Unattended = true;
    Ctx.FullAuto = fullAuto;
  }
  void Click() { IprogramClick(Ctx, Window); }
  std::uint64_t NowMs() const { return Clock.NowUs() / 1000; }
};

// A USB device of the maker as the simulated controller lists it.
inline HidIdentity MakerDevice(std::uint16_t product, std::string productName = "DEVICE",
                               std::string serial = "0004711") {
  HidIdentity id;
  id.VendorId = settings::kMakerVendorId;
  id.ProductId = product;
  id.Product = std::move(productName);
  id.SerialNumber = std::move(serial);
  return id;
}

}  // namespace quillon::run_test
