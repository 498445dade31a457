// quillon-sim: a simulated device behind a pseudo-terminal, published in a ports folder as
// COMn, so the updater can be run against it by hand or from a script.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_registry.h"
#include "sim/bus_line.h"
#include "sim/bus_options.h"
#include "sim/device_profiles.h"
#include "sim/file_panel.h"
#include "sim/panel_options.h"
#include "sim/pty_line.h"
#include "sim/real_time_driver.h"
#include "sim/sim_device.h"
#include "sim/usb_session.h"

namespace {

using namespace quillon;
using namespace quillon::sim;

constexpr std::string_view kUsage =
    "usage: quillon-sim --type T --port-link DIR/COMn [device options] [--log FILE] [--summary FILE]\n"
    "       quillon-sim --bus KIND [--module ADDR:TYPE[:FIELD...] ...] --port-link DIR/COMn [--summary FILE]  (see the end)\n"
    "       quillon-sim --panel --file NAME [--file NAME ...] [panel options] --port-link DIR/COMn [--summary FILE]\n"
    "                   (see the end)\n"
    "       quillon-sim --usb T [USB options] [device options] -- COMMAND [ARGS...]  (see the end)\n"
    "\n"
    "Plays the boot loader of device type T behind a pseudo-terminal and makes DIR/COMn\n"
    "(n = 1 to 256) a symbolic link to it, so an updater started with QUILLON_PORTS_DIR=DIR\n"
    "finds it as port COMn. DIR is created when missing; an existing DIR/COMn is replaced only\n"
    "when it is a symbolic link. Serves until SIGINT or SIGTERM, or until the device drops off\n"
    "the line for good; then removes the link and writes the command log and the summary.\n"
    "\n"
    "A USB-serial device takes its port away when it restarts (--vanish-ms, --never-return,\n"
    "--return-as, --flap): the link disappears and comes back to a new pseudo-terminal, so\n"
    "the updater's open port stays hung up and only a fresh open reaches the device. The\n"
    "simulator cannot see the updater close the port of a pseudo-terminal, so a type-310\n"
    "device, which re-enumerates into its boot loader when the port is closed, starts there.\n"
    "\n"
    "  --type T          device type, 1 to 65535 (decimal, or hexadecimal with 0x); one of the\n"
    "                    types listed at the end\n"
    "  --port-link PATH  where the port's link goes: DIR/COMn\n"
    "  --log FILE        writes the command log there at the end, one \"time_us text\" line each\n"
    "  --summary FILE    writes the summary (JSON) there instead of to standard output\n"
    "  --mark-at-write N:FILE\n"
    "                    creates FILE, holding N, when the device begins block write N (0-based,\n"
    "                    counted as --reset-at-write counts): a script that has to act in the\n"
    "                    middle of an update waits for it\n"
    "  --help            prints this text\n"
    "\n"
    "Device options:\n";

// The last block of the usage text: the exit codes of every mode.
constexpr std::string_view kExitCodesUsage =
    "Exit codes:\n"
    "  0    served until stopped, or until the device dropped off the line for good; with\n"
    "       --panel, every file was read whole\n"
    "  1    the pseudo-terminal could not be made or failed, the stop signals could not be\n"
    "       watched, or the log, the summary or the received files could not be written\n"
    "  2    a bad command line, or an output file, a folder or the port's link that cannot\n"
    "       be made; nothing was served (with --usb: nothing was run)\n"
    "  4    with --panel: the panel ended before every file was read whole\n"
    "  77   with --usb: umockdev cannot run here, nothing was run (a test treats it as skipped)\n"
    "  124  with --usb: COMMAND did not end in time and was killed\n"
    "  125  with --usb: the test bed or COMMAND could not start, or COMMAND could not be watched\n"
    "  Once COMMAND has started, --usb otherwise ends with COMMAND's own exit code (128 + N\n"
    "  when signal N ended it).\n";
static_assert(kUsbBadOptions == 2 && kUsbUnavailable == 77 && kUsbCommandTimedOut == 124 && kUsbCannotRun == 125,
              "the exit codes of the usage text");

constexpr std::size_t kMaxPathLength = 4095;

int Fail(std::string_view message, int code = 2) {
  std::cerr << "quillon-sim: " << message << "\n";
  return code;
}

// A whole number from 0 to max, decimal or 0x-prefixed hexadecimal; nothing else.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  const std::optional<std::uint64_t> value = OptionNumber(text, max);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// True when the path ends in COM1 .. COM256; error says why not.
bool GoodPortLink(const std::string& portLink, std::string& error) {
  const std::string_view link = portLink;
  const std::size_t slash = link.rfind('/');
  const std::string_view portName = slash == std::string_view::npos ? link : link.substr(slash + 1);
  if (ComNumberOf(portName) != 0) return true;
  error = "--port-link must end in COM1 .. COM256 (no leading zeros): '" + portLink + "'";
  return false;
}

struct Options {
  std::optional<std::uint16_t> Type;
  std::string PortLink;
  std::string LogFile;
  std::string SummaryFile;
  std::optional<int> MarkAtWrite;
  std::string MarkFile;
  std::vector<std::string> DeviceArgs;
  bool Help = false;
};

// Splits the command line into the program's own options and the device's. False with a
// message in error for a bad option of the program's own.
bool ParseOptions(const std::vector<std::string_view>& args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.Help = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    const bool own = name == "--type" || name == "--port-link" || name == "--log" || name == "--summary" ||
                     name == "--mark-at-write";
    if (!own) {
      options.DeviceArgs.emplace_back(arg);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        error = std::string{name} + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (value->size() > kMaxPathLength) {
      error = std::string{name} + ": value too long";
      return false;
    }
    if (name == "--type") {
      if (options.Type) {
        error = "--type given twice";
        return false;
      }
      const auto type = ParseNumber(*value, 0xFFFF);
      if (!type || *type == 0) {
        error = "bad device type '" + std::string{*value} + "' (1 to 65535)";
        return false;
      }
      options.Type = static_cast<std::uint16_t>(*type);
      continue;
    }
    if (name == "--mark-at-write") {
      if (options.MarkAtWrite) {
        error = "--mark-at-write given twice";
        return false;
      }
      const std::size_t colon = value->find(':');
      const auto index = colon == std::string_view::npos ? std::nullopt : ParseNumber(value->substr(0, colon), 0x7FFFFFFF);
      if (!index || colon + 1 >= value->size()) {
        error = "bad value '" + std::string{*value} + "' for --mark-at-write (N:FILE)";
        return false;
      }
      options.MarkAtWrite = static_cast<int>(*index);
      options.MarkFile = std::string{value->substr(colon + 1)};
      continue;
    }
    std::string& target = name == "--port-link" ? options.PortLink : name == "--log" ? options.LogFile : options.SummaryFile;
    if (value->empty()) {
      error = std::string{name} + " needs a value";
      return false;
    }
    if (!target.empty()) {
      error = std::string{name} + " given twice";
      return false;
    }
    target = std::string{*value};
  }
  if (options.Help) return true;
  if (!options.Type) {
    error = "--type is required";
    return false;
  }
  if (options.PortLink.empty()) {
    error = "--port-link is required";
    return false;
  }
  return GoodPortLink(options.PortLink, error);
}

// One line per entry; line breaks inside a text become blanks, so each entry stays one line.
void WriteLog(std::ostream& out, const std::vector<LogEntry>& log) {
  for (const LogEntry& entry : log) {
    std::string text = entry.Text;
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    out << entry.AtUs << ' ' << text << '\n';
  }
}

// Publishes a pseudo-terminal at portLink and serves peer on it until a stop signal, a stop
// request or the end of the line; end tells why it ended. serving, when given, gets the driver
// before the session starts (a peer that ends the session itself asks it to stop). Returns 0,
// or the exit code of a failed start.
int Serve(WirePeer& peer, const LineSetting& bootLine, const std::string& portLink, const std::string& announce,
          RealTimeDriver::End& end, const std::function<void(RealTimeDriver&)>& serving = {}) {
  // The stop signals are taken from a descriptor the serving loop watches, so the link is
  // removed and the results written whenever the program is stopped.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return Fail("cannot block the stop signals", 1);
  const int signals = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals < 0) return Fail("cannot watch the stop signals", 1);

  std::string error;
  std::unique_ptr<PtyLine> line = PtyLine::Create(error);
  if (!line) {
    ::close(signals);
    return Fail(error, 1);
  }
  if (!line->Publish(portLink, error)) {
    ::close(signals);
    return Fail(error);
  }

  // The device puts its UART at its power-on setting when it first runs; setting it now
  // times the bytes right that arrive before that.
  line->SetDeviceLine(bootLine);
  RealTimeDriver driver(*line, peer);
  driver.StopWhenReadable(signals);
  if (serving) serving(driver);
  std::cerr << "quillon-sim: " << announce << " on " << portLink << " (" << line->SlavePath() << ")" << std::endl;
  end = driver.Run();
  line->Unpublish();
  ::close(signals);
  return 0;
}

// Writes the summary to the file when one is open, else to standard output; 0 or 1.
int WriteSummary(std::string summary, std::ofstream& summaryFile, const std::string& summaryPath) {
  if (summary.empty() || summary.back() != '\n') summary.push_back('\n');
  if (summaryFile.is_open()) {
    summaryFile << summary;
    summaryFile.close();
    if (!summaryFile) return Fail("cannot write the summary file " + summaryPath, 1);
  } else {
    std::cout << summary << std::flush;
    if (!std::cout) return Fail("cannot write the summary", 1);
  }
  return 0;
}

// What every serving mode (a bus, a panel) reads itself: where the port's link goes and where
// the summary goes. The rest of the command line is the mode's own.
struct ServingOptions {
  std::string PortLink;
  std::string SummaryPath;
  std::vector<std::string> ModeArgs;
  std::ofstream SummaryFile;
};

// Splits a serving mode's command line. 0, or the exit code of a bad option.
int TakeServingOptions(const std::vector<std::string_view>& args, ServingOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name != "--port-link" && name != "--summary") {
      options.ModeArgs.emplace_back(args[i]);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Fail(std::string{name} + " needs a value (see --help)");
      value = args[++i];
    }
    std::string& target = name == "--port-link" ? options.PortLink : options.SummaryPath;
    if (value->empty() || value->size() > kMaxPathLength) return Fail(std::string{name} + ": bad value (see --help)");
    if (!target.empty()) return Fail(std::string{name} + " given twice (see --help)");
    target = std::string{*value};
  }
  std::string error;
  if (options.PortLink.empty()) return Fail("--port-link is required (see --help)");
  if (!GoodPortLink(options.PortLink, error)) return Fail(error + " (see --help)");
  return 0;
}

// Opens the summary file, when one is asked for, before the session: a bad path is found
// then, not after. 0, or the exit code.
int OpenSummary(ServingOptions& options) {
  if (options.SummaryPath.empty()) return 0;
  options.SummaryFile.open(options.SummaryPath, std::ios::binary | std::ios::trunc);
  return options.SummaryFile ? 0 : Fail("cannot write the summary file " + options.SummaryPath);
}

// quillon-sim --bus: a whole module bus behind the pseudo-terminal.
int RunBus(const std::vector<std::string_view>& args) {
  ServingOptions options;
  if (const int bad = TakeServingOptions(args, options); bad != 0) return bad;
  std::string error;
  BusLineSetup setup;
  if (!ParseBusOptions(options.ModeArgs, setup, error)) return Fail(error + " (see --help)");
  std::unique_ptr<BusLine> bus = BusLine::Make(setup, error);
  if (!bus) return Fail(error);
  if (const int bad = OpenSummary(options); bad != 0) return bad;
  RealTimeDriver::End end = RealTimeDriver::End::Failed;
  const std::string announce = std::string{BusKindName(setup.Kind)} + " bus of " + std::to_string(setup.Modules.size()) +
                               (setup.Modules.size() == 1 ? " module" : " modules");
  if (const int failed = Serve(*bus, kBusLine, options.PortLink, announce, end); failed != 0) return failed;
  int code = 0;
  if (end == RealTimeDriver::End::Failed) code = Fail("the pseudo-terminal failed", 1);
  if (const int written = WriteSummary(bus->SummaryJson(), options.SummaryFile, options.SummaryPath); written != 0)
    code = written;
  return code;
}

// quillon-sim --panel: a control panel reading files from the updater's file server. It ends
// by itself when every file is finished.
int RunPanel(const std::vector<std::string_view>& args) {
  ServingOptions options;
  if (const int bad = TakeServingOptions(args, options); bad != 0) return bad;
  std::string error;
  FilePanelSetup setup;
  std::string saveDir;
  if (!ParsePanelOptions(options.ModeArgs, setup, saveDir, error)) return Fail(error + " (see --help)");
  std::unique_ptr<FilePanel> panel = FilePanel::Make(setup, error);
  if (!panel) return Fail(error + " (see --help)");
  if (!saveDir.empty()) {
    std::error_code made;
    std::filesystem::create_directories(saveDir, made);
    if (!std::filesystem::is_directory(saveDir, made)) return Fail("cannot make the folder " + saveDir);
  }
  if (const int bad = OpenSummary(options); bad != 0) return bad;
  RealTimeDriver::End end = RealTimeDriver::End::Failed;
  const std::string announce =
      "panel reading " + std::to_string(setup.Files.size()) + (setup.Files.size() == 1 ? " file" : " files");
  const int failed = Serve(*panel, kPanelLine, options.PortLink, announce, end, [&panel](RealTimeDriver& driver) {
    panel->OnDone = [&driver] { driver.RequestStop(); };
  });
  // The driver is gone: nothing may reach it any more.
  panel->OnDone = nullptr;
  if (failed != 0) return failed;
  int code = panel->AllComplete() ? 0 : 4;
  if (end == RealTimeDriver::End::Failed) code = Fail("the pseudo-terminal failed", 1);
  if (!saveDir.empty() && !SaveReceivedFiles(*panel, saveDir)) code = Fail("cannot write every file into " + saveDir, 1);
  if (const int written = WriteSummary(panel->SummaryJson(), options.SummaryFile, options.SummaryPath); written != 0)
    code = written;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool help = std::find(args.begin(), args.end(), "--help") != args.end() ||
                    std::find(args.begin(), args.end(), "-h") != args.end();
  if (!help && AsksForBus(args)) return RunBus(args);
  if (!help && AsksForPanel(args)) return RunPanel(args);
  if (!help && AsksForUsb(args)) return RunUsb(args, argv);
  Options options;
  std::string error;
  const bool parsed = ParseOptions(args, options, error);
  if (options.Help) {
    std::cout << kUsage << DeviceOptionsUsage();
    if (!DeviceOptionsUsage().empty() && DeviceOptionsUsage().back() != '\n') std::cout << '\n';
    std::cout << "\nDevice types, by what their application does to enter the boot loader:\n" << EntryFamiliesText();
    std::cout << "\n" << BusOptionsUsage();
    std::cout << "\n" << PanelOptionsUsage();
    std::cout << "\n" << UsbOptionsUsage();
    std::cout << "\n" << kExitCodesUsage;
    return 0;
  }
  if (!parsed) return Fail(error + " (see --help)");

  DeviceSetup setup;
  setup.DeviceType = *options.Type;
  if (!ParseDeviceOptions(options.DeviceArgs, setup, error)) return Fail(error + " (see --help)");
  setup.DeviceType = *options.Type;
  if (const DeviceProfile* profile = FindProfile(setup.DeviceType);
      profile != nullptr && profile->Entry == AppEntryKind::PortClose && setup.StartInApplication) {
    std::cerr << "quillon-sim: type " << setup.DeviceType
              << " starts in its boot loader: its application leaves only when the port is closed, which a "
                 "pseudo-terminal does not show\n";
    setup.StartInApplication = false;
  }
  if (options.MarkAtWrite) {
    // The mark is made while the device serves, so it is a plain file written at once; a
    // mark that cannot be made is said on standard error and the device goes on.
    setup.OnBlockWrite = [at = *options.MarkAtWrite, file = options.MarkFile](int index) {
      if (index != at) return;
      std::ofstream mark(file, std::ios::binary | std::ios::trunc);
      mark << index << '\n';
      mark.close();
      if (!mark) std::cerr << "quillon-sim: cannot write the mark file " << file << std::endl;
    };
  }
  std::unique_ptr<SimDevice> device = MakeSimDevice(setup, error);
  if (!device) return Fail(error);

  // The output files are opened now, so a bad path is found before the session, not after.
  std::ofstream logFile;
  if (!options.LogFile.empty()) {
    logFile.open(options.LogFile, std::ios::binary | std::ios::trunc);
    if (!logFile) return Fail("cannot write the log file " + options.LogFile);
  }
  std::ofstream summaryFile;
  if (!options.SummaryFile.empty()) {
    summaryFile.open(options.SummaryFile, std::ios::binary | std::ios::trunc);
    if (!summaryFile) return Fail("cannot write the summary file " + options.SummaryFile);
  }

  RealTimeDriver::End end = RealTimeDriver::End::Failed;
  const std::string announce = "type " + std::to_string(*options.Type);
  if (const int failed = Serve(*device, device->BootLine(), options.PortLink, announce, end); failed != 0) return failed;

  int code = 0;
  if (end == RealTimeDriver::End::Disconnected) std::cerr << "quillon-sim: the device dropped off the line for good\n";
  if (end == RealTimeDriver::End::Failed) code = Fail("the pseudo-terminal failed", 1);

  if (logFile.is_open()) {
    WriteLog(logFile, device->Log());
    logFile.close();
    if (!logFile) code = Fail("cannot write the log file " + options.LogFile, 1);
  }
  if (const int written = WriteSummary(device->SummaryJson(), summaryFile, options.SummaryFile); written != 0)
    code = written;
  return code;
}
