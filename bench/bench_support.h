// Helpers shared by the bench programs: files, a working folder, child processes started
// with posix_spawn and reaped without blocking, a timed wait for a signal, and the small
// pieces of option parsing and printing they have in common.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// What the helpers throw, and the programs with them, for a set-up or system failure.
class BenchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- files ----

// The whole file; throws when it cannot be opened.
Bytes ReadAll(const fs::path& path);
// The whole file as text; empty when it cannot be opened.
std::string ReadText(const fs::path& path);
// Writes the file anew and gives it perms.
void WriteAll(const fs::path& path, const Bytes& bytes, fs::perms perms);

// Gives the start of the message thrown when a folder under parent cannot be made (the
// system's reason follows it).
using FolderFailure = std::string (*)(const fs::path& parent);

// A new folder parent/stem-XXXXXX, removed with everything in it at the end unless keep.
class TempDir {
 public:
  TempDir(const fs::path& parent, const std::string& stem, bool keep, FolderFailure failure);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// The folder a program works in: keep when it is given (made when missing and left in place,
// so that the images and logs stay there to be read), otherwise a TempDir stem-XXXXXX under the
// temporary directory.
class WorkDir {
 public:
  WorkDir(const fs::path& keep, const std::string& stem, FolderFailure failure);
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  std::optional<TempDir> temp_;
  fs::path path_;
};

// ---- the programs under test ----

struct Programs {
  fs::path Updater, Sim;
};

// quillon and quillon-sim beside the running program; self names the program in the message
// thrown when its own folder cannot be found ("the <self>'s own folder"). Throws when either
// is not there to run. Points LD_LIBRARY_PATH at that folder, for the bundles the benchmark
// packs elsewhere.
Programs ProgramsBesideSelf(const std::string& self);

// ---- child processes ----

struct SpawnSetup {
  fs::path Output;  // standard output, made anew
  fs::path Errors;  // standard error, made anew; empty: to Output as well
  // Changes to the environment: "NAME=value" sets NAME, "NAME" alone removes it.
  std::vector<std::string> Environment;
  // The child leads a process group of its own, so that a kill of the group reaches whatever
  // it starts.
  bool OwnProcessGroup = false;
  // Signals put back to their default action in the child, whatever the parent inherited.
  std::optional<sigset_t> DefaultSignals;
};

// Starts program with args (argv[0] is the program's path), its input from /dev/null. The
// child starts with no signal blocked, whatever the parent blocks for itself. Throws when the
// program cannot be started.
pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const SpawnSetup& setup);

// How a child ended.
struct Ended {
  int Status = 0;  // its wait status
  struct rusage Usage {};
  Clock::time_point At;  // when it was reaped
};

// Processor time (user and system) in the usage.
double CpuSeconds(const struct rusage& usage);

// The child's end if it has ended (reaped now), otherwise nullopt without waiting. error gets
// the errno of a failed wait, 0 when the wait did not fail.
std::optional<Ended> ReapIfEnded(pid_t pid, int& error);

// Waits at most wait for one of signals (blocked by the caller); the signal taken, or 0 or
// less when none came.
int AwaitSignal(const sigset_t& signals, std::chrono::nanoseconds wait);

// ---- options and printing ----

// A command-line word split into an option's name and the value given with it: "--name=value"
// at its first '=', any other word is the name alone.
struct OptionWord {
  std::string Name;
  std::optional<std::string> Value;
};
OptionWord SplitOption(const std::string& word);

// A whole decimal number without sign; nullopt for anything else (empty, other characters,
// too large).
std::optional<std::uint64_t> Number(std::string_view text);

// v with digits places after the point.
std::string Fixed(double v, int digits);

}  // namespace quillon::bench
