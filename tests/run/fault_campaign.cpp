#include "run/fault_campaign.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>

#include "core/settings.h"
#include "protocol/isp.h"
#include "run/run_test_support.h"
#include "sim/device_memory.h"
#include "devices/stage_types.h"
#include "sim/usb_boot_loader.h"
#include "sim/usb_network_module.h"

namespace quillon::campaign {
namespace {

using run_test::RunBench;

constexpr Target kTargets[] = {
    {81, 1, 4096, "1.05"},
    {88, 1, 8192, "1.05"},
    {81, 0, 0x8000, "1.06"},
    {210, 1, 4096, "1.05"},
    {208, 1, 4096, "1.05"},  // confirmed by a second pass after its restart
    // Entered from their applications: an entry string and word (1), the speed ladder (3), an
    // entry string and the key exchange (26), the enciphered handshake (146), a request and
    // the prompt (63), a GSM module (12), a tester (17), a request in a hex text frame (24).
    {1, 1, 4096, "1.05", true},
    {3, 1, 4096, "1.05", true},
    {26, 1, 4096, "1.05", true, false},  // says "rdy" after its copy and waits in its boot loader
    {146, 1, 4096, "1.05", true, false},
    {63, 1, 4096, "1.05", true},
    {12, 1, 4096, "1.05", true},
    {17, 1, 4096, "1.05", true},
    {24, 1, 4096, "1.05", true},
    // The common path: from the application, the unframed wake request, the pair wake in "VG"
    // frames and the key exchange (94); a jig runs 53 in restart mode, so its boot loader
    // starts at power-on and exchanges the key at 115200 bit/s.
    {94, 1, 4096, "1.05", true},
    {53, 1, 4096, "1.05"},
    // USB-serial devices: 43 re-enumerates once its boot loader is ready (its application
    // starts again after the restart); 116 restarts after its update and is confirmed by a
    // repeat pass once its port is back.
    {43, 1, 4096, "1.05", true},
    {116, 1, 4096, "1.05"},
};

// Devices on the HID stream link whose boot loader runs at the start, and a network module
// (131) whose boot loader runs at the start or whose application restarts into it on the "VG"
// request. After its update the module comes back on the bus as its application.
constexpr Target kUsbTargets[] = {
    {41, 1, 4096, "1.05"},
    {41, 1, 8192, "1.05"},
    {131, 1, 4096, "1.05"},
    {131, 1, 4096, "1.05", true},
};

constexpr const char* kFaultNames[kFaultKinds] = {
    "drop",           "corrupt",        "noise",          "silent",        "reset",
    "disconnect",     "slow-ack",       "gone-for-good",  "other-name",    "flapping",
    "usb-drop-in",    "usb-drop-out",   "usb-reorder",    "usb-duplicate", "usb-corrupt",
    "usb-stray",      "usb-pulled-out", "usb-gone-at-reattach"};

std::vector<std::uint8_t> Payload(const Target& t, const std::string& version, std::uint32_t seed) {
  sample::DescriptionLayout layout;
  layout.Format = 5;
  layout.Type = t.Type;
  layout.Version = version;
  layout.Date = "2024-01-15";
  layout.Language = 1;
  std::vector<std::uint8_t> payload = sample::MakePayload(t.Kind, t.Length, layout, seed);
  std::string error;
  if (!sim::SealImage(payload, t.Kind, error))
    throw CampaignError("seed " + std::to_string(seed) + ": cannot seal the type-" + std::to_string(t.Type) +
                        " image: " + error);
  return payload;
}

// A number 0..n - 1 from the campaign's generator.
std::uint32_t Below(std::mt19937& pick, std::uint32_t n) { return static_cast<std::uint32_t>(pick() % n); }

std::string Rate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", rate);
  return text;
}

struct DrawnFaults {
  sim::FaultPlan Plan;
  // How the port behaves at the device's restarts (the vanishing kinds).
  bool Vanish = false;
  bool NeverReturn = false;
  std::string ReturnAs;
  std::uint32_t Flaps = 0;
  FaultKind Kind = FaultKind::Drop;
  std::string Detail;
};

DrawnFaults Faults(std::mt19937& pick, std::uint64_t seed) {
  DrawnFaults f;
  sim::FaultPlan& plan = f.Plan;
  plan.Seed = seed;
  switch (Below(pick, static_cast<std::uint32_t>(kSerialFaultKinds))) {
    case 0:
      f.Kind = FaultKind::Drop;
      plan.DropRate = 0.002 + Below(pick, 10) * 0.001;
      f.Detail = "drop rate " + Rate(plan.DropRate);
      break;
    case 1:
      f.Kind = FaultKind::Corrupt;
      plan.CorruptRate = 0.002 + Below(pick, 10) * 0.001;
      f.Detail = "corrupt rate " + Rate(plan.CorruptRate);
      break;
    case 2:
      f.Kind = FaultKind::Noise;
      plan.NoiseRate = 0.05 + Below(pick, 5) * 0.05;
      f.Detail = "noise rate " + Rate(plan.NoiseRate);
      break;
    case 3:
      f.Kind = FaultKind::Silent;
      plan.SilentFromMs = 1000 + Below(pick, 15000);
      plan.SilentForMs = 500 + Below(pick, 8000);
      f.Detail = "silent from " + std::to_string(plan.SilentFromMs) + " ms for " + std::to_string(plan.SilentForMs) + " ms";
      break;
    case 4:
      f.Kind = FaultKind::Reset;
      plan.ResetAtWrite = static_cast<int>(Below(pick, 30));
      f.Detail = "reset at block write " + std::to_string(plan.ResetAtWrite);
      break;
    case 5:
      f.Kind = FaultKind::Disconnect;
      plan.DisconnectAtWrite = static_cast<int>(Below(pick, 30));
      f.Detail = "disconnect at block write " + std::to_string(plan.DisconnectAtWrite);
      break;
    case 6:
      f.Kind = FaultKind::SlowAck;
      plan.SlowAckMs = 200 + Below(pick, 1500);
      f.Detail = "acknowledgement " + std::to_string(plan.SlowAckMs) + " ms late";
      break;
    case 7:
      f.Kind = FaultKind::GoneForGood;
      f.Vanish = f.NeverReturn = true;
      f.Detail = "port gone for good at the restart";
      break;
    case 8:
      f.Kind = FaultKind::OtherName;
      f.Vanish = true;
      f.ReturnAs = "COM9";
      f.Detail = "port back as COM9";
      break;
    default:
      f.Kind = FaultKind::Flapping;
      f.Vanish = true;
      f.Flaps = 1 + Below(pick, 4);
      f.Detail = "port flaps " + std::to_string(f.Flaps) + " times before it settles";
      break;
  }
  return f;
}

// Whether the device's memory starts with the image: a kind-1 image over the whole 128-byte
// blocks of its length + 4 - 72 bytes, any other image whole.
bool HoldsImage(const std::vector<std::uint8_t>& memory, const std::vector<std::uint8_t>& file, std::uint8_t kind) {
  std::size_t compared = file.size();
  if (kind == 1) compared = (file.size() + 4 - 72) / 128 * 128;
  return memory.size() >= compared &&
         std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(compared), memory.begin());
}

// One fault of the HID bus, drawn for a run over USB. The rates are per report; a block write
// takes three output reports and its answer one input report.
struct DrawnUsbFaults {
  HidFaultPlan Plan;
  FaultKind Kind = FaultKind::UsbDropInput;
  std::string Detail;
  // After its restart the device stays away for good, or comes and goes this often first.
  bool NeverReturn = false;
  std::uint32_t Flaps = 0;
};

DrawnUsbFaults UsbFaults(std::mt19937& pick, std::uint64_t seed, const Target& target) {
  DrawnUsbFaults f;
  HidFaultPlan& plan = f.Plan;
  plan.Seed = seed;
  const auto rate = [&pick](double from, std::uint32_t steps, double step) { return from + Below(pick, steps) * step; };
  switch (Below(pick, static_cast<std::uint32_t>(kFaultKinds - kSerialFaultKinds))) {
    case 0:
      f.Kind = FaultKind::UsbDropInput;
      plan.DropInputRate = rate(0.01, 10, 0.005);
      f.Detail = "input reports lost at rate " + Rate(plan.DropInputRate);
      break;
    case 1:
      f.Kind = FaultKind::UsbDropOutput;
      plan.DropOutputRate = rate(0.005, 10, 0.003);
      f.Detail = "output reports lost at rate " + Rate(plan.DropOutputRate);
      break;
    case 2:
      f.Kind = FaultKind::UsbReorder;
      plan.ReorderInputRate = rate(0.02, 10, 0.01);
      f.Detail = "input reports overtaken at rate " + Rate(plan.ReorderInputRate);
      break;
    case 3:
      f.Kind = FaultKind::UsbDuplicate;
      plan.DuplicateRate = rate(0.01, 10, 0.005);
      f.Detail = "reports twice at rate " + Rate(plan.DuplicateRate);
      break;
    case 4:
      f.Kind = FaultKind::UsbCorrupt;
      plan.CorruptRate = rate(0.005, 10, 0.003);
      f.Detail = "reports corrupted at rate " + Rate(plan.CorruptRate);
      break;
    case 5:
      f.Kind = FaultKind::UsbStray;
      plan.InjectRate = rate(0.02, 10, 0.01);
      f.Detail = "stray reports of a wrong size or ID at rate " + Rate(plan.InjectRate);
      break;
    case 6:
      f.Kind = FaultKind::UsbPulledOut;
      // Any report of the run's writes: the identification's, or one of the three of each
      // 128-byte block.
      plan.VanishAtWrite = static_cast<int>(Below(pick, static_cast<std::uint32_t>(target.Length / 128 * 3 + 10)));
      f.Detail = "pulled out at output report " + std::to_string(plan.VanishAtWrite);
      break;
    default:
      f.Kind = FaultKind::UsbGoneAtReattach;
      f.Flaps = Below(pick, 4);
      f.NeverReturn = f.Flaps == 0;
      f.Detail = f.NeverReturn ? "gone for good at the restart"
                               : "comes and goes " + std::to_string(f.Flaps) + " times after the restart";
      break;
  }
  return f;
}

// Clicks and runs to the end or to the virtual-time limit, and notes how the run ended.
void Run(RunBench& bench, const std::vector<std::uint8_t>& file, const Target& target, Outcome& outcome) {
  bool hung = false;
  bench.Clock.After(kRunLimitMs, [&] {
    hung = true;
    IspStop(bench.Ctx);
  });
  bench.Click();
  outcome.ExitCode = bench.Ctx.ExitCode;
  outcome.Ended = !hung;
  outcome.VirtualMs = bench.NowMs();
  outcome.DeviceHoldsImage = HoldsImage(bench.Device->Memory(), file, target.Kind);
  outcome.Device = bench.Device->Stats();
  const std::vector<std::string>& lines = bench.Board.Lines;
  const std::size_t from = lines.size() > kBoardTailLines ? lines.size() - kBoardTailLines : 0;
  outcome.BoardTail.assign(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
}

}  // namespace

std::span<const Target> Targets() { return kTargets; }
std::span<const Target> UsbTargets() { return kUsbTargets; }

const char* FaultName(FaultKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kFaultKinds ? kFaultNames[i] : "?";
}

Outcome RunOnce(std::uint32_t seed) {
  if (seed > kMaxSeed) throw CampaignError("seed " + std::to_string(seed) + " is above " + std::to_string(kMaxSeed));
  Outcome outcome;
  outcome.Seed = seed;
  std::mt19937 pick(seed);
  outcome.TargetIndex = Below(pick, static_cast<std::uint32_t>(std::size(kTargets)));
  const Target& target = kTargets[outcome.TargetIndex];
  const std::vector<std::uint8_t> file = Payload(target, "2.07", seed);
  RunBench bench({{target.Kind, file}}, {"1", "FULLAUTO"});
  bench.Unattended(true);
  sim::DeviceSetup device;
  device.DeviceType = target.Type;
  device.IspVersion = target.IspVersion;
  device.Firmware = Payload(target, "2.01", seed + 1);
  device.ContainerKind = target.Kind;
  if (target.InApplication) {
    device.StartInApplication = true;
    if (target.ApplicationAfterRestart) device.BootWindowMs = 500;  // after its restart the application starts again
  }
  DrawnFaults faults = Faults(pick, seed);
  device.Faults = faults.Plan;
  if (faults.Vanish) {
    // Every restart takes the port away for a while (also of devices whose port stays by
    // default), then it comes back as drawn.
    device.VanishMs = 1000 + Below(pick, 4000);
    device.NeverReturn = faults.NeverReturn;
    device.ReturnAs = faults.ReturnAs;
    device.Flaps = faults.Flaps;
  }
  outcome.Fault = faults.Kind;
  outcome.FaultDetail = std::move(faults.Detail);
  // RunBench::Connect checks with a test assertion; the campaign also runs outside a test,
  // so it puts the device on the wire itself and says why when it cannot.
  std::string error;
  bench.Device = sim::MakeSimDevice(device, error);
  if (bench.Device == nullptr)
    throw CampaignError("seed " + std::to_string(seed) + ": the simulator has no type-" + std::to_string(target.Type) +
                        " device: " + error);
  bench.Wire.Attach(bench.Device.get());
  // The jig's operator answers the first retry questions with Yes.
  for (std::uint32_t i = Below(pick, 4); i > 0; --i) bench.H.Dialogs.Replies.push_back(BoxReply::Yes);
  Run(bench, file, target, outcome);
  return outcome;
}

Outcome RunUsbOnce(std::uint32_t seed) {
  if (seed > kMaxSeed) throw CampaignError("seed " + std::to_string(seed) + " is above " + std::to_string(kMaxSeed));
  Outcome outcome;
  outcome.Seed = seed;
  outcome.Usb = true;
  std::mt19937 pick(seed);
  outcome.TargetIndex = Below(pick, static_cast<std::uint32_t>(std::size(kUsbTargets)));
  const Target& target = kUsbTargets[outcome.TargetIndex];
  const std::vector<std::uint8_t> file = Payload(target, "2.07", seed);
  RunBench bench({{target.Kind, file}}, {"1", "FULLAUTO"});
  bench.Unattended(true);
  bench.UseUsb();
  sim::DeviceSetup device;
  device.DeviceType = target.Type;
  device.IspVersion = target.IspVersion;
  device.Firmware = Payload(target, "2.01", seed + 1);
  device.ContainerKind = target.Kind;
  // At its restart after the update the device leaves the bus for a while.
  device.VanishMs = 1000 + Below(pick, 4000);
  DrawnUsbFaults faults = UsbFaults(pick, seed, target);
  device.NeverReturn = faults.NeverReturn;
  device.Flaps = faults.Flaps;
  outcome.Fault = faults.Kind;
  outcome.FaultDetail = std::move(faults.Detail);
  std::string error;
  bench.Device = sim::MakeSimDevice(device, error);
  if (bench.Device == nullptr)
    throw CampaignError("seed " + std::to_string(seed) + ": the simulator has no type-" + std::to_string(target.Type) +
                        " device: " + error);
  // The new firmware starts and hands over before the device drops off the bus.
  const std::uint32_t handOverMs = 1000 + Below(pick, 4000);
  HidIdentity identity;
  identity.VendorId = settings::kMakerVendorId;
  identity.ProductId = target.Type;
  identity.Product = "DEVICE";
  identity.SerialNumber = std::to_string(1000000 + seed % 9000000);
  // A network module plays its application and its own update around the boot loader; the
  // other devices put the boot loader straight behind the stream link.
  std::optional<sim::HidBootLoaderAdapter> adapter;
  std::optional<sim::UsbNetworkModule> module;
  if (UsbNetworkModuleType(target.Type)) {
    sim::NetworkModuleSetup setup;
    setup.InApplication = target.InApplication;
    setup.HandOverMs = handOverMs;
    if (Below(pick, 2) == 1) setup.OwnParts = {"ETH"};
    module.emplace(bench.Clock, bench.Hid, *bench.Device, setup);
    module->SetSlot(bench.Hid.Add(identity, &*module));
  } else {
    adapter.emplace(bench.Clock, bench.Hid, *bench.Device);
    adapter->DropDelayMs = handOverMs;
    adapter->SetSlot(bench.Hid.Add(identity, &*adapter));
  }
  bench.Hid.SetFaults(faults.Plan);
  for (std::uint32_t i = Below(pick, 4); i > 0; --i) bench.H.Dialogs.Replies.push_back(BoxReply::Yes);
  Run(bench, file, target, outcome);
  outcome.Hid = bench.Hid.FaultStats();
  return outcome;
}

}  // namespace quillon::campaign
