// Whole updates over real pseudo-terminals: the updater (a packed bundle started with "N FULLAUTO",
// headless) against simulated type-88 devices whose boot loader talks at 115200 bit/s.
// Prints the updater's wall time against the time the bytes on the wire need at that rate,
// and the updater's CPU time, for a 1 MiB kind-1 image, a 64 KiB kind-0 image and eight
// 64 KiB updates side by side.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "sim/device_memory.h"
#include "tools/pack/bundle.h"
#include "tools/sample/sample_image.h"

namespace {

namespace fs = std::filesystem;
// The bench programs' shared helpers; the benchmark's own Spawn wraps the shared one.
using namespace quillon::bench;

constexpr std::uint16_t kDeviceType = 88;
constexpr double kLineBps = 115200.0;
constexpr double kBitsPerByte = 10.0;  // start bit, eight data bits, stop bit
constexpr int kUpdatedExitCode = 6;
constexpr auto kLinkWait = std::chrono::seconds(5);
constexpr auto kStopWait = std::chrono::seconds(5);
// An update that takes this long has hung; the 1 MiB image needs about 100 s of wire time.
constexpr auto kUpdateLimit = std::chrono::seconds(900);
constexpr auto kPoll = std::chrono::milliseconds(2);

// Targets the figures are held against.
constexpr double kWallTarget = 1.10;          // wall time / wire bound, one update alone
constexpr double kCpuShareTarget = 0.05;      // updater CPU time / wall time
constexpr double kParallelWallTarget = 1.15;  // wall time / wire bound, each of the parallel updates
constexpr int kParallelCount = 8;
constexpr int kFirstParallelPort = 11;
constexpr int kPromptEveryMs = 250;  // the simulated boot loader's prompt period (its default)

// ---- files ----

// The last lines of a child's output, for an error message.
std::string Tail(const fs::path& path, std::size_t lines = 8) {
  const std::string text = ReadText(path);
  std::size_t start = text.size();
  std::size_t seen = 0;
  while (start > 0 && seen <= lines) {
    --start;
    if (text[start] == '\n' && start + 1 < text.size()) ++seen;
  }
  std::string tail = text.substr(seen > lines ? start + 1 : start);
  if (tail.empty()) return "  (no output)\n";
  std::string indented = "  ";
  for (char c : tail) {
    indented.push_back(c);
    if (c == '\n') indented += "  ";
  }
  while (!indented.empty() && (indented.back() == ' ' || indented.back() == '\n')) indented.pop_back();
  return indented + "\n";
}

// ---- child processes ----

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Starts program with args, its standard output and error going to logFile, its standard
// input from /dev/null, extra variables ("NAME=value") added to the environment. The benchmark
// holds SIGINT and SIGTERM back for itself; its children take them as usual.
pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& logFile,
            const std::vector<std::string>& extraEnv = {}) {
  if (::access(program.c_str(), X_OK) != 0) throw BenchError("cannot run " + program.string() + ": " + std::strerror(errno));
  SpawnSetup setup;
  setup.Output = logFile;
  setup.Environment = extraEnv;
  return quillon::bench::Spawn(program, args, setup);
}

// SIGINT and SIGTERM are blocked in the benchmark and taken here, so that an interrupted
// benchmark still stops its simulators and updaters (their destructors run on the way out).
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Sleeps one poll interval; throws when the benchmark was asked to stop meanwhile.
void PollPause() {
  const int got = AwaitSignal(StopSignals(), kPoll);
  if (got == SIGINT || got == SIGTERM) throw BenchError("interrupted; the simulators and updaters are stopped");
}

// The child's end if it has ended (reaped now), otherwise nothing.
std::optional<Ended> Reap(pid_t pid) {
  int error = 0;
  std::optional<Ended> e = ReapIfEnded(pid, error);
  if (e) return e;
  if (error != 0 && error != EINTR) throw BenchError("cannot wait for process " + std::to_string(pid) + ": " + std::strerror(error));
  return std::nullopt;
}

// A child that is stopped (SIGTERM, then SIGKILL after kStopWait) unless it has been reaped.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, 0)), name_(std::move(o.name_)), ended_(o.ended_) {}

  pid_t Pid() const { return pid_; }
  const std::string& Name() const { return name_; }
  bool Running() const { return pid_ > 0 && !ended_; }
  const std::optional<Ended>& End() const { return ended_; }

  // Checks without blocking whether the child has ended.
  bool Poll() {
    if (!Running()) return false;
    ended_ = Reap(pid_);
    return ended_.has_value();
  }

  // Asks the child to stop and waits for it; kills it if it does not stop in time. True when
  // it stopped by itself (or had already ended).
  bool Stop() {
    if (!Running()) return true;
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
  pid_t pid_ = 0;
  std::string name_;
  std::optional<Ended> ended_;
};

// ---- the update set-up ----

struct Image {
  std::string Title;
  int Kind = 0;
  std::size_t Length = 0;
  std::string IspVersion;  // empty: the simulator's default
  fs::path Bundle, OldFirmware;
};

Bytes Payload(int kind, std::size_t length, const std::string& version, const std::string& date, std::uint32_t seed,
              bool seal) {
  quillon::sample::DescriptionLayout layout;
  layout.Type = kDeviceType;
  layout.Version = version;
  layout.Date = date;
  Bytes payload = quillon::sample::MakePayload(kind, length, layout, seed);
  if (seal) {
    std::string error;
    if (!quillon::sim::SealImage(payload, static_cast<std::uint8_t>(kind), error))
      throw BenchError("cannot seal the kind-" + std::to_string(kind) + " payload: " + error);
  }
  return payload;
}

// Writes the device's older firmware and the bundle carrying the newer one.
Image MakeImage(const fs::path& dir, const Programs& programs, std::string title, int kind, std::size_t length,
                std::string ispVersion, bool seal) {
  Image image;
  image.Title = std::move(title);
  image.Kind = kind;
  image.Length = length;
  image.IspVersion = std::move(ispVersion);
  const std::string stem = "kind" + std::to_string(kind) + "-" + std::to_string(length);
  image.OldFirmware = dir / (stem + "-old.bin");
  image.Bundle = dir / (stem + "-bundle");
  WriteAll(image.OldFirmware, Payload(kind, length, "2.01", "2025-03-11", 7, seal), fs::perms::owner_read | fs::perms::owner_write);
  quillon::pack::BundleOptions options;
  options.Containers.push_back({kind, Payload(kind, length, "2.07", "2026-10-02", 1, seal)});
  try {
    WriteAll(image.Bundle, quillon::pack::BuildBundle(ReadAll(programs.Updater), options), fs::perms::owner_all);
  } catch (const quillon::pack::PackError& e) {
    throw BenchError("cannot pack the kind-" + std::to_string(kind) + " bundle: " + e.what());
  }
  return image;
}

// One simulated device on DIR/ports/COMn.
struct Device {
  int Port = 0;
  fs::path Summary, Log, Commands;
  Child Process;
};

Device StartDevice(const fs::path& dir, const Programs& programs, const Image& image, int port) {
  const std::string com = "COM" + std::to_string(port);
  const fs::path summary = dir / ("sim-" + com + ".json");
  const fs::path log = dir / ("sim-" + com + ".out");
  const fs::path commands = dir / ("sim-" + com + ".log");
  std::vector<std::string> args = {"--type", std::to_string(kDeviceType), "--port-link", (dir / "ports" / com).string(),
                                   "--firmware", image.OldFirmware.string(), "--kind", std::to_string(image.Kind),
                                   "--summary", summary.string(), "--log", commands.string(),
                                   // The device answers at once: the figures are the updater's and the
                                   // wire's. Its boot loader keeps prompting until the key exchange; a
                                   // prompt already on the line when the key message arrives would be read
                                   // as part of the reply, so the period stays well above the updater's
                                   // pause of up to 99 ms between prompt and key.
                                   "--write-us", "0", "--reply-delay-us", "0", "--erase-ms", "0", "--blank-check-ms", "0",
                                   "--prompt-every-ms", std::to_string(kPromptEveryMs)};
  if (!image.IspVersion.empty()) {
    args.push_back("--isp-version");
    args.push_back(image.IspVersion);
  }
  return Device{port, summary, log, commands, Child(Spawn(programs.Sim, args, log), "simulator on " + com)};
}

// Waits until every device's link is there.
void AwaitLinks(const fs::path& dir, std::vector<Device>& devices) {
  const auto deadline = Clock::now() + kLinkWait;
  for (Device& d : devices) {
    const fs::path link = dir / "ports" / ("COM" + std::to_string(d.Port));
    for (;;) {
      std::error_code ec;
      if (fs::is_symlink(link, ec)) break;
      if (d.Process.Poll())
        throw BenchError("the " + d.Process.Name() + " ended at the start (" + Describe(d.Process.End()->Status) +
                         "); its output:\n" + Tail(d.Log));
      if (Clock::now() >= deadline)
        throw BenchError("the " + d.Process.Name() + " made no link " + link.string() + " within 5 s; its output:\n" +
                         Tail(d.Log));
      PollPause();
    }
  }
}

// A number from the simulator's summary.
std::uint64_t SummaryNumber(const std::string& json, const std::string& name, const fs::path& file) {
  const std::string key = "\"" + name + "\": ";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) throw BenchError("the summary " + file.string() + " has no \"" + name + "\"");
  std::size_t i = at + key.size();
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(json[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) throw BenchError("the \"" + name + "\" in " + file.string() + " is too large");
    value = value * 10 + digit;
    digits = true;
  }
  if (!digits) throw BenchError("the \"" + name + "\" in " + file.string() + " is not a number");
  return value;
}

struct Figures {
  int Port = 0;
  double WallS = 0;
  double CpuS = 0;
  std::uint64_t ToDevice = 0, FromDevice = 0;
  int Status = 0;
  // From the device's command log: the key exchange that enters its boot loader to the
  // restart command at the end (0 when the log has neither).
  double SessionS = 0;

  double WireS() const { return static_cast<double>(ToDevice + FromDevice) * kBitsPerByte / kLineBps; }
  double Ratio() const { return WireS() > 0 ? WallS / WireS() : 0; }
  double CpuShare() const { return WallS > 0 ? CpuS / WallS : 0; }
  double SessionRatio() const { return WireS() > 0 ? SessionS / WireS() : 0; }
  bool Updated() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == kUpdatedExitCode; }
};

// Seconds from the device's "key exchange" to its last "restart (restart command)" in its
// command log ("time_us text" lines); 0 when either is missing.
double SessionSeconds(const fs::path& commands) {
  std::istringstream lines(ReadText(commands));
  std::optional<std::uint64_t> entered, restarted;
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::uint64_t us = 0;
    try {
      us = std::stoull(line.substr(0, space));
    } catch (const std::exception&) {
      continue;
    }
    const std::string_view text = std::string_view(line).substr(space + 1);
    if (!entered && text == "key exchange") entered = us;
    if (entered && text == "restart (restart command)") restarted = us;
  }
  if (!entered || !restarted || *restarted < *entered) return 0;
  return static_cast<double>(*restarted - *entered) / 1e6;
}

// Runs one updater per device, all at once, until each has ended; then stops the devices and
// reads their byte counts.
std::vector<Figures> RunUpdates(const fs::path& dir, const Programs& programs, const Image& image,
                                const std::vector<int>& ports) {
  std::vector<Device> devices;
  for (int port : ports) devices.push_back(StartDevice(dir, programs, image, port));
  AwaitLinks(dir, devices);

  const std::vector<std::string> env = {"QUILLON_PORTS_DIR=" + (dir / "ports").string(), "QT_QPA_PLATFORM=offscreen"};
  std::vector<Child> updaters;
  std::vector<Clock::time_point> started;
  std::vector<fs::path> logs;
  for (const Device& d : devices) {
    const std::string com = "COM" + std::to_string(d.Port);
    logs.push_back(dir / ("quillon-" + com + ".out"));
    started.push_back(Clock::now());
    // FULLAUTO, as on a production jig: a run that fails ends the updater too.
    updaters.emplace_back(Spawn(image.Bundle, {std::to_string(d.Port), "FULLAUTO"}, logs.back(), env), "updater on " + com);
  }
  const auto deadline = Clock::now() + kUpdateLimit;
  for (;;) {
    bool running = false;
    for (Child& u : updaters) {
      if (u.Running() && !u.Poll()) running = true;
    }
    if (!running) break;
    if (Clock::now() >= deadline) {
      for (std::size_t i = 0; i < updaters.size(); ++i) {
        if (updaters[i].Running())
          throw BenchError("the " + updaters[i].Name() + " did not end within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kUpdateLimit).count()) +
                           " s; its output:\n" + Tail(logs[i]));
      }
    }
    PollPause();
  }

  for (Device& d : devices) {
    if (!d.Process.Stop()) throw BenchError("the " + d.Process.Name() + " did not stop on SIGTERM");
  }

  std::vector<Figures> figures;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Ended& end = *updaters[i].End();
    Figures f;
    f.Port = devices[i].Port;
    f.WallS = std::chrono::duration<double>(end.At - started[i]).count();
    f.CpuS = CpuSeconds(end.Usage);
    f.Status = end.Status;
    const std::string json = ReadText(devices[i].Summary);
    if (json.empty())
      throw BenchError("the " + devices[i].Process.Name() + " wrote no summary; its output:\n" + Tail(devices[i].Log));
    f.ToDevice = SummaryNumber(json, "bytes_received", devices[i].Summary);
    f.FromDevice = SummaryNumber(json, "bytes_sent", devices[i].Summary);
    f.SessionS = SessionSeconds(devices[i].Commands);
    figures.push_back(f);
  }
  for (std::size_t i = 0; i < figures.size(); ++i) {
    if (!figures[i].Updated()) {
      std::cerr << "quillon-update-bench: the " << updaters[i].Name() << " ended with " << Describe(figures[i].Status)
                << " (" << kUpdatedExitCode << " = updated); its output:\n"
                << Tail(logs[i]);
    }
  }
  return figures;
}

// ---- printing ----

const char* Verdict(bool pass) { return pass ? "PASS" : "MISS"; }

// Prints the figures of one update alone; true when every target is met.
bool PrintSingle(const Image& image, const Figures& f) {
  const bool wallOk = f.Ratio() <= kWallTarget;
  const bool cpuOk = f.CpuShare() < kCpuShareTarget;
  std::cout << image.Title << " (type " << kDeviceType << ", " << static_cast<int>(kLineBps) << " bit/s, COM" << f.Port
            << ")\n"
            << "  wall time of the updater   " << std::setw(9) << Fixed(f.WallS, 2) << " s\n"
            << "  wire bound                 " << std::setw(9) << Fixed(f.WireS(), 2) << " s   (" << f.ToDevice
            << " bytes to the device + " << f.FromDevice << " bytes from it, " << static_cast<int>(kBitsPerByte)
            << " bits a byte)\n"
            << "  wall / wire bound          " << std::setw(9) << Fixed(f.Ratio(), 3) << "     target <= "
            << Fixed(kWallTarget, 2) << ": " << Verdict(wallOk) << "\n"
            << "  of it key exchange..restart" << std::setw(9) << Fixed(f.SessionS, 2) << " s   (/ wire bound "
            << Fixed(f.SessionRatio(), 3) << "; before it: the process start and the wait for the boot\n"
            << "                                          loader's first prompt; for information, no target)\n"
            << "  CPU time (user + system)   " << std::setw(9) << Fixed(f.CpuS, 2) << " s = " << Fixed(100 * f.CpuShare(), 2)
            << " % of the wall time   target < " << Fixed(100 * kCpuShareTarget, 0) << " %: " << Verdict(cpuOk) << "\n"
            << "  end of the updater         " << Describe(f.Status) << " " << (f.Updated() ? "(updated)" : "(NOT updated)")
            << "\n\n"
            << std::flush;
  return wallOk && cpuOk;
}

bool PrintParallel(const Image& image, const std::vector<Figures>& all) {
  std::cout << kParallelCount << " updates at once: " << image.Title << " each (type " << kDeviceType << ", "
            << static_cast<int>(kLineBps) << " bit/s)\n"
            << "  port    wall (s)  wire bound (s)   ratio   CPU (s)   CPU %   exit   target <= "
            << Fixed(kParallelWallTarget, 2) << "   key exchange..restart / wire bound\n";
  bool allOk = true;
  double worst = 0;
  for (const Figures& f : all) {
    const bool ok = f.Ratio() <= kParallelWallTarget;
    allOk = allOk && ok;
    worst = std::max(worst, f.Ratio());
    std::cout << "  COM" << std::left << std::setw(3) << f.Port << std::right << std::setw(11) << Fixed(f.WallS, 2)
              << std::setw(16) << Fixed(f.WireS(), 2) << std::setw(8) << Fixed(f.Ratio(), 3) << std::setw(10)
              << Fixed(f.CpuS, 2) << std::setw(8) << Fixed(100 * f.CpuShare(), 2) << std::setw(7)
              << (WIFEXITED(f.Status) ? std::to_string(WEXITSTATUS(f.Status)) : "sig") << "   " << Verdict(ok)
              << std::setw(20) << Fixed(f.SessionRatio(), 3) << "\n";
  }
  std::cout << "  worst ratio " << Fixed(worst, 3) << ": " << Verdict(allOk) << "\n\n" << std::flush;
  return allOk;
}

int Run(bool single, bool parallel, bool large, const fs::path& keep) {
  const Programs programs = ProgramsBesideSelf("benchmark");
  // With keep, the logs of the devices and of the updaters stay there to be read.
  WorkDir work(keep, "quillon-update-bench",
               [](const fs::path&) { return std::string("cannot make a temporary folder"); });
  const Image largeImage = MakeImage(work.Path(), programs, "1 MiB kind-1 image", 1, 1024 * 1024, "", true);
  const Image small = MakeImage(work.Path(), programs, "64 KiB kind-0 image (legacy class, ISP 1.06)", 0, 64 * 1024, "1.06", false);

  std::cout << "Wall time: from the start of the updater's process to its end. The simulated devices write,\n"
               "erase and answer at once and prompt every "
            << kPromptEveryMs << " ms, so the figures are the updater's and the wire's.\n\n";
  bool updated = true;
  bool targets = true;
  if (single) {
    std::vector<const Image*> images{&small};
    if (large) images.insert(images.begin(), &largeImage);
    for (const Image* image : images) {
      const std::vector<Figures> f = RunUpdates(work.Path(), programs, *image, {5});
      targets = PrintSingle(*image, f.front()) && targets;
      updated = updated && f.front().Updated();
    }
  }
  if (parallel) {
    std::vector<int> ports;
    for (int i = 0; i < kParallelCount; ++i) ports.push_back(kFirstParallelPort + i);
    const std::vector<Figures> f = RunUpdates(work.Path(), programs, small, ports);
    targets = PrintParallel(small, f) && targets;
    for (const Figures& one : f) updated = updated && one.Updated();
  }
  std::cout << "targets: " << (targets ? "all met" : "some MISSED") << "\n";
  if (!updated) {
    std::cerr << "quillon-update-bench: an update did not end with exit code " << kUpdatedExitCode << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool single = true, parallel = true;
  bool large = true;
  fs::path keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (arg == "--no-large") {
      large = false;
    } else if (arg == "--parallel-only") {
      single = false;
    } else if (arg == "--single-only") {
      parallel = false;
    } else {
      std::cerr << "usage: quillon-update-bench [--parallel-only|--single-only] [--no-large] [--keep DIR]\n"
                   "  --no-large  leaves out the 1 MiB update\n"
                   "  --keep DIR  works in DIR and leaves the images, the logs and the summaries there\n";
      return 2;
    }
  }
  if (!single && !parallel) {
    std::cerr << "quillon-update-bench: --parallel-only and --single-only exclude each other\n";
    return 2;
  }
  const sigset_t stop = StopSignals();
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  try {
    return Run(single, parallel, large, keep);
  } catch (const std::exception& e) {
    std::cerr << "quillon-update-bench: " << e.what() << '\n';
    return 1;
  }
}
