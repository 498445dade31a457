// quillon-jig-campaign: the updater as a production jig runs it, against faulty devices.
//
// Each run starts quillon-sim behind a pseudo-terminal in a ports folder of its own, then the
// real packed bundle with "N FULLAUTO" on the offscreen platform, and gives the run one fault
// drawn from its seed: the simulator killed (SIGKILL) or stopped (SIGTERM) in the middle of
// the block writes, the link taken away or the device reset in a block write, noise, garbled
// bytes, slow acknowledgements, a silent period, the updater itself sent SIGTERM or SIGINT in
// the middle of the block writes, or no fault at all. "In the middle of the block writes" is
// the moment the simulator announces (--mark-at-write) that it has begun block write N.
//
// A run must end within its limit; one that does not is a hang: the updater is killed and the
// run counted as such. A run that ends with 5 ("the same") or 6 ("updated") is a false
// success unless the device's memory digest in the simulator's summary is that of the new
// image; when the simulator was killed and left no summary, 5 and 6 are false successes
// outright (the kill comes at a block write in the first half of the image, never after the
// device is done). A run without a fault must end with 6 and the new image in the device.
// Prints the exit codes by fault, the hangs and false successes with their seeds, and the
// longest and the median time to end; exit code 1 when any run hung or succeeded falsely or
// a fault-free run did not update, 0 otherwise, 2 for a usage error, a set-up failure or an
// interruption.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "sim/device_memory.h"
#include "sim/device_profiles.h"
#include "sim/sim_device.h"
#include "tools/pack/bundle.h"
#include "tools/sample/sample_image.h"

namespace {

namespace fs = std::filesystem;
// The bench programs' shared helpers; the campaign's own Spawn wraps the shared one.
using namespace quillon::bench;

constexpr std::uint64_t kMaxRuns = 1'000'000;
constexpr int kMaxJobs = 32;
constexpr auto kLinkWait = std::chrono::seconds(5);
// A simulator asked to stop gets this long before it is killed; a killed child this long to go.
constexpr auto kStopWait = std::chrono::seconds(5);
constexpr auto kReapWait = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr int kDefaultLimitS = 60;
constexpr std::size_t kBlockBytes = 128;

// ---- files ----

// The last lines of a child's output, indented, for the report.
std::string Tail(const fs::path& path, std::size_t lines) {
  std::string text = ReadText(path);
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  std::vector<std::string> kept;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    kept.push_back(line);
    if (kept.size() > lines) kept.erase(kept.begin());
  }
  if (kept.empty()) return "      (no output)\n";
  std::string out;
  for (const std::string& l : kept) out += "      " + l + "\n";
  return out;
}

std::string LastLine(const fs::path& path) {
  std::string tail = Tail(path, 1);
  const std::size_t start = tail.find_first_not_of(' ');
  tail = tail.substr(start == std::string::npos ? 0 : start);
  while (!tail.empty() && tail.back() == '\n') tail.pop_back();
  return tail;
}

// When the device took the last command from the updater, in microseconds of the simulator's
// clock, from its command log ("time_us text" lines); nullopt when it took none.
std::optional<std::uint64_t> LastHeardUs(const fs::path& commands) {
  std::istringstream lines(ReadText(commands));
  std::optional<std::uint64_t> last;
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::uint64_t us = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + space, us);
    if (ec != std::errc() || end != line.data() + space) continue;
    const std::string_view text = std::string_view(line).substr(space + 1);
    for (const std::string_view heard : {"command ", "resync pattern", "anomaly ", "key exchange", "ready handshake"}) {
      if (text.starts_with(heard)) last = us;
    }
  }
  return last;
}

// The start of the message when a folder under parent cannot be made.
std::string CannotMakeFolderUnder(const fs::path& parent) { return "cannot make a folder under " + parent.string(); }

// ---- signals ----

// The campaign holds its stop signals back and takes them in its poll pause, so that an
// interrupted campaign still kills and reaps its children and removes its folders.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}

class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal) : std::runtime_error("interrupted by signal " + std::to_string(signal)) {}
};

void PollPause() {
  const int got = AwaitSignal(StopSignals(), kPoll);
  if (got > 0) throw Interrupted(got);
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGKILL: return "SIGKILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    case SIGBUS: return "SIGBUS";
    default: return "signal " + std::to_string(signal);
  }
}

// ---- child processes ----

// Starts program in a process group of its own (so that a kill reaches whatever it starts),
// its output to outFile, its errors to errFile (empty: to outFile as well), its input from
// /dev/null, with the environment changed as given:
// "NAME=value" sets, "NAME" alone removes. The stop signals are unblocked and at their
// default action in the child, whatever the campaign inherited.
pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& outFile,
            const fs::path& errFile, const std::vector<std::string>& envChanges) {
  SpawnSetup setup;
  setup.Output = outFile;
  setup.Errors = errFile;
  setup.Environment = envChanges;
  setup.OwnProcessGroup = true;
  sigset_t defaults = StopSignals();
  sigaddset(&defaults, SIGPIPE);
  setup.DefaultSignals = defaults;
  return quillon::bench::Spawn(program, args, setup);
}

// A child process that is killed (with its process group) and reaped unless it has ended.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, Clock::time_point started) : pid_(pid), started_(started) {}
  ~Child() { Kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      Kill();
      pid_ = std::exchange(o.pid_, 0);
      started_ = o.started_;
      status_ = std::exchange(o.status_, std::nullopt);
      endedAt_ = o.endedAt_;
      cpuS_ = o.cpuS_;
    }
    return *this;
  }

  bool Started() const { return pid_ > 0; }
  bool Running() const { return pid_ > 0 && !status_; }
  const std::optional<int>& Status() const { return status_; }
  Clock::time_point StartedAt() const { return started_; }
  Clock::time_point EndedAt() const { return endedAt_; }
  // Processor time (user and system) the child used, once it has been reaped.
  double CpuSeconds() const { return cpuS_; }

  // Reaps the child if it has ended; true when it has (now or before).
  bool Poll() {
    if (pid_ <= 0) return false;
    if (status_) return true;
    // A failed wait counts as still running: Kill gives up on the child after kReapWait.
    int error = 0;
    if (const std::optional<Ended> ended = ReapIfEnded(pid_, error)) {
      status_ = ended->Status;
      endedAt_ = ended->At;
      cpuS_ = quillon::bench::CpuSeconds(ended->Usage);
      // Whatever the child started goes with it.
      ::kill(-pid_, SIGKILL);
      return true;
    }
    return false;
  }

  void Signal(int signal) const {
    if (Running()) ::kill(pid_, signal);
  }

  // Kills the child's process group and waits for the child, at most kReapWait.
  void Kill() {
    if (!Running()) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    const auto deadline = Clock::now() + kReapWait;
    while (!Poll() && Clock::now() < deadline) ::usleep(1000);
    if (Running()) {
      std::cerr << "quillon-jig-campaign: process " << pid_ << " did not go after SIGKILL\n";
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  Clock::time_point started_{};
  std::optional<int> status_;
  Clock::time_point endedAt_{};
  double cpuS_ = 0;
};

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return SignalName(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// ---- the devices and their images ----

struct Target {
  std::string Title;
  std::uint16_t Type = 0;
  int Kind = 0;
  std::size_t Length = 0;  // payload bytes
  std::string IspVersion;
  int Blocks = 0;          // block writes of a whole update (from the memory layout)
  fs::path OldFirmware, Bundle;
  std::uint32_t NewDigest = 0;  // memory digest of a device holding the new image
  std::uint32_t OldDigest = 0;
  std::uint32_t LineBps = 0;
  // The time the block writes of a whole update take on the wire: 160 bytes a block (command,
  // address, data, framing and the answer), 10 bits a byte. A run's limit is the campaign's
  // limit plus this, so that a slow line gets the time its bytes need.
  double WireS() const { return static_cast<double>(Blocks) * 160.0 * 10.0 / static_cast<double>(LineBps); }
};

Bytes Payload(const Target& t, const std::string& version, const std::string& date, std::uint32_t seed) {
  quillon::sample::DescriptionLayout layout;
  layout.Type = t.Type;
  layout.Version = version;
  layout.Date = date;
  return quillon::sample::MakePayload(t.Kind, t.Length, layout, seed);
}

// The memory digest the simulator reports for a device of the target that held old and was
// then erased and written block by block with the blocks of fresh that its boot loader takes
// (the blocks of its size class above its boot area); with fresh empty, the device as it
// starts. Bytes of an image past the last block are not written as memory (a small class keeps
// its option values there), so a device updated in full holds them erased.
std::uint32_t DigestOf(const Target& t, const Bytes& old, const Bytes& fresh) {
  const quillon::sim::DeviceProfile* profile = quillon::sim::FindProfile(t.Type);
  if (profile == nullptr) throw BenchError("the simulator knows no device type " + std::to_string(t.Type));
  std::string error;
  quillon::sim::DeviceMemory memory(static_cast<std::uint8_t>(t.Kind), static_cast<std::int32_t>(t.Length + 4),
                                    t.Kind == 0 ? profile->FirstBlock : 0, error);
  if (error.empty()) memory.Load(old, error);
  if (!error.empty()) throw BenchError("cannot lay out the memory of " + t.Title + ": " + error);
  if (!fresh.empty()) {
    memory.Erase(0);
    const std::size_t first = memory.EraseStart(0) / kBlockBytes;
    const std::size_t blocks = std::min<std::size_t>(memory.Layout().Blocks, fresh.size() / kBlockBytes);
    for (std::size_t b = first; b < blocks; ++b)
      memory.WriteBlock(0, b * kBlockBytes, std::span<const std::uint8_t>(fresh).subspan(b * kBlockBytes, kBlockBytes));
  }
  return quillon::sim::MemoryDigest(memory.Bytes());
}

// Writes the device's older firmware and the bundle carrying the newer one.
void MakeImages(Target& t, const fs::path& dir, const fs::path& updater) {
  const std::string stem = "type" + std::to_string(t.Type) + "-kind" + std::to_string(t.Kind) + "-" + std::to_string(t.Length);
  t.OldFirmware = dir / (stem + "-old.bin");
  t.Bundle = dir / (stem + "-bundle");
  const Bytes old = Payload(t, "2.01", "2025-03-11", 7);
  const Bytes fresh = Payload(t, "2.07", "2026-10-02", 1);
  WriteAll(t.OldFirmware, old, fs::perms::owner_read | fs::perms::owner_write);
  quillon::pack::BundleOptions options;
  options.Containers.push_back({t.Kind, fresh});
  try {
    WriteAll(t.Bundle, quillon::pack::BuildBundle(ReadAll(updater), options), fs::perms::owner_all);
  } catch (const quillon::pack::PackError& e) {
    throw BenchError("cannot pack the bundle of " + t.Title + ": " + e.what());
  }
  const quillon::sim::SizeClassLayout* layout =
      t.Kind == 0 ? quillon::sim::LayoutOfClass(static_cast<std::int32_t>(t.Length + 4)) : &quillon::sim::FlatLayout();
  const quillon::sim::DeviceProfile* profile = quillon::sim::FindProfile(t.Type);
  if (layout == nullptr || profile == nullptr || t.Kind != 0)
    throw BenchError(t.Title + ": the campaign takes kind-0 images of a size class the simulator knows");
  t.Blocks = static_cast<int>(layout->Blocks - std::max(layout->FirstBlock, profile->FirstBlock));
  t.LineBps = static_cast<std::uint32_t>(profile->BootBps);
  t.NewDigest = DigestOf(t, old, fresh);
  t.OldDigest = DigestOf(t, old, {});
  if (t.NewDigest == t.OldDigest) throw BenchError("the old and the new image of " + t.Title + " have one digest");
}

// ---- faults ----

enum class Fault {
  None,
  SimKilled,
  SimStopped,
  Disconnect,
  Reset,
  Noise,
  Corrupt,
  SlowAck,
  Silent,
  UpdaterTerm,
  UpdaterInt,
};
constexpr int kFaultCount = 11;

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::None: return "none";
    case Fault::SimKilled: return "sim SIGKILL mid-write";
    case Fault::SimStopped: return "sim SIGTERM mid-write";
    case Fault::Disconnect: return "disconnect at write";
    case Fault::Reset: return "reset at write";
    case Fault::Noise: return "noise";
    case Fault::Corrupt: return "corrupt";
    case Fault::SlowAck: return "slow ack";
    case Fault::Silent: return "silent";
    case Fault::UpdaterTerm: return "updater SIGTERM mid-write";
    case Fault::UpdaterInt: return "updater SIGINT mid-write";
  }
  return "?";
}

// Faults that the campaign itself brings about when the simulator announces block write N.
bool ActsAtMark(Fault f) {
  return f == Fault::SimKilled || f == Fault::SimStopped || f == Fault::UpdaterTerm || f == Fault::UpdaterInt;
}

struct Plan {
  std::uint64_t Seed = 0;
  std::size_t TargetIndex = 0;
  Fault Kind = Fault::None;
  int AtWrite = -1;                 // the block write the fault comes in (-1: none)
  std::vector<std::string> SimArgs; // the simulator's fault options
  std::string Detail;
};

// The run's fault and its details, from the seed alone. The fault kinds take turns by seed,
// so that every kind is there in a short campaign; target, block write, rates and times are
// drawn from the seed.
Plan MakePlan(std::uint64_t seed, const std::vector<Target>& targets, const std::vector<std::size_t>& targetTurns) {
  Plan p;
  p.Seed = seed;
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 0x51);
  const auto below = [&rng](std::uint64_t n) { return n == 0 ? 0 : static_cast<std::uint64_t>(rng() % n); };
  p.Kind = static_cast<Fault>(seed % kFaultCount);
  p.TargetIndex = targetTurns[(seed / kFaultCount) % targetTurns.size()];
  const Target& t = targets[p.TargetIndex];
  // A block write in the first half of the image, past the first few.
  const int firstWrite = std::min(4, t.Blocks / 4);
  const int write = firstWrite + static_cast<int>(below(static_cast<std::uint64_t>(std::max(1, t.Blocks / 2 - firstWrite))));
  switch (p.Kind) {
    case Fault::None:
      p.Detail = "no fault";
      break;
    case Fault::SimKilled:
    case Fault::SimStopped:
    case Fault::UpdaterTerm:
    case Fault::UpdaterInt:
      p.AtWrite = write;
      p.Detail = std::string(p.Kind == Fault::SimKilled     ? "simulator sent SIGKILL"
                             : p.Kind == Fault::SimStopped  ? "simulator sent SIGTERM"
                             : p.Kind == Fault::UpdaterTerm ? "updater sent SIGTERM"
                                                            : "updater sent SIGINT") +
                 " at block write " + std::to_string(write);
      break;
    case Fault::Disconnect:
      p.AtWrite = write;
      p.SimArgs = {"--disconnect-at-write", std::to_string(write)};
      p.Detail = "link gone at block write " + std::to_string(write);
      break;
    case Fault::Reset:
      p.AtWrite = write;
      p.SimArgs = {"--reset-at-write", std::to_string(write)};
      p.Detail = "device reset at block write " + std::to_string(write);
      break;
    case Fault::Noise: {
      const double rate = 0.01 * static_cast<double>(1 + below(10));  // 0.01 .. 0.10 per reply
      p.SimArgs = {"--noise", Fixed(rate, 2)};
      p.Detail = "noise burst before " + Fixed(100 * rate, 0) + " % of the replies";
      break;
    }
    case Fault::Corrupt: {
      // 0.00003 .. 0.0003 per byte: each garbled frame costs the updater a wait for an answer
      // and a retry, so that at most some ten of them keep a run well inside its limit.
      const double rate = 0.00003 * static_cast<double>(1 + below(10));
      p.SimArgs = {"--corrupt", Fixed(rate, 5)};
      p.Detail = "a bit flipped in " + Fixed(100 * rate, 3) + " % of the bytes";
      break;
    }
    case Fault::SlowAck: {
      // Either late but within the updater's wait for an acknowledgement, or past it.
      const std::uint64_t ms = below(2) == 0 ? 5 + below(20) : 1500 + below(1500);
      p.SimArgs = {"--slow-ack", std::to_string(ms)};
      p.Detail = "every \"+\" " + std::to_string(ms) + " ms late";
      break;
    }
    case Fault::Silent: {
      // From some moment of the update on, for a short while or for good.
      const std::uint64_t from = 200 + below(4000);
      const std::uint64_t span = below(2) == 0 ? 300 + below(2000) : 3'600'000;
      p.SimArgs = {"--silent", std::to_string(from) + ":" + std::to_string(span)};
      p.Detail = "silent from " + std::to_string(from) + " ms " +
                 (span >= 3'600'000 ? std::string("on") : "for " + std::to_string(span) + " ms");
      break;
    }
  }
  p.SimArgs.push_back("--seed");
  p.SimArgs.push_back(std::to_string(seed));
  return p;
}

// ---- one run ----

struct Settings {
  std::uint64_t Runs = 40;
  std::uint64_t FirstSeed = 1;
  int Jobs = 2;
  int LimitS = kDefaultLimitS;
  bool Verbose = false;
  fs::path Keep;
};

// How a run ended.
struct Result {
  Plan P;
  int Com = 0;
  bool Hang = false;
  std::optional<int> Status;  // the updater's wait status when it ended by itself
  double Seconds = 0;         // from the updater's start to its end (to its kill for a hang)
  double CpuS = 0;            // the updater's processor time
  bool MarkSeen = false;      // the simulator announced the planned block write (and the
                              // campaign's own fault was carried out then)
  bool SimKilled = false;
  std::optional<std::uint32_t> Digest;  // from the simulator's summary
  bool FalseSuccess = false;
  // The run ended without saying why as the updater must: a signal ends it through Stop with
  // "Run interrupted by SIGxxx" and an exit code (not by the signal itself), and a device that
  // vanished in the middle of the write is reported with "Port COMn lost".
  std::string Unreported;
  std::string Trouble;        // a set-up problem of the run (not the updater's)
  std::string UpdaterLast;    // the last line the updater printed on its standard output
  std::string UpdaterTail, UpdaterErrTail, SimTail;
  std::optional<std::uint64_t> LastHeard;  // when the device took its last command (simulator's clock)
  double LimitS = 0;          // the run's own limit
  double SimStartToUpdaterEndS = 0;  // the simulator's clock at the updater's end (or kill)

  std::optional<int> ExitCode() const {
    if (Status && WIFEXITED(*Status)) return WEXITSTATUS(*Status);
    return std::nullopt;
  }
  // The column of the exit-code table.
  std::string Column() const {
    if (Hang) return "hang";
    if (Status) return DescribeStatus(*Status);
    return "set-up failure";
  }
};

std::optional<std::uint32_t> SummaryDigest(const std::string& json) {
  const std::string key = "\"crc32\": \"";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  const std::size_t end = json.find('"', from);
  if (end == std::string::npos || end - from != 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(json.data() + from, json.data() + end, value, 16);
  if (ec != std::errc() || ptr != json.data() + end) return std::nullopt;
  return value;
}

class Run {
 public:
  Run(Plan plan, int com, const Target& target, const Programs& programs, const Settings& settings, const fs::path& work)
      : target_(target),
        dir_(work, "run-" + std::to_string(plan.Seed), !settings.Keep.empty(), CannotMakeFolderUnder) {
    result_.P = std::move(plan);
    result_.Com = com;
    result_.LimitS = settings.LimitS + target.WireS();
    const std::string comName = "COM" + std::to_string(com);
    link_ = dir_.Path() / "ports" / comName;
    mark_ = dir_.Path() / "write-mark";
    summary_ = dir_.Path() / "sim-summary.json";
    simLog_ = dir_.Path() / "sim.out";
    updaterLog_ = dir_.Path() / "quillon.out";
    updaterErr_ = dir_.Path() / "quillon.err";
    commands_ = dir_.Path() / "sim-commands.log";
    // The updater works beside its own executable: each run has its own (a hard link).
    bundle_ = dir_.Path() / target.Bundle.filename();
    std::error_code ec;
    fs::create_hard_link(target.Bundle, bundle_, ec);
    if (ec) fs::copy_file(target.Bundle, bundle_);

    std::vector<std::string> args = {"--type", std::to_string(target.Type), "--port-link", link_.string(),
                                     "--firmware", target.OldFirmware.string(), "--kind", std::to_string(target.Kind),
                                     "--summary", summary_.string(), "--log", commands_.string()};
    if (!target.IspVersion.empty()) {
      args.push_back("--isp-version");
      args.push_back(target.IspVersion);
    }
    if (ActsAtMark(result_.P.Kind)) {
      args.push_back("--mark-at-write");
      args.push_back(std::to_string(result_.P.AtWrite) + ":" + mark_.string());
    }
    args.insert(args.end(), result_.P.SimArgs.begin(), result_.P.SimArgs.end());
    sim_ = Child(Spawn(programs.Sim, args, simLog_, {}, {}), Clock::now());
  }

  bool Done() const { return stage_ == Stage::Done; }
  const Result& Outcome() const { return result_; }

  // Moves the run on without blocking.
  void Step() {
    const auto now = Clock::now();
    switch (stage_) {
      case Stage::AwaitLink: {
        std::error_code ec;
        if (fs::is_symlink(link_, ec)) {
          StartUpdater();
          return;
        }
        if (sim_.Poll()) return Fail("the simulator ended at the start (" + DescribeStatus(*sim_.Status()) + ")");
        if (now - sim_.StartedAt() > kLinkWait) return Fail("the simulator made no port link within 5 s");
        return;
      }
      case Stage::Updating: {
        if (ActsAtMark(result_.P.Kind) && !result_.MarkSeen) {
          std::error_code ec;
          if (fs::exists(mark_, ec)) {
            result_.MarkSeen = true;
            Act();
          }
        }
        sim_.Poll();
        if (updater_.Poll()) {
          result_.Status = updater_.Status();
          result_.CpuS = updater_.CpuSeconds();
          result_.Seconds = std::chrono::duration<double>(updater_.EndedAt() - updater_.StartedAt()).count();
          result_.SimStartToUpdaterEndS = std::chrono::duration<double>(updater_.EndedAt() - sim_.StartedAt()).count();
          return StopSim();
        }
        if (std::chrono::duration<double>(now - updater_.StartedAt()).count() >= result_.LimitS) {
          result_.Hang = true;
          result_.Seconds = std::chrono::duration<double>(now - updater_.StartedAt()).count();
          result_.SimStartToUpdaterEndS = std::chrono::duration<double>(now - sim_.StartedAt()).count();
          updater_.Kill();
          result_.CpuS = updater_.CpuSeconds();
          return StopSim();
        }
        return;
      }
      case Stage::StoppingSim: {
        if (sim_.Poll()) return Judge();
        if (now - stopAsked_ > kStopWait) {
          result_.Trouble = "the simulator did not stop on SIGTERM";
          sim_.Kill();
          return Judge();
        }
        return;
      }
      case Stage::Done:
        return;
    }
  }

 private:
  enum class Stage { AwaitLink, Updating, StoppingSim, Done };

  void StartUpdater() {
    const std::vector<std::string> env = {"QUILLON_PORTS_DIR=" + (dir_.Path() / "ports").string(),
                                          "QT_QPA_PLATFORM=offscreen", "DISPLAY", "WAYLAND_DISPLAY"};
    updater_ = Child(Spawn(bundle_, {std::to_string(result_.Com), "FULLAUTO"}, updaterLog_, updaterErr_, env), Clock::now());
    stage_ = Stage::Updating;
  }

  void Act() {
    switch (result_.P.Kind) {
      case Fault::SimKilled:
        sim_.Kill();
        result_.SimKilled = true;
        break;
      case Fault::SimStopped:
        sim_.Signal(SIGTERM);
        break;
      case Fault::UpdaterTerm:
        updater_.Signal(SIGTERM);
        break;
      case Fault::UpdaterInt:
        updater_.Signal(SIGINT);
        break;
      default:
        break;
    }
  }

  void StopSim() {
    stage_ = Stage::StoppingSim;
    stopAsked_ = Clock::now();
    sim_.Signal(SIGTERM);
  }

  void Fail(std::string why) {
    result_.Trouble = std::move(why);
    sim_.Kill();
    updater_.Kill();
    Collect();
    stage_ = Stage::Done;
  }

  void Collect() {
    result_.UpdaterLast = LastLine(updaterLog_);
    result_.UpdaterTail = Tail(updaterLog_, 6);
    result_.UpdaterErrTail = Tail(updaterErr_, 3);
    result_.SimTail = Tail(simLog_, 4);
    result_.LastHeard = LastHeardUs(commands_);
  }

  void Judge() {
    if (const std::string json = ReadText(summary_); !json.empty()) result_.Digest = SummaryDigest(json);
    if (!result_.SimKilled && !result_.Digest && result_.Trouble.empty())
      result_.Trouble = "the simulator left no summary with a memory digest";
    const std::optional<int> code = result_.ExitCode();
    const bool claimsFirmware = code && (*code == 5 || *code == 6);
    const bool holds = result_.Digest && *result_.Digest == target_.NewDigest;
    result_.FalseSuccess = claimsFirmware && !holds;
    const std::string said = ReadText(updaterLog_);
    const auto says = [&said](const std::string& text) { return said.find(text) != std::string::npos; };
    if (result_.MarkSeen && (result_.P.Kind == Fault::UpdaterTerm || result_.P.Kind == Fault::UpdaterInt)) {
      const std::string name = result_.P.Kind == Fault::UpdaterTerm ? "SIGTERM" : "SIGINT";
      if (!code)
        result_.Unreported = "ended by " + name + " itself instead of through Stop";
      else if (!says("Run interrupted by " + name))
        result_.Unreported = "no \"Run interrupted by " + name + "\" line";
    }
    if (result_.MarkSeen && !claimsFirmware &&
        (result_.P.Kind == Fault::SimKilled || result_.P.Kind == Fault::SimStopped || result_.P.Kind == Fault::Disconnect) &&
        !says(" lost: the device is gone"))
      result_.Unreported = "no \"lost\" line for the vanished device";
    Collect();
    stage_ = Stage::Done;
  }

  const Target& target_;
  TempDir dir_;
  fs::path link_, mark_, summary_, simLog_, updaterLog_, updaterErr_, commands_, bundle_;
  // The updater is declared after the simulator, so it goes first when a run is abandoned.
  Child sim_;
  Child updater_;
  Stage stage_ = Stage::AwaitLink;
  Clock::time_point stopAsked_{};
  Result result_;
};

// ---- the report ----

void PrintRun(const Result& r, const std::vector<Target>& targets, const Settings& s) {
  std::ostringstream line;
  line << "seed " << std::setw(5) << r.P.Seed << "  " << std::left << std::setw(26) << FaultName(r.P.Kind) << std::right
       << " type " << std::setw(3) << targets[r.P.TargetIndex].Type << " COM" << std::left << std::setw(4) << r.Com
       << std::right << " -> ";
  if (!r.Trouble.empty() && !r.Hang && !r.Status) {
    line << "SET-UP FAILURE: " << r.Trouble;
  } else if (r.Hang) {
    // Processor time tells a busy loop from a wait for an answer that never comes.
    line << "HANG (killed after " << Fixed(r.Seconds, 1) << " s, CPU " << Fixed(r.CpuS, 1) << " s; ";
    if (r.LastHeard) {
      const double quiet = r.SimStartToUpdaterEndS - static_cast<double>(*r.LastHeard) / 1e6;
      line << "its last command to the device " << Fixed(std::max(quiet, 0.0), 1) << " s before)";
    } else {
      line << (r.SimKilled ? "device killed: no command log)" : "the device took no command)");
    }
  } else {
    line << "exit " << DescribeStatus(*r.Status) << " after " << Fixed(r.Seconds, 1) << " s";
  }
  if (r.FalseSuccess) line << "  FALSE SUCCESS";
  const Target& t = targets[r.P.TargetIndex];
  line << "  [" << r.P.Detail;
  if (ActsAtMark(r.P.Kind) && !r.MarkSeen) line << "; block write " << r.P.AtWrite << " never began";
  line << "; device ";
  if (r.Digest) {
    line << (*r.Digest == t.NewDigest ? "holds the new image" : *r.Digest == t.OldDigest ? "holds the old image" : "holds neither image");
  } else {
    line << (r.SimKilled ? "killed, no summary" : "left no summary");
  }
  line << "]";
  if (!r.Trouble.empty() && (r.Hang || r.Status)) line << "  (" << r.Trouble << ")";
  std::cout << line.str() << "\n";
  if (s.Verbose || r.Hang || r.FalseSuccess || (!r.Trouble.empty() && !r.Status)) {
    std::cout << "    updater's last lines:\n" << r.UpdaterTail;
    if (s.Verbose) std::cout << "    updater's last error lines:\n" << r.UpdaterErrTail;
    if (s.Verbose || !r.Trouble.empty()) std::cout << "    simulator's last lines:\n" << r.SimTail;
  }
  std::cout << std::flush;
}

// A run without a fault must update the device: one that does not shows the updater (or the
// campaign's set-up) broken, and a campaign whose devices are never updated proves nothing.
bool NotUpdatedWithoutFault(const Result& r, const std::vector<Target>& targets) {
  if (r.P.Kind != Fault::None || r.Hang || !r.Status) return false;
  return r.ExitCode() != 6 || !r.Digest || *r.Digest != targets[r.P.TargetIndex].NewDigest;
}

int Report(const std::vector<Result>& results, const std::vector<Target>& targets, const Settings& s,
           double wallS) {
  std::map<int, std::vector<const Result*>> byFault;
  for (const Result& r : results) byFault[static_cast<int>(r.P.Kind)].push_back(&r);
  std::size_t hangs = 0, falseSuccesses = 0, troubles = 0, bySignal = 0, notUpdated = 0, unreported = 0;
  std::vector<double> ends;
  for (const Result& r : results) {
    hangs += r.Hang ? 1u : 0u;
    falseSuccesses += r.FalseSuccess ? 1u : 0u;
    troubles += !r.Trouble.empty() && !r.Hang && !r.Status ? 1u : 0u;
    if (r.Status && WIFSIGNALED(*r.Status)) ++bySignal;
    if (NotUpdatedWithoutFault(r, targets)) ++notUpdated;
    if (!r.Unreported.empty()) ++unreported;
    if (r.Status) ends.push_back(r.Seconds);
  }

  std::cout << "\nexit codes by fault (1 no firmware, 2 port not opened, 3 not in ISP mode, 4 failed or declined,\n"
               "5 the same, 6 updated; SIGxxx: ended by that signal; hang: still running at its limit, killed)\n";
  std::cout << "  " << std::left << std::setw(27) << "fault" << std::right << std::setw(5) << "runs" << std::setw(7)
            << "hangs" << std::setw(7) << "false" << "   exit codes\n";
  for (const auto& [kind, runs] : byFault) {
    std::map<std::string, int> columns;
    std::size_t h = 0, f = 0, unreached = 0;
    for (const Result* r : runs) {
      ++columns[r->Column()];
      h += r->Hang ? 1u : 0u;
      f += r->FalseSuccess ? 1u : 0u;
      if (ActsAtMark(r->P.Kind) && !r->MarkSeen) ++unreached;
    }
    std::cout << "  " << std::left << std::setw(27) << FaultName(static_cast<Fault>(kind)) << std::right << std::setw(5)
              << runs.size() << std::setw(7) << h << std::setw(7) << f << "   ";
    bool first = true;
    for (const auto& [column, count] : columns) {
      std::cout << (first ? "" : ", ") << column << " x" << count;
      first = false;
    }
    if (unreached > 0) std::cout << "  (" << unreached << " never reached the block write)";
    std::cout << "\n";
  }

  std::cout << "\nruns " << results.size() << " (seeds " << s.FirstSeed << ".." << s.FirstSeed + results.size() - 1
            << ", " << s.Jobs << " at once)\n"
            << "hangs " << hangs << "\n"
            << "false successes " << falseSuccesses << "\n";
  std::cout << "fault-free runs that did not end with 6 and the new image " << notUpdated << "\n";
  std::cout << "ends not reported as the updater must (signal, lost port) " << unreported << "\n";
  if (bySignal > 0) std::cout << "ended by a signal, without an exit code " << bySignal << "\n";
  if (troubles > 0) std::cout << "runs whose set-up failed " << troubles << "\n";
  if (!ends.empty()) {
    std::sort(ends.begin(), ends.end());
    const std::size_t n = ends.size();
    const double median = n % 2 == 1 ? ends[n / 2] : (ends[n / 2 - 1] + ends[n / 2]) / 2;
    std::cout << "time to end (over the " << n << " runs that ended): longest " << Fixed(ends.back(), 2) << " s, median "
              << Fixed(median, 2) << " s\n";
  } else {
    std::cout << "time to end: no run ended by itself\n";
  }
  if (hangs > 0) {
    double longestLimit = 0;
    for (const Result& r : results) longestLimit = std::max(longestLimit, r.Hang ? r.LimitS : 0.0);
    std::cout << "(the hangs were killed at their limits, the longest " << Fixed(longestLimit, 1) << " s)\n";
  }
  std::cout << "wall time of the campaign " << Fixed(wallS, 1) << " s\n";

  const auto list = [&](const char* title, auto pick) {
    std::vector<const Result*> picked;
    for (const Result& r : results) {
      if (pick(r)) picked.push_back(&r);
    }
    if (picked.empty()) return;
    std::cout << title << ":\n";
    for (const Result* r : picked) {
      std::cout << "  seed " << r->P.Seed << "  " << FaultName(r->P.Kind) << " (" << r->P.Detail << "), type "
                << targets[r->P.TargetIndex].Type;
      if (r->Hang) {
        std::cout << "; last said: " << (r->UpdaterLast.empty() ? "(nothing)" : r->UpdaterLast);
      } else if (r->Status) {
        std::cout << "; exit " << DescribeStatus(*r->Status);
      }
      if (!r->Unreported.empty()) std::cout << "; " << r->Unreported;
      std::cout << "\n";
    }
  };
  list("hangs", [](const Result& r) { return r.Hang; });
  list("false successes", [](const Result& r) { return r.FalseSuccess; });
  list("fault-free runs that did not update", [&targets](const Result& r) { return NotUpdatedWithoutFault(r, targets); });
  list("ends not reported", [](const Result& r) { return !r.Unreported.empty(); });
  if (troubles > 0) list("set-up failures", [](const Result& r) { return !r.Trouble.empty() && !r.Hang && !r.Status; });
  std::cout << std::flush;
  if (troubles > 0) return 2;
  return hangs > 0 || falseSuccesses > 0 || notUpdated > 0 || unreported > 0 ? 1 : 0;
}

// ---- the campaign ----

int RunCampaign(const Settings& s) {
  const Programs programs = ProgramsBesideSelf("campaign");
  const WorkDir workDir(s.Keep, "quillon-jig-campaign", CannotMakeFolderUnder);
  const fs::path& work = workDir.Path();

  // A 32 KiB image of a scrambled boot loader at 115200 bit/s (256 block writes, a few
  // seconds a run), and a 6 KiB image of one at 4800 bit/s (50 block writes).
  std::vector<Target> targets(2);
  targets[0].Title = "type 88, kind-0 32 KiB image, 115200 bit/s";
  targets[0].Type = 88;
  targets[0].Length = 0x8004 - 4;
  targets[0].IspVersion = "1.06";
  targets[1].Title = "type 81, kind-0 6 KiB image, 4800 bit/s";
  targets[1].Type = 81;
  targets[1].Length = 0x194B - 4;
  targets[1].IspVersion = "1.06";
  for (Target& t : targets) MakeImages(t, work, programs.Updater);
  // Of every four runs in turn, three go to the fast device and one to the slow one.
  const std::vector<std::size_t> targetTurns = {0, 0, 1, 0};

  std::cout << "quillon-jig-campaign: " << s.Runs << " runs from seed " << s.FirstSeed << ", " << s.Jobs
            << " at once; the updater runs \"N FULLAUTO\" headless\n";
  for (const Target& t : targets)
    std::cout << "  " << t.Title << " (" << t.Blocks << " block writes), new image digest " << std::hex
              << std::uppercase << std::setw(8) << std::setfill('0') << t.NewDigest << std::dec << std::setfill(' ')
              << ", a run's limit " << Fixed(s.LimitS + t.WireS(), 1) << " s\n";
  std::cout << "\n" << std::flush;

  const auto started = Clock::now();
  std::vector<Result> results;
  std::vector<std::unique_ptr<Run>> active;
  std::vector<int> slotCom;  // the COM number of each job slot's run
  std::uint64_t next = 0;
  while (results.size() < s.Runs) {
    while (active.size() < static_cast<std::size_t>(s.Jobs) && next < s.Runs) {
      const std::uint64_t seed = s.FirstSeed + next;
      // Runs at once never share a COM number, though each has a ports folder of its own.
      const int com = 1 + static_cast<int>((seed * 7) % 256);
      int unique = com;
      while (std::find(slotCom.begin(), slotCom.end(), unique) != slotCom.end()) unique = unique % 256 + 1;
      Plan plan = MakePlan(seed, targets, targetTurns);
      const Target& target = targets[plan.TargetIndex];
      active.push_back(std::make_unique<Run>(std::move(plan), unique, target, programs, s, work));
      slotCom.push_back(unique);
      ++next;
    }
    for (std::size_t i = 0; i < active.size();) {
      active[i]->Step();
      if (active[i]->Done()) {
        results.push_back(active[i]->Outcome());
        PrintRun(results.back(), targets, s);
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        slotCom.erase(slotCom.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    PollPause();
  }
  std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.P.Seed < b.P.Seed; });
  return Report(results, targets, s, std::chrono::duration<double>(Clock::now() - started).count());
}

const char* const kUsage =
    "usage: quillon-jig-campaign [--runs N] [--first-seed S] [--jobs J] [--limit SECONDS] [--keep DIR] [--verbose]\n"
    "  --runs N        runs, one fault each (default 40)\n"
    "  --first-seed S  seed of the first run; the runs take S, S + 1, ... (default 1)\n"
    "  --jobs J        runs at once, each with its own ports folder and COM number (default 2)\n"
    "  --limit SECONDS a run still going after SECONDS, plus the time its block writes need on\n"
    "                  its device's line, has hung: it is killed (default 60)\n"
    "  --keep DIR      works in DIR and leaves the images and each run's logs there\n"
    "  --verbose       the last lines of the updater and the simulator for every run\n"
    "Runs the packed updater (\"N FULLAUTO\", offscreen) against quillon-sim over pseudo-terminals.\n"
    "Exit code 1 when a run hung, ended with 5 or 6 without the new image in the device, or\n"
    "had no fault and did not update the device.\n";

std::optional<Settings> ParseOptions(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    auto [arg, value] = SplitOption(argv[i]);
    if ((arg == "--help" || arg == "--verbose") && !value) {
      if (arg == "--help") {
        std::cout << kUsage;
        std::exit(0);
      }
      s.Verbose = true;
      continue;
    }
    if (arg != "--runs" && arg != "--first-seed" && arg != "--jobs" && arg != "--limit" && arg != "--keep") {
      std::cerr << "quillon-jig-campaign: unknown option " << argv[i] << "\n" << kUsage;
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= argc) {
        std::cerr << "quillon-jig-campaign: " << arg << " needs a value\n";
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (arg == "--keep") {
      if (value->empty()) {
        std::cerr << "quillon-jig-campaign: --keep needs a folder\n";
        return std::nullopt;
      }
      s.Keep = *value;
      continue;
    }
    const std::optional<std::uint64_t> n = Number(*value);
    const bool ok = n && ((arg == "--runs" && *n >= 1 && *n <= kMaxRuns) ||
                          (arg == "--first-seed" && *n <= UINT32_MAX) ||
                          (arg == "--jobs" && *n >= 1 && *n <= static_cast<std::uint64_t>(kMaxJobs)) ||
                          (arg == "--limit" && *n >= 5 && *n <= 3600));
    if (!ok) {
      std::cerr << "quillon-jig-campaign: bad value \"" << *value << "\" for " << arg
                << " (--runs 1.." << kMaxRuns << ", --jobs 1.." << kMaxJobs << ", --limit 5..3600)\n";
      return std::nullopt;
    }
    if (arg == "--runs") s.Runs = *n;
    if (arg == "--first-seed") s.FirstSeed = *n;
    if (arg == "--jobs") s.Jobs = static_cast<int>(*n);
    if (arg == "--limit") s.LimitS = static_cast<int>(*n);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Settings> settings = ParseOptions(argc, argv);
  if (!settings) return 2;
  const sigset_t stop = StopSignals();
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  // A reader that goes away (a pager, head) must not end the campaign before its children.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    return RunCampaign(*settings);
  } catch (const Interrupted& e) {
    // The runs under way were abandoned on the way here: their children killed and reaped,
    // their folders removed.
    std::cerr << "quillon-jig-campaign: " << e.what() << "; the simulators and updaters are stopped\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quillon-jig-campaign: " << e.what() << '\n';
    return 2;
  }
}
