/*
 * Runs the USB mode end to end. It parses the command line and makes sure umockdev's preload
 * library is loaded, starting the program again otherwise. It builds one simulated device per
 * serial number on a SimulatedHidController and plugs each into a UsbTestBed through a
 * UsbRealTimeDriver. It then spawns the command under the test bed and lets the driver serve the
 * devices until the command's pidfd, the stop-signal descriptor or a timerfd deadline turns
 * readable. Stop signals are forwarded to the command, while the deadline or a loop failure kills
 * it. Finally the devices' summaries are written out and the command's exit code is returned.
 */
#include "sim/usb_session.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "core/settings.h"
#include "devices/hid_types.h"
#include "devices/shared_device_data.h"
#include "devices/stage_types.h"
#include "link/simulated_hid.h"
#include "link/virtual_clock.h"
#include "sim/bus_options.h"
#include "sim/sim_device.h"
#include "sim/usb_boot_loader.h"
#include "sim/usb_check_device.h"
#include "sim/usb_devices.h"
#include "sim/usb_network_module.h"
#include "sim/usb_real_time_driver.h"
#include "sim/usb_single_report.h"
#include "sim/usb_test_bed.h"

namespace quillon::sim {
namespace {

// PreloadLoaded checks for this name with RTLD_NOLOAD, and RestartWithPreload puts it first in
// LD_PRELOAD.
constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
// Set in the environment of the program started again with the preload library, so that it
// is started again only once.
constexpr const char* kRestartedMark = "QUILLON_SIM_USB_PRELOADED";
// Seconds before the command is killed when --timeout is not given.
constexpr std::uint32_t kDefaultTimeoutS = 600;
// A single-report device leaves the bus within a second of its restart: the program looks for
// it again 2.5 s after the restart and must find it gone.
constexpr std::uint32_t kSingleHandOverMs = 1000;
// The checked network devices enumerate as a product of the network module group.
constexpr std::uint16_t kCheckedDeviceProduct = 105;

// Prints the message with the program's prefix and returns code, so callers can write return
// Fail(...).
int Fail(std::string_view message, int code) {
  std::cerr << "quillon-sim: " << message << std::endl;
  return code;
}

// The USB mode's own options. Anything it does not know goes to DeviceArgs for the device option
// parsers, and Command holds everything after --.
struct UsbOptions {
  std::uint16_t Type = 0;
  std::string SummaryPath;
  bool Application = false;
  bool NeverReturn = false;
  bool NeverAnswers = false;
  std::optional<int> VanishAfterWrites;
  std::vector<std::string> Serials;
  std::string Product = "DEVICE";
  std::uint32_t TimeoutS = kDefaultTimeoutS;
  std::vector<std::string> DeviceArgs;
  std::vector<std::string> Command;
};

// Own options accept both --name=value and --name value. Example: --timeout=30 splits into
// --timeout and 30, while a bare --timeout takes the next argument. Only arguments starting with
// -- are ever split.
bool ParseUsbOptions(const std::vector<std::string_view>& args, UsbOptions& options, std::string& error) {
  bool typed = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    if (name == "--") {
      options.Command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    std::optional<std::string_view> value;
    // Only the first = splits, so --product=a=b sets the product to a=b.
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--never-answers") {
      options.NeverAnswers = true;
      continue;
    }
    if (name == "--application" || name == "--never-return") {
      (name == "--application" ? options.Application : options.NeverReturn) = true;
      // --never-return is also passed on to the device options, while --application is kept here
      // only.
      if (name == "--never-return") options.DeviceArgs.emplace_back(name);
      continue;
    }
    const bool own = name == "--usb" || name == "--summary" || name == "--vanish-after-writes" ||
                     name == "--device-serial" || name == "--product" || name == "--timeout";
    if (!own) {
      // args[i] keeps any =value, so the device parsers see the option as written. A separate
      // value becomes its own DeviceArgs entry on the next pass.
      options.DeviceArgs.emplace_back(args[i]);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        error = std::string{name} + " needs a value";
        return false;
      }
      value = args[++i];
    }
    // A value must have 1 to 4095 characters.
    if (value->empty() || value->size() > 4095) {
      error = std::string{name} + ": bad value";
      return false;
    }
    if (name == "--usb") {
      const auto type = OptionNumber(*value, 0xFFFF);
      // Zero is refused, and a second --usb is an error.
      if (typed || !type || *type == 0) {
        error = typed ? "--usb given twice" : "bad device type '" + std::string{*value} + "' (1 to 65535)";
        return false;
      }
      typed = true;
      options.Type = static_cast<std::uint16_t>(*type);
    } else if (name == "--vanish-after-writes") {
      const auto writes = OptionNumber(*value, 0x7FFFFFFF);
      if (!writes) {
        error = "bad value '" + std::string{*value} + "' for --vanish-after-writes";
        return false;
      }
      options.VanishAfterWrites = static_cast<int>(*writes);
    } else if (name == "--timeout") {
      const auto seconds = OptionNumber(*value, 86400);
      // The timeout must be 1 to 86400 seconds.
      if (!seconds || *seconds == 0) {
        error = "bad value '" + std::string{*value} + "' for --timeout (1 to 86400 seconds)";
        return false;
      }
      options.TimeoutS = static_cast<std::uint32_t>(*seconds);
    } else if (name == "--device-serial") {
      // Each --device-serial adds one more device.
      options.Serials.emplace_back(*value);
    } else if (name == "--product") {
      options.Product = std::string{*value};
    } else {
      // Only --summary reaches this branch, being the last own option.
      options.SummaryPath = std::string{*value};
    }
  }
  if (!typed) {
    error = "--usb is required";
    return false;
  }
  if (options.Command.empty()) {
    error = "no command after --";
    return false;
  }
  // Without --device-serial, one device with the default serial is made.
  if (options.Serials.empty()) options.Serials.emplace_back("0004711");
  return true;
}

bool PreloadLoaded() {
  // RTLD_NOLOAD only looks for an already loaded library and loads nothing; the handle it returns
  // is released at once.
  void* library = ::dlopen(kPreloadLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return false;
  ::dlclose(library);
  return true;
}

// Starts this program again with umockdev's preload library first in LD_PRELOAD; returns only
// when that could not be done.
void RestartWithPreload(char** argv) {
  // The mark set below stops a second restart, so a program that still lacks the library fails
  // instead of starting itself again and again.
  if (std::getenv(kRestartedMark) != nullptr) return;
  const char* preload = std::getenv("LD_PRELOAD");
  // The preload library goes first, and an existing non-empty LD_PRELOAD follows after a space.
  const std::string value = std::string(kPreloadLibrary) + (preload != nullptr && *preload != '\0' ? std::string(" ") + preload : "");
  const char* asan = std::getenv("ASAN_OPTIONS");
  // AddressSanitizer's link-order check and leak detection are turned off, and any existing
  // ASAN_OPTIONS are appended after a colon.
  const std::string sanitizer =
      std::string("verify_asan_link_order=0:detect_leaks=0") + (asan != nullptr && *asan != '\0' ? std::string(":") + asan : "");
  ::setenv("LD_PRELOAD", value.c_str(), 1);
  ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
  ::setenv(kRestartedMark, "1", 1);
  ::execv("/proc/self/exe", argv);
}

// One simulated device: its boot loader, the adapter that puts it behind the stream link and,
// for a device whose application runs first, the application in front of it; or, for the
// types with a link of their own, the network module around its boot loader, the checked
// module or the single-report link in front of the boot loader.
struct UsbDevice {
  // Device is set for every entry; of the rest, RunUsb makes only those matching the device's
  // kind, the others stay null.
  std::unique_ptr<SimDevice> Device;
  std::unique_ptr<HidBootLoaderAdapter> Adapter;
  std::unique_ptr<UsbApplicationFront> Front;
  std::unique_ptr<UsbNetworkModule> Module;
  std::unique_ptr<HidCheckDevice> Check;
  std::unique_ptr<HidSingleReportAdapter> Single;
  // The controller slot from Add, used to plug the device and to find it in the speaks predicate.
  std::size_t Slot = 0;
};

// One device gives its summary alone; several give a JSON array with the summaries separated by
// commas.
std::string SummaryOf(const std::vector<UsbDevice>& devices) {
  if (devices.size() == 1) return devices.front().Device->SummaryJson();
  std::string json = "[\n";
  for (std::size_t i = 0; i < devices.size(); ++i) json += devices[i].Device->SummaryJson() + (i + 1 < devices.size() ? ",\n" : "\n");
  return json + "]";
}

// Example: a command ended by SIGKILL (9) gives 137. A status that shows neither an exit nor a
// signal gives kUsbCannotRun.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kUsbCannotRun;
}

}  // namespace

// Only arguments before -- count, so a --usb inside the command is not taken; --usb=T counts too.
bool AsksForUsb(const std::vector<std::string_view>& args) {
  for (const std::string_view arg : args) {
    if (arg == "--") return false;
    if (arg == "--usb" || arg.starts_with("--usb=")) return true;
  }
  return false;
}

// The network module's own option text is appended at the end.
std::string UsbOptionsUsage() {
  return "USB mode: quillon-sim --usb T [--application] [--never-return] [--never-answers]\n"
         "                      [--vanish-after-writes N]\n"
         "                      [--device-serial TEXT ...] [--product TEXT] [--timeout S] [--summary FILE]\n"
         "                      [device options] -- COMMAND [ARGS...]\n"
         "Plugs simulated USB HID devices of type T (the maker's vendor ID, product ID T, the\n"
         "product string, a serial number) into a umockdev test bed, runs COMMAND under it (it\n"
         "sees the devices as hidraw nodes and their udev events) and serves the devices in real\n"
         "time until COMMAND ends. The device's boot loader runs behind the USB stream link (behind the\n"
         "single-report link for 138, 159 and 189; behind a network module of product 105 that takes\n"
         "the check request and framed commands for 39, 100 and 308, staying on the bus); at its\n"
         "restart after an update it stays on the bus 4 s, then is away 3 s (--vanish-ms changes\n"
         "the time away). Prints the summary (JSON; an array of them for several devices), says on\n"
         "standard error how long COMMAND ran and how much processor time it used, and exits\n"
         "with COMMAND's exit code (128 + N when signal N ended it). SIGINT, SIGTERM and\n"
         "SIGHUP are passed on to COMMAND. Needs umockdev's preload library (" +
         std::string(kPreloadLibrary) +
         "); the program starts itself again with it when it is not loaded.\n"
         "  --usb T           device type, 1 to 65535\n"
         "  --application     the device's application runs first: it restarts into its boot loader\n"
         "                    on its USB restart request, leaving the bus and coming back 3 s later\n"
         "  --never-return    whatever restart the device makes, it leaves the bus for good\n"
         "  --never-answers   a checked network device (39, 100, 308) that never answers anything\n"
         "  --vanish-after-writes N\n"
         "                    the device is pulled out in the middle of block write N (0-based)\n"
         "  --device-serial TEXT\n"
         "                    the USB serial number (default 0004711); given again, one more device\n"
         "                    of the same kind is plugged in with that serial number\n"
         "  --product TEXT    the USB product string (default DEVICE)\n"
         "  --timeout S       COMMAND is killed after S seconds (default 600)\n"
         "  --summary FILE    writes the summary there instead of to standard output\n"
         + NetworkModuleOptionsUsage();
}

int RunUsb(const std::vector<std::string_view>& args, char** argv) {
  UsbOptions options;
  std::string error;
  if (!ParseUsbOptions(args, options, error)) return Fail(error + " (see --help)", kUsbBadOptions);
  NetworkModuleSetup module;
  // For the network module types, the module's options are parsed from DeviceArgs before the
  // device parser sees them.
  const bool networkModule = UsbNetworkModuleType(options.Type);
  if (networkModule) {
    if (!TakeNetworkModuleOptions(options.DeviceArgs, module, error)) return Fail(error + " (see --help)", kUsbBadOptions);
    module.InApplication = options.Application;
    module.HandOverMs = kUsbHandOverMs;
    // With --never-return the module's boot return time is left empty.
    if (options.NeverReturn) module.BootReturnMs = std::nullopt;
  }
  DeviceSetup setup;
  if (!ParseDeviceOptions(options.DeviceArgs, setup, error)) return Fail(error + " (see --help)", kUsbBadOptions);
  setup.DeviceType = options.Type;
  // The simulated device always starts in its boot loader; for --application a UsbApplicationFront
  // is put in front of it below.
  setup.StartInApplication = false;
  const bool checked = NetworkCheckType(options.Type);
  const bool single = HidSingleReportType(options.Type);
  if (options.NeverAnswers && !checked)
    return Fail("--never-answers is for the checked network devices (39, 100, 308)", kUsbBadOptions);
  if (options.Application && (checked || single))
    return Fail("--application is for the USB types whose boot loader is behind the report stream", kUsbBadOptions);
  // A single-report device answers the identification in the short form: its 7 bytes stand at
  // the start of a 32-byte report, and the program takes that form from the report's front.
  if (single && setup.IdentifyForm == 0) setup.IdentifyForm = 'W';
  // The checked device's module stays on the bus while the device behind it restarts.
  if (!setup.VanishMs) setup.VanishMs = checked ? 0 : kUsbRestartMs;
  // The device vanishes in the middle of that block write.
  if (options.VanishAfterWrites) setup.Faults.DisconnectAtWrite = *options.VanishAfterWrites;

  std::ofstream summaryFile;
  if (!options.SummaryPath.empty()) {
    // Opened before any restart or test bed, so a bad path fails early with kUsbBadOptions.
    summaryFile.open(options.SummaryPath, std::ios::binary | std::ios::trunc);
    if (!summaryFile) return Fail("cannot write the summary file " + options.SummaryPath, kUsbBadOptions);
  }

  // RestartWithPreload returns only when it could not exec, and the mode then reports
  // kUsbUnavailable.
  if (!PreloadLoaded()) {
    RestartWithPreload(argv);
    return Fail(std::string("umockdev's preload library ") + kPreloadLibrary +
                    " is not available: simulated USB devices cannot be served here",
                kUsbUnavailable);
  }

  // The stop signals are taken from a descriptor (and passed on to the command). They are
  // blocked before the test bed starts its threads, so that no thread takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return Fail("cannot block the stop signals", kUsbCannotRun);
  // The signalfd becomes index 1 in the descriptors handed to driver.Run.
  const int signals = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) return Fail("cannot watch the stop signals", kUsbCannotRun);

  UsbTestBed bed;
  if (!bed.Ready()) return Fail("umockdev's test bed cannot be made: " + bed.Error(), kUsbUnavailable);
  // The clock and controller are shared by every device model and by the driver; declared before
  // the driver, they outlive it as its header requires.
  VirtualClock clock;
  SimulatedHidController hid(clock);
  std::vector<UsbDevice> devices;
  for (const std::string& serial : options.Serials) {
    UsbDevice device;
    device.Device = MakeSimDevice(setup, error);
    if (!device.Device) return Fail(error, kUsbBadOptions);
    HidIdentity identity;
    identity.VendorId = settings::kMakerVendorId;
    identity.ProductId = checked ? kCheckedDeviceProduct : options.Type;
    identity.Product = options.Product;
    identity.SerialNumber = serial;
    HidPeer* peer = nullptr;
    // Pulled out, the device is gone at once; after a restart it hands over first.
    const std::uint32_t dropMs = options.VanishAfterWrites ? 0 : single ? kSingleHandOverMs : kUsbHandOverMs;
    // One peer kind is chosen in order: network module, then checked device, then single-report
    // adapter, else the stream adapter.
    if (networkModule) {
      device.Module = std::make_unique<UsbNetworkModule>(clock, hid, *device.Device, module);
      peer = device.Module.get();
    } else if (checked) {
      device.Check = std::make_unique<HidCheckDevice>(clock, hid, *device.Device);
      device.Check->NeverAnswers = options.NeverAnswers;
      peer = device.Check.get();
    } else if (single) {
      device.Single = std::make_unique<HidSingleReportAdapter>(clock, hid, *device.Device, AddressBytesOf(setup));
      device.Single->DropDelayMs = dropMs;
      // The single-report device gets its own output report length on its identity.
      identity.OutputReportLength = kSingleReportOutputLength;
      peer = device.Single.get();
    } else {
      device.Adapter = std::make_unique<HidBootLoaderAdapter>(clock, hid, *device.Device);
      device.Adapter->DropDelayMs = dropMs;
      peer = device.Adapter.get();
    }
    // Only the stream adapter takes an application front; --application is refused above for the
    // checked and single-report types.
    if (options.Application && device.Adapter) {
      UsbDeviceSetup front;
      front.Type = options.Type;
      front.InBootLoader = false;
      front.RestartRequest = std::string(device_data::UsbRestartRequest(options.Type));
      front.ReturnAfterMs = options.NeverReturn ? std::nullopt : std::optional<std::uint32_t>(kUsbRestartMs);
      device.Front = std::make_unique<UsbApplicationFront>(front, *device.Adapter);
      peer = device.Front.get();
    }
    // The controller talks to the last peer chosen, front or adapter, and the slot it returns is
    // then given to whichever model was made.
    device.Slot = hid.Add(identity, peer);
    if (device.Adapter) device.Adapter->SetSlot(device.Slot);
    if (device.Module) device.Module->SetSlot(device.Slot);
    if (device.Check) device.Check->SetSlot(device.Slot);
    if (device.Single) device.Single->SetSlot(device.Slot);
    // The models sit behind unique_ptr, so their addresses, already handed to the controller and
    // the front, stay the same when the vector grows.
    devices.push_back(std::move(device));
  }

  // Declared after hid and devices, so it is destroyed before them.
  UsbRealTimeDriver driver(bed, hid);
  // Set before any Plug, since the descriptor is taken at plug time.
  if (single) driver.SetReportDescriptor(SingleReportDescriptor());
  // A device without a front always speaks; one with a front speaks only while the front is in its
  // boot loader. Unknown slots speak.
  driver.SetSpeaks([&devices](std::size_t slot) {
    for (const UsbDevice& device : devices) {
      if (device.Slot == slot) return device.Front == nullptr || device.Front->InBootLoader();
    }
    return true;
  });
  for (const UsbDevice& device : devices) {
    if (!driver.Plug(device.Slot, error)) return Fail(error, kUsbCannotRun);
    // Plug just succeeded, so the slot is in the map copy Plugged returns.
    const int id = driver.Plugged()[device.Slot];
    std::cerr << "quillon-sim: type " << options.Type << " on USB at " << bed.NodePath(id) << " (serial "
              << hid.Identity(device.Slot).SerialNumber << ")" << std::endl;
  }

  std::vector<std::string> command(options.Command.begin(), options.Command.end());
  const pid_t child = bed.Spawn(command);
  if (child < 0) return Fail(bed.Error(), kUsbCannotRun);
  // pidfd_open is reached through syscall; its descriptor turns readable when the child ends and
  // is index 0 in Run's list.
  const long pidfd = ::syscall(SYS_pidfd_open, child, 0);
  const int deadline = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  itimerspec bound{};
  // Only it_value is set, so the timer fires once after TimeoutS seconds; it is index 2 in Run's
  // list.
  bound.it_value.tv_sec = static_cast<time_t>(options.TimeoutS);
  // On any failure the child is killed and reaped so that it does not go on running unwatched.
  if (pidfd < 0 || deadline < 0 || ::timerfd_settime(deadline, 0, &bound, nullptr) != 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return Fail("cannot watch the command", kUsbCannotRun);
  }

  const auto started = std::chrono::steady_clock::now();
  int code = kUsbCannotRun;
  for (;;) {
    // Run returns the index of the ready descriptor among pidfd, signals and deadline, or -1 when
    // its own descriptors failed.
    const int ready = driver.Run({static_cast<int>(pidfd), signals, deadline});
    if (ready == 0) {
      int status = 0;
      rusage usage{};
      // wait4 reaps the child and fills in its resource use; any other return gives kUsbCannotRun.
      code = ::wait4(child, &status, 0, &usage) == child ? ExitCodeOf(status) : kUsbCannotRun;
      const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
      const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      // The command's own figures (its processor time includes whatever it waited for).
      std::cerr << "quillon-sim: the command ran " << wall.count() << " s and used " << cpu
                << " s of processor time" << std::endl;
      break;
    }
    if (ready == 1) {
      signalfd_siginfo info{};
      // A short read forwards nothing, and the loop serves on either way.
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        ::kill(child, static_cast<int>(info.ssi_signo));
      continue;
    }
    // The command did not end in time, or the loop failed: the command is ended.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Index 2 is the deadline; -1 from the loop gives kUsbCannotRun.
    code = ready == 2 ? kUsbCommandTimedOut : kUsbCannotRun;
    std::cerr << "quillon-sim: "
              << (ready == 2 ? "the command did not end within " + std::to_string(options.TimeoutS) + " s; killed"
                             : std::string("the device loop failed; the command was killed"))
              << std::endl;
    break;
  }
  ::close(static_cast<int>(pidfd));
  ::close(deadline);
  ::close(signals);

  // Taken after the command has ended, so the summaries cover the whole session.
  std::string summary = SummaryOf(devices);
  // Either destination gets a trailing newline, and an empty summary becomes a single newline.
  if (summary.empty() || summary.back() != '\n') summary.push_back('\n');
  if (summaryFile.is_open()) {
    summaryFile << summary;
    summaryFile.close();
    // A failed write of the summary file is reported but leaves the exit code as it is.
    if (!summaryFile) std::cerr << "quillon-sim: cannot write the summary file " << options.SummaryPath << std::endl;
  } else {
    std::cout << summary << std::flush;
  }
  return code;
}

}  // namespace quillon::sim
