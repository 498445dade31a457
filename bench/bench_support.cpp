/*
 * Implements the bench helpers: whole-file reads and writes, temporary or kept working folders,
 * locating the sibling programs, starting children with posix_spawn, reaping them without
 * blocking, timed signal waits and small parsing and printing pieces. Failures throw BenchError,
 * except ReadText, which gives empty text. WorkDir holds an optional TempDir whose destructor
 * removes the folder. ProgramsBesideSelf sets LD_LIBRARY_PATH in this process, and Spawn copies
 * environ, so only children spawned after that call inherit it.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <system_error>

// The process's live environment, read by Spawn so that variables set with setenv reach children.
extern char** environ;

namespace quillon::bench {

// ---- files ----

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An empty file is not an error; it gives empty Bytes.
  if (!in) throw BenchError("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const Bytes& bytes, fs::perms perms) {
  {
    // The inner block closes the stream before the permissions are changed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw BenchError("cannot write " + path.string());
  }
  // Without an error_code this throws filesystem_error rather than BenchError on failure.
  fs::permissions(path, perms);
}

TempDir::TempDir(const fs::path& parent, const std::string& stem, bool keep, FolderFailure failure) : keep_(keep) {
  // mkdtemp rewrites the trailing six X's in place, so pattern is both template and result buffer.
  std::string pattern = (parent / (stem + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    // errno is saved first because failure() and the string building may change it.
    const int error = errno;
    throw BenchError(failure(parent) + ": " + std::strerror(error));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (keep_) return;
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; removal failures are ignored.
  fs::remove_all(path_, ec);
}

WorkDir::WorkDir(const fs::path& keep, const std::string& stem, FolderFailure failure) {
  if (keep.empty()) {
    // TempDir is not copyable, so it is built in place; its folder goes when this WorkDir is
    // destroyed.
    temp_.emplace(fs::temp_directory_path(), stem, false, failure);
    path_ = temp_->Path();
    return;
  }
  std::error_code ec;
  fs::create_directories(keep, ec);
  if (ec) throw BenchError("cannot make " + keep.string() + ": " + ec.message());
  // Made absolute so the stored path does not depend on the current directory.
  path_ = fs::absolute(keep);
}

// ---- the programs under test ----

Programs ProgramsBesideSelf(const std::string& self) {
  std::error_code ec;
  // On Linux this link names the running executable.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw BenchError("cannot find the " + self + "'s own folder: " + ec.message());
  const fs::path bin = exe.parent_path();
  const Programs programs{bin / "quillon", bin / "quillon-sim"};
  for (const fs::path& p : {programs.Updater, programs.Sim}) {
    // X_OK fails both for a missing file and for one that cannot be executed.
    if (::access(p.c_str(), X_OK) != 0) throw BenchError(p.string() + " is not there (build it first)");
  }
  // The bundles a benchmark packs lie in folders of their own, away from the build's library;
  // the programs' run path names no build folder, so they find it through LD_LIBRARY_PATH,
  // which every child inherits.
  if (::setenv("LD_LIBRARY_PATH", bin.c_str(), 1) != 0) throw BenchError("cannot set LD_LIBRARY_PATH");
  return programs;
}

// ---- child processes ----

pid_t Spawn(const fs::path& program, const std::vector<std::string>& args, const SpawnSetup& setup) {
  std::vector<std::string> argStore{program.string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argStore's strings, which must stay unchanged until posix_spawn returns.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The parent's environment without the variables the changes name, then the ones they set.
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // An inherited entry is dropped when any change names it, set or removal alike: with changes
    // {"A=1","B"}, inherited A and B go, then A=1 is added.
    const bool changed = std::any_of(setup.Environment.begin(), setup.Environment.end(),
                                     [&](const std::string& c) { return nameOf(c) == nameOf(entry); });
    if (!changed) envStore.push_back(entry);
  }
  for (const std::string& c : setup.Environment) {
    // A bare name only removes.
    if (c.find('=') != std::string::npos) envStore.push_back(c);
  }
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The mask is always set, to the empty set, so the child blocks no signal.
  int flags = POSIX_SPAWN_SETSIGMASK;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  if (setup.DefaultSignals) {
    posix_spawnattr_setsigdefault(&attributes, &*setup.DefaultSignals);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (setup.OwnProcessGroup) {
    // Group 0 makes the child's own pid its process group id.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, setup.Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (setup.Errors.empty()) {
    // File actions run in order, so descriptor 1 is already the output file when it is duplicated
    // onto 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, setup.Errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw BenchError("cannot start " + program.string() + ": " + std::strerror(rc));
  return pid;
}

double CpuSeconds(const struct rusage& usage) {
  // For example 1 s and 250000 us give 1.25.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::optional<Ended> ReapIfEnded(pid_t pid, int& error) {
  Ended e;
  // With WNOHANG, 0 means the child is still running and a negative result means the wait failed.
  const pid_t got = ::wait4(pid, &e.Status, WNOHANG, &e.Usage);
  // A still-running child also yields error 0.
  error = got < 0 ? errno : 0;
  e.At = Clock::now();
  if (got == pid) return e;
  return std::nullopt;
}

int AwaitSignal(const sigset_t& signals, std::chrono::nanoseconds wait) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
  // Split into whole seconds and the nanosecond rest: 2.5 s becomes {2, 500000000}.
  const timespec pause{static_cast<time_t>(whole.count()), static_cast<long>((wait - whole).count())};
  // On timeout sigtimedwait returns -1 with errno EAGAIN.
  return ::sigtimedwait(&signals, nullptr, &pause);
}

// ---- options and printing ----

OptionWord SplitOption(const std::string& word) {
  OptionWord split{word, std::nullopt};
  // Only "--" words holding '=' are split, at the first one: "--a=b=c" gives name "--a" and value
  // "b=c"; "-x=1" stays whole.
  if (const std::size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
    split.Value = word.substr(eq + 1);
    split.Name.resize(eq);
  }
  return split;
}

std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  // from_chars rejects a sign, reports out-of-range for too large, and at != end rejects trailing
  // text such as "12x".
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return value;
}

std::string Fixed(double v, int digits) {
  std::ostringstream s;
  // For example Fixed(1.5, 2) gives "1.50".
  s << std::fixed << std::setprecision(digits) << v;
  return s.str();
}

}  // namespace quillon::bench
