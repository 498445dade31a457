// Figures of the module buses:
//  1. Broadcast programming of a keypad bus over a pseudo-terminal at the bus rate: the packed
//     updater ("7 FULLAUTO", headless) against quillon-sim playing the whole bus, with one
//     outdated module and with many; the whole process's wall time and the programming phase
//     alone (from the "Preparing" line to the "Verifying" line of the jig log, timed as the
//     lines arrive). Discovery alone over the same line: the same buses with every module
//     already up to date, so that the run ends after the list without writing.
//  2. The bound that the frames and the prescribed waits set for one module: the bytes of every
//     frame of the programming phase at 38400 bit/s 8N1, the 50 ms gap behind each block, the
//     8 s erase wait and the 60 restart periods of 350 ms; against the measured phase.
//  3. Discovery on the virtual clock (exact, no real waiting): an empty bus and a bus of many
//     modules, for each of the three buses.
// Exit code 0 when every run ended as it should (whatever the figures), 1 otherwise, 2 for a
// usage error.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "core/context.h"
#include "core/operator.h"
#include "core/status_board.h"
#include "families/bus/bus_procedures.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "protocol/frame_codec.h"
#include "sim/bus_line.h"
#include "sim/bus_module.h"
#include "sim/device_memory.h"
#include "tools/pack/bundle.h"
#include "tools/sample/sample_image.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon::bench;

// ---- the bus and its line ----

constexpr std::uint16_t kKeypadType = 159;
constexpr double kLineBps = 38400.0;
constexpr double kBitsPerByte = 10.0;  // start bit, eight data bits, stop bit
constexpr double ByteMs() { return 1000.0 * kBitsPerByte / kLineBps; }
constexpr int kPort = 7;

// The module image the bundle carries: kind 1, the payload length of the simulated modules'
// memory (32 blocks, the tag and the description behind them), newer than their built-in one.
constexpr std::size_t kImageLength = quillon::sim::kDefaultImageLength;
constexpr std::size_t kBlockSize = 128;

constexpr int kUpdatedExitCode = 6;
constexpr int kNothingCheckedExitCode = 4;

// The requests that search the keypad bus and the reader bus, and the reader bus's last address.
constexpr std::uint8_t kGroupRequest = 0xFD;
constexpr std::uint16_t kReaderLastAddress = 126;

// Waits of the programming phase as the updater keeps them.
constexpr double kEraseWaitMs = 8000;     // the erase countdown from 8200 run down below 200
constexpr double kBlockGapMs = 50;        // behind every broadcast block
constexpr int kRestartPeriods = 60;
constexpr double kRestartPeriodMs = 350;  // the keypad modules' restart period
// The keypad bus's reply frame around the reply data: FF FF A L 82 code ... sum.
constexpr std::size_t kReplyFrameBytes = 7;

// The goals the figures are held against.
constexpr double kManyOverOneGoal = 1.10;
constexpr double kOverBoundGoal = 1.10;

constexpr auto kLinkWait = std::chrono::seconds(5);
constexpr auto kStopWait = std::chrono::seconds(5);
constexpr auto kRunLimit = std::chrono::seconds(300);
constexpr auto kPoll = std::chrono::milliseconds(2);

// ---- child processes ----

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Sleeps one poll interval; throws when the benchmark was asked to stop meanwhile (the
// children are stopped on the way out).
void PollPause() {
  const int got = AwaitSignal(StopSignals(), kPoll);
  if (got == SIGINT || got == SIGTERM) throw BenchError("interrupted; the simulator and the updater are stopped");
}

// A child that is stopped (SIGTERM, then SIGKILL after kStopWait) unless it has ended.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& args, const fs::path& output,
        const std::vector<std::string>& environment, std::string name)
      : name_(std::move(name)) {
    SpawnSetup setup;
    setup.Output = output;
    setup.Environment = environment;
    pid_ = Spawn(program, args, setup);
    started_ = Clock::now();
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const std::string& Name() const { return name_; }
  Clock::time_point Started() const { return started_; }
  const std::optional<Ended>& End() const { return ended_; }

  // True once the child has ended (reaped now or before).
  bool Poll() {
    if (ended_) return true;
    int error = 0;
    ended_ = ReapIfEnded(pid_, error);
    if (!ended_ && error != 0 && error != EINTR)
      throw BenchError("cannot wait for the " + name_ + ": " + std::strerror(error));
    return ended_.has_value();
  }

  // Asks the child to stop and waits for it; true when it stopped by itself in time.
  bool Stop() {
    if (Poll()) return true;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kStopWait;
    while (Clock::now() < deadline) {
      if (Poll()) return true;
      std::this_thread::sleep_for(kPoll);
    }
    ::kill(pid_, SIGKILL);
    Ended e;
    while (::wait4(pid_, &e.Status, 0, &e.Usage) < 0 && errno == EINTR) {
    }
    e.At = Clock::now();
    ended_ = e;
    return false;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  Clock::time_point started_;
  std::optional<Ended> ended_;
};

// The last lines of a file, indented, for an error message.
std::string Tail(const fs::path& path, std::size_t lines = 10) {
  const std::string text = ReadText(path);
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::string out;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += "  " + all[i] + "\n";
  return out.empty() ? "  (no output)\n" : out;
}

// ---- the jig over a pseudo-terminal ----

struct Bundle {
  fs::path Image, Path;
};

Bundle MakeBundle(const fs::path& dir, const Programs& programs) {
  quillon::sample::DescriptionLayout layout;
  layout.Type = kKeypadType;
  layout.Version = "2.07";
  Bytes payload = quillon::sample::MakePayload(1, kImageLength, layout, 1);
  std::string error;
  if (!quillon::sim::SealImage(payload, 1, error)) throw BenchError("cannot seal the module image: " + error);
  Bundle bundle{dir / "image.bin", dir / "bundle"};
  WriteAll(bundle.Image, payload, fs::perms::owner_read | fs::perms::owner_write);
  quillon::pack::BundleOptions options;
  options.Containers.push_back({1, payload});
  try {
    WriteAll(bundle.Path, quillon::pack::BuildBundle(ReadAll(programs.Updater), options), fs::perms::owner_all);
  } catch (const quillon::pack::PackError& e) {
    throw BenchError(std::string("cannot pack the bundle: ") + e.what());
  }
  return bundle;
}

// One line of the updater's output and when the benchmark first saw it whole.
struct TimedLine {
  double AtS = 0;  // seconds since the updater was started
  std::string Text;
};

struct JigRun {
  int Modules = 0;
  bool UpToDate = false;  // every module held the bundle's image already
  double WallS = 0;
  double CpuS = 0;
  int Status = 0;
  int HoldingNewImage = 0;  // modules whose memory holds a complete new image, from the bus's summary
  int Erased = 0;           // modules erased in the run, from the bus's summary
  int Reported = 0;         // modules the jig log reports as updated
  std::vector<TimedLine> Lines;
  fs::path Output;

  int ExitCode() const { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }
  // The index of the first line that starts with text.
  std::optional<std::size_t> Find(std::string_view text) const {
    for (std::size_t i = 0; i < Lines.size(); ++i)
      if (Lines[i].Text.starts_with(text)) return i;
    return std::nullopt;
  }
  // The programming phase: a line is written out when the next one starts, so the line in
  // front of "Preparing" arrives as the prepare requests begin and the "Verifying" line as the
  // verification has ended. Nullopt when the log does not hold both.
  std::optional<double> ProgrammingS() const {
    const auto preparing = Find("Preparing");
    const auto verifying = Find("Verifying");
    if (!preparing || !verifying || *preparing == 0 || *verifying < *preparing) return std::nullopt;
    return Lines[*verifying].AtS - Lines[*preparing - 1].AtS;
  }
  // Up to the programming phase (or the end when there is none): discovery and what precedes it.
  double BeforeProgrammingS() const {
    const auto preparing = Find("Preparing");
    if (!preparing || *preparing == 0) return WallS;
    return Lines[*preparing - 1].AtS;
  }
  bool AsExpected() const {
    if (UpToDate) return ExitCode() == kNothingCheckedExitCode && Erased == 0;
    return ExitCode() == kUpdatedExitCode && HoldingNewImage == Modules && Reported == Modules;
  }
};

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// One jig run: a keypad bus of modules at addresses 1..modules (all holding the built-in older
// image, or the bundle's own), the updater started against it, its lines timed as they come.
JigRun RunJig(const fs::path& dir, const Programs& programs, const Bundle& bundle, int modules, bool upToDate,
              int number) {
  const std::string stem = std::to_string(modules) + (upToDate ? "-same-" : "-old-") + std::to_string(number);
  const fs::path ports = dir / ("ports-" + stem);
  const fs::path link = ports / ("COM" + std::to_string(kPort));
  const fs::path summary = dir / ("bus-" + stem + ".json");
  const fs::path simOutput = dir / ("bus-" + stem + ".out");
  std::vector<std::string> args = {"--bus", "keypad", "--port-link", link.string(), "--summary", summary.string()};
  for (int a = 1; a <= modules; ++a) {
    args.push_back("--module");
    args.push_back(std::to_string(a) + ":" + std::to_string(kKeypadType) +
                   (upToDate ? ":firmware=" + bundle.Image.string() : std::string{}));
  }
  Child bus(programs.Sim, args, simOutput, {}, "simulated bus");
  const auto linkDeadline = Clock::now() + kLinkWait;
  for (;;) {
    std::error_code ec;
    if (fs::is_symlink(link, ec)) break;
    if (bus.Poll())
      throw BenchError("the simulated bus ended at the start (" + Describe(bus.End()->Status) + "); its output:\n" +
                       Tail(simOutput));
    if (Clock::now() >= linkDeadline) throw BenchError("the simulated bus made no link within 5 s:\n" + Tail(simOutput));
    PollPause();
  }

  JigRun run;
  run.Modules = modules;
  run.UpToDate = upToDate;
  run.Output = dir / ("quillon-" + stem + ".out");
  Child updater(bundle.Path, {std::to_string(kPort), "FULLAUTO"}, run.Output,
                {"QUILLON_PORTS_DIR=" + ports.string(), "QT_QPA_PLATFORM=offscreen"}, "updater");
  std::size_t taken = 0;  // characters of the output already split into lines
  const auto takeLines = [&] {
    const std::string text = ReadText(run.Output);
    const double at = std::chrono::duration<double>(Clock::now() - updater.Started()).count();
    for (std::size_t end = text.find('\n', taken); end != std::string::npos; end = text.find('\n', taken)) {
      run.Lines.push_back({at, text.substr(taken, end - taken)});
      taken = end + 1;
    }
  };
  const auto deadline = Clock::now() + kRunLimit;
  while (!updater.Poll()) {
    takeLines();
    if (Clock::now() >= deadline)
      throw BenchError("the updater did not end within 300 s; its output:\n" + Tail(run.Output));
    PollPause();
  }
  takeLines();
  const Ended& end = *updater.End();
  run.WallS = std::chrono::duration<double>(end.At - updater.Started()).count();
  run.CpuS = CpuSeconds(end.Usage);
  run.Status = end.Status;
  if (!bus.Stop()) throw BenchError("the simulated bus did not stop on SIGTERM");
  const std::string json = ReadText(summary);
  if (json.empty()) throw BenchError("the simulated bus wrote no summary; its output:\n" + Tail(simOutput));
  run.HoldingNewImage = CountOf(json, "\"holds_new_image\": true");
  run.Erased = CountOf(json, "\"erased\": true");
  run.Reported = CountOf(ReadText(run.Output), " - updated");
  if (!run.AsExpected())
    std::cerr << "quillon-bus-bench: the run with " << modules << (upToDate ? " up-to-date" : " outdated")
              << " module(s) ended with " << Describe(run.Status) << ", " << run.HoldingNewImage
              << " module(s) holding the new image and " << run.Reported << " reported updated; its output:\n"
              << Tail(run.Output);
  return run;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// ---- the bound of one module ----

struct Exchange {
  std::string What;
  int Count = 0;
  std::size_t FrameBytes = 0;  // the request frame as the updater sends it
  std::size_t ReplyBytes = 0;  // the reply frame, 0 for none
  double WaitMs = 0;           // the prescribed wait behind each
  double WireMs() const { return Count * static_cast<double>(FrameBytes + ReplyBytes) * ByteMs(); }
  // The frame, its reply and then the wait, one after the other.
  double Ms() const { return WireMs() + Count * WaitMs; }
  // The updater starts its waits when it hands the frame to the port, so a frame shorter than
  // the wait behind it goes out within the wait.
  double OverlappedMs() const {
    const double frame = static_cast<double>(FrameBytes) * ByteMs();
    return Count * (std::max(frame, WaitMs) + static_cast<double>(ReplyBytes) * ByteMs());
  }
};

std::vector<Exchange> OneModuleExchanges() {
  const auto frame = [](std::string_view message) {
    return quillon::BuildFrameB(message, 1).size();
  };
  const auto reply = [](std::size_t data) { return data + kReplyFrameBytes; };
  const std::size_t blocks = (kImageLength - 68) / kBlockSize;
  const std::string write = std::string{'\x83', '\0', '\0', '\0'} + std::string(kBlockSize, '\x5A');
  return {
      {"prepare F1 AA, acknowledged \"+\"", 1, frame("\xF1\xAA"), reply(1), 0},
      {"erase 8B, then the erase wait", 1, frame("\x8B"), 0, kEraseWaitMs},
      {"block request F2, 3-byte answer (all, then none)", 2, frame("\xF2"), reply(3), 0},
      {"block write 83 + offset + 128 bytes, then the gap", static_cast<int>(blocks), frame(write), 0, kBlockGapMs},
      {"restart F4, then 60 periods of 350 ms", 1, frame("\xF4"), 0, kRestartPeriods * kRestartPeriodMs},
      {"tag \"I\", 4-byte answer", 1, frame("I"), reply(4), 0},
  };
}

double PrintBound(std::optional<double> measuredS) {
  const std::vector<Exchange> exchanges = OneModuleExchanges();
  double totalMs = 0;
  double wireMs = 0;
  double overlappedMs = 0;
  std::cout << "2. The bound of one module's programming phase, set by the frames and the prescribed waits\n"
            << "   (" << static_cast<int>(kLineBps) << " bit/s 8N1: " << Fixed(ByteMs() * 1000, 1)
            << " us a byte; image of " << kImageLength << " bytes = " << (kImageLength - 68) / kBlockSize
            << " blocks)\n"
            << "   " << std::left << std::setw(52) << "exchange" << std::right << std::setw(6) << "count"
            << std::setw(8) << "frame" << std::setw(8) << "reply" << std::setw(10) << "wait ms" << std::setw(11)
            << "total ms\n";
  for (const Exchange& e : exchanges) {
    std::cout << "   " << std::left << std::setw(52) << e.What << std::right << std::setw(6) << e.Count << std::setw(8)
              << e.FrameBytes << std::setw(8) << e.ReplyBytes << std::setw(10) << Fixed(e.WaitMs, 0) << std::setw(10)
              << Fixed(e.Ms(), 1) << "\n";
    totalMs += e.Ms();
    wireMs += e.WireMs();
    overlappedMs += e.OverlappedMs();
  }
  std::cout << "   bound, frames then waits:   " << Fixed(totalMs / 1000, 3) << " s (of it " << Fixed(wireMs / 1000, 3)
            << " s on the wire, the rest prescribed waits)\n"
            << "   bound, waits from hand-over: " << Fixed(overlappedMs / 1000, 3)
            << " s (the updater counts a wait from the moment it hands the frame to the\n"
            << "                                port, so the frames go out within the waits behind them)\n";
  if (measuredS) {
    const double ratio = *measuredS / (totalMs / 1000);
    std::cout << "   measured one-module programming phase " << Fixed(*measuredS, 3) << " s; / bound "
              << Fixed(ratio, 3) << " (goal <= " << Fixed(kOverBoundGoal, 2) << ": " << Verdict(ratio <= kOverBoundGoal)
              << "); / bound from hand-over " << Fixed(*measuredS / (overlappedMs / 1000), 3) << "\n";
  } else {
    std::cout << "   (no one-module programming phase measured)\n";
  }
  std::cout << "\n";
  return totalMs / 1000;
}

// ---- discovery on the virtual clock ----

// The board and the operator of a run that nobody watches and nobody reads.
class QuietBoard final : public quillon::StatusBoard {
 public:
  void Clear() override {}
  void AddLine(std::string_view) override {}
  void ReplaceLine(std::string_view) override {}
  void AppendLine(std::string_view) override {}
  void ShowStatus(std::string_view, int, std::uint8_t) override {}
  void ShowProgress(std::int32_t, std::int32_t, std::int32_t) override {}
};

class AbsentOperator final : public quillon::Operator {
 public:
  quillon::BoxReply ShowMessage(quillon::BoxKind, quillon::BoxButtons buttons, const std::string&) override {
    return buttons == quillon::BoxButtons::Ok ? quillon::BoxReply::Ok : quillon::BoxReply::No;
  }
  quillon::ChoiceResult Choose(const quillon::ChoiceDialog&) override { return {}; }
};

struct Discovery {
  double VirtualS = 0;
  int Found = 0;
  int Frames = 0;
};

// scanOnly: only the search for the modules (the keypad bus's group scan, the reader bus's range
// search), without the identity reading.
Discovery Discover(quillon::sim::BusKind kind, std::uint16_t hostType, std::uint16_t moduleType, int modules,
                   bool scanOnly = false) {
  quillon::sim::BusLineSetup setup;
  setup.Kind = kind;
  for (int a = 1; a <= modules; ++a) {
    quillon::sim::BusModuleSetup module;
    module.Address = static_cast<std::uint16_t>(a);
    module.Type = moduleType;
    setup.Modules.push_back(module);
  }
  std::string error;
  std::unique_ptr<quillon::sim::BusLine> bus = quillon::sim::BusLine::Make(setup, error);
  if (!bus) throw BenchError("cannot make the simulated bus: " + error);

  quillon::VirtualClock clock;
  quillon::SimulatedWire wire{clock};
  QuietBoard board;
  AbsentOperator absent;
  quillon::Context ctx;
  wire.Attach(bus.get());
  ctx.Serial = &wire;
  ctx.Pump = &clock;
  ctx.Board = &board;
  ctx.Dialogs = &absent;
  ctx.SelectedPort = "COM1";
  ctx.LinkChoice = 1;
  ctx.Unattended = true;
  ctx.FirmwareImage.DeviceType = hostType;
  wire.RSinitbps("COM1", static_cast<std::uint32_t>(kLineBps), 'N');
  ctx.LastTick = clock.TickCount();

  const std::uint64_t start = clock.NowUs();
  if (!scanOnly) {
    quillon::discoverBusModules(ctx);
  } else if (kind == quillon::sim::BusKind::Keypad) {
    quillon::groupScan(ctx, "Identification", ctx.BusModuleTable, kGroupRequest);
  } else {
    ctx.BusModuleTable.Reset(quillon::kModuleAbsent);
    quillon::rangeScan(ctx, "Identification", ctx.BusModuleTable, 0, kReaderLastAddress);
  }
  Discovery d;
  d.VirtualS = static_cast<double>(clock.NowUs() - start) / 1e6;
  // A scan leaves the found addresses unread; discovery leaves the types read.
  const std::uint16_t found = scanOnly ? quillon::kModuleUnread : moduleType;
  for (std::uint32_t a = 0; a < quillon::kBusAddresses; ++a)
    if (ctx.BusModuleTable[static_cast<std::uint16_t>(a)].Type == found) ++d.Found;
  d.Frames = bus->Frames();
  wire.Attach(nullptr);
  return d;
}

bool PrintDiscovery(int modules) {
  struct Bus {
    const char* Name;
    quillon::sim::BusKind Kind;
    std::uint16_t HostType, ModuleType;
  };
  const Bus buses[] = {{"keypad", quillon::sim::BusKind::Keypad, 159, 159},
                       {"reader", quillon::sim::BusKind::Reader, 190, 190},
                       {"expander", quillon::sim::BusKind::Expander, 193, 193}};
  std::cout << "3. Discovery on the virtual clock (" << static_cast<int>(kLineBps)
            << " bit/s, modules at addresses 1.." << modules << ", replies 1 ms after each frame)\n"
            << "   (the search alone: the keypad bus's group scan, the reader bus's range search)\n"
            << "   " << std::left << std::setw(10) << "bus" << std::right << std::setw(8) << "modules" << std::setw(10)
            << "whole s" << std::setw(10) << "search s" << std::setw(8) << "found" << std::setw(8) << "frames\n";
  bool allFound = true;
  for (const Bus& b : buses) {
    std::vector<int> counts = {0, 1};
    if (modules > 1) counts.push_back(modules);
    for (const int n : counts) {
      const Discovery whole = Discover(b.Kind, b.HostType, b.ModuleType, n);
      std::optional<Discovery> scan;
      if (b.Kind != quillon::sim::BusKind::Expander) scan = Discover(b.Kind, b.HostType, b.ModuleType, n, true);
      allFound = allFound && whole.Found == n && (!scan || scan->Found == n);
      std::cout << "   " << std::left << std::setw(10) << b.Name << std::right << std::setw(8) << n << std::setw(10)
                << Fixed(whole.VirtualS, 3) << std::setw(10) << (scan ? Fixed(scan->VirtualS, 3) : "-") << std::setw(5)
                << whole.Found << "/" << std::left << std::setw(3) << n << std::right << std::setw(7) << whole.Frames
                << "\n";
    }
  }
  if (!allFound) std::cout << "   NOT every module was found: the figures above do not hold\n";
  std::cout << "\n";
  return allFound;
}

// ---- the program ----

struct Options {
  std::vector<int> Counts = {1, 16};
  int Runs = 1;
  bool Pty = true;
  bool Discovery = true;
  bool UpToDate = true;  // the discovery-only runs over the pseudo-terminal
  fs::path Keep;
};

const char* const kUsage =
    "usage: quillon-bus-bench [--modules N,N,...] [--runs R] [--pty-only | --virtual-only] [--no-up-to-date]\n"
    "                         [--keep DIR]\n"
    "  --modules N,...   module counts of the keypad bus runs (default 1,16; 1..64); the first is the\n"
    "                    base of the ratios, and the largest is the module count of the virtual-clock discovery\n"
    "  --runs R          runs of each (default 1; 1..20); the medians are printed\n"
    "  --pty-only        only the runs over the pseudo-terminal and the bound\n"
    "  --virtual-only    only the discovery on the virtual clock and the bound (no real waiting)\n"
    "  --no-up-to-date   leaves out the discovery-only runs over the pseudo-terminal\n"
    "  --keep DIR        works in DIR and leaves the bundle, the logs and the bus summaries there\n";

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    auto [name, value] = SplitOption(argv[i]);
    const bool takesValue = name == "--modules" || name == "--runs" || name == "--keep";
    if (takesValue && !value) {
      if (i + 1 >= argc) return std::nullopt;
      value = argv[++i];
    }
    if (name == "--modules") {
      o.Counts.clear();
      std::string_view list = *value;
      for (;;) {
        const std::size_t comma = list.find(',');
        const auto n = Number(list.substr(0, comma));
        if (!n || *n < 1 || *n > 64) return std::nullopt;
        o.Counts.push_back(static_cast<int>(*n));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    } else if (name == "--runs") {
      const auto n = Number(*value);
      if (!n || *n < 1 || *n > 20) return std::nullopt;
      o.Runs = static_cast<int>(*n);
    } else if (name == "--keep") {
      o.Keep = *value;
    } else if (name == "--pty-only" && !value) {
      o.Discovery = false;
    } else if (name == "--virtual-only" && !value) {
      o.Pty = false;
    } else if (name == "--no-up-to-date" && !value) {
      o.UpToDate = false;
    } else {
      return std::nullopt;
    }
  }
  if (!o.Pty && !o.Discovery) return std::nullopt;
  return o;
}

struct Medians {
  int Modules = 0;
  double WallS = 0, CpuS = 0, BeforeS = 0;
  std::optional<double> ProgrammingS;
};

Medians MedianOf(const std::vector<JigRun>& runs) {
  Medians m;
  std::vector<double> wall, cpu, before, programming;
  for (const JigRun& r : runs) {
    m.Modules = r.Modules;
    wall.push_back(r.WallS);
    cpu.push_back(r.CpuS);
    before.push_back(r.BeforeProgrammingS());
    if (const auto p = r.ProgrammingS()) programming.push_back(*p);
  }
  m.WallS = Median(wall);
  m.CpuS = Median(cpu);
  m.BeforeS = Median(before);
  if (!programming.empty() && programming.size() == runs.size()) m.ProgrammingS = Median(programming);
  return m;
}

int Run(const Options& o) {
  bool asExpected = true;
  std::optional<double> oneModuleProgramming;
  if (o.Pty) {
    const Programs programs = ProgramsBesideSelf("benchmark");
    WorkDir work(o.Keep, "quillon-bus-bench", [](const fs::path&) { return std::string("cannot make a temporary folder"); });
    const Bundle bundle = MakeBundle(work.Path(), programs);

    std::cout << "1. Broadcast programming of a keypad bus over a pseudo-terminal at " << static_cast<int>(kLineBps)
              << " bit/s: \"" << kPort << " FULLAUTO\" against quillon-sim --bus keypad,\n"
              << "   modules of type " << kKeypadType << " at addresses 1..N, each holding an older image; medians of "
              << o.Runs << " run(s). Wall time from the start of the updater's process to its end; the\n"
              << "   programming phase from the prepare requests to the end of the verification.\n"
              << "   " << std::right << std::setw(8) << "modules" << std::setw(11) << "wall s" << std::setw(18)
              << "up to Preparing s" << std::setw(16) << "programming s" << std::setw(8) << "CPU s" << std::setw(13)
              << "wall / base" << std::setw(20) << "programming / base\n";
    std::vector<Medians> rows;
    for (const int count : o.Counts) {
      std::vector<JigRun> runs;
      for (int r = 0; r < o.Runs; ++r) {
        runs.push_back(RunJig(work.Path(), programs, bundle, count, false, r));
        asExpected = asExpected && runs.back().AsExpected();
      }
      rows.push_back(MedianOf(runs));
      const Medians& m = rows.back();
      const Medians& base = rows.front();
      std::cout << "   " << std::setw(8) << m.Modules << std::setw(11) << Fixed(m.WallS, 2) << std::setw(18)
                << Fixed(m.BeforeS, 2) << std::setw(16) << (m.ProgrammingS ? Fixed(*m.ProgrammingS, 2) : "-")
                << std::setw(8) << Fixed(m.CpuS, 2) << std::setw(13) << Fixed(m.WallS / base.WallS, 3) << std::setw(19)
                << (m.ProgrammingS && base.ProgrammingS ? Fixed(*m.ProgrammingS / *base.ProgrammingS, 3) : "-") << "\n"
                << std::flush;
    }
    if (rows.front().Modules == 1) oneModuleProgramming = rows.front().ProgrammingS;
    if (rows.size() > 1) {
      const Medians& base = rows.front();
      const Medians& last = rows.back();
      const double whole = last.WallS / base.WallS;
      std::cout << "   " << last.Modules << " modules / " << base.Modules << ": whole process " << Fixed(whole, 3)
                << ", goal <= " << Fixed(kManyOverOneGoal, 2) << ": " << Verdict(whole <= kManyOverOneGoal);
      if (last.ProgrammingS && base.ProgrammingS) {
        const double phase = *last.ProgrammingS / *base.ProgrammingS;
        std::cout << "; programming phase " << Fixed(phase, 3) << ": " << Verdict(phase <= kManyOverOneGoal);
      }
      std::cout << "\n";
    }
    if (o.UpToDate) {
      std::cout << "   Discovery alone over the same line (every module already holds the bundle's image, so the\n"
                << "   run lists them, checks none and ends with " << kNothingCheckedExitCode << "):\n";
      for (const int count : o.Counts) {
        std::vector<JigRun> runs;
        for (int r = 0; r < o.Runs; ++r) {
          runs.push_back(RunJig(work.Path(), programs, bundle, count, true, r));
          asExpected = asExpected && runs.back().AsExpected();
        }
        const Medians m = MedianOf(runs);
        std::cout << "   " << std::setw(8) << m.Modules << std::setw(11) << Fixed(m.WallS, 2) << " s wall, "
                  << Fixed(m.CpuS, 2) << " s CPU\n"
                  << std::flush;
      }
    }
    std::cout << "\n";
  }
  PrintBound(oneModuleProgramming);
  if (o.Discovery) asExpected = PrintDiscovery(*std::max_element(o.Counts.begin(), o.Counts.end())) && asExpected;
  if (!asExpected) {
    std::cerr << "quillon-bus-bench: a run did not end as it should; its figures do not count\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  const sigset_t stop = StopSignals();
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  try {
    return Run(*options);
  } catch (const std::exception& e) {
    std::cerr << "quillon-bus-bench: " << e.what() << '\n';
    return 1;
  }
}
