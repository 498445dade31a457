/*
 * Implements the fixtures the header declares: in-memory files and program files that hand out
 * copies of their bytes, dialogs answered from queues, a Harness whose Context points at its own
 * members, byte-order and whole-file helpers, and ways to run shell commands or the quillon-sim
 * binary as child processes. Every shell command goes through RunShell, which reads standard
 * output to its end before taking the exit status; RunCommand and RunCommandSplit differ only in
 * where standard error goes. SimProcess spawns the simulator in the background and reaps it in
 * Stop, while RunSimToEnd waits for it and then reads its output file.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/helpers.h"
#include "firmware/catalogue.h"

// Handed to posix_spawn so that each child inherits the test's environment.
extern char** environ;

namespace quillon::test {

std::size_t MemoryFile::ReadAt(std::int64_t offset, std::uint8_t* dst, std::size_t count) {
  if (offset < 0) throw std::runtime_error("negative offset");
  const auto size = static_cast<std::int64_t>(bytes_.size());
  // An offset at or past the end reads 0 bytes rather than failing. For example, with 10 bytes,
  // offset 8 and count 5, only 2 bytes are copied.
  if (offset >= size) return 0;
  const auto n = std::min<std::size_t>(count, static_cast<std::size_t>(size - offset));
  std::memcpy(dst, bytes_.data() + offset, n);
  return n;
}

ScratchDir::ScratchDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so the string's own buffer is passed and then
  // kept as path_.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Removal errors go into an error_code because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

CommandResult RunAndActAfterOutput(const std::string& command, const std::string& out, const std::string& seen,
                                   const std::string& pauseSeconds, const std::string& action) {
  // The program runs in the background with its process number in p. grep polls out up to 1200
  // times, 0.05 s apart (about a minute), and stops as soon as seen appears. After the pause and
  // the action, a watchdog subshell kills p after 20 s. wait takes p's status, the watchdog is
  // killed, out is printed, and p's status becomes the shell's exit code. withErrors is false
  // because the program's standard error already goes into out.
  return RunCommand(command + " >" + out + " 2>&1 & p=$!; for i in $(seq 1200); do grep -q '" + seen + "' " + out +
                        " 2>/dev/null && break; sleep 0.05; done; sleep " + pauseSeconds + "; " + action +
                        "; ( sleep 20; kill -KILL $p ) >/dev/null 2>&1 & w=$!; wait $p; s=$?; kill $w 2>/dev/null; cat " +
                        out + "; exit $s",
                    false);
}

std::string BigEndian32(std::uint32_t v) {
  std::string out;
  // For example, 0x01020304 becomes the bytes 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFFu));
  return out;
}

std::uint32_t BigEndian32At(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // bytes must hold at least at+4 bytes, since nothing is range-checked.
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after writing, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // istreambuf_iterator copies raw bytes with no whitespace skipping, up to end of file.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<RandomAccessFile> MemoryProgramFiles::OpenExecutable() {
  // With ExecutableMissing set, callers get nullptr, as for an executable that cannot be opened.
  if (ExecutableMissing) return nullptr;
  return std::make_unique<MemoryFile>(Executable);
}

std::optional<Bytes> MemoryProgramFiles::ReadResource(std::string_view name) {
  // The looked-up name is upper-cased, so keys in Resources must be stored upper-case or they are
  // never found.
  const auto it = Resources.find(UpperText(name));
  if (it == Resources.end()) return std::nullopt;
  return it->second;
}

BoxReply ScriptedOperator::ShowMessage(BoxKind, BoxButtons buttons, const std::string& text) {
  Messages.push_back(text);
  // With no scripted reply, an Ok-only box gets Ok and every other button set gets No.
  if (Replies.empty()) return buttons == BoxButtons::Ok ? BoxReply::Ok : BoxReply::No;
  const BoxReply reply = Replies.front();
  Replies.pop_front();
  return reply;
}

std::optional<std::string> ScriptedOperator::AskText(const std::string&, const std::string& prompt,
                                                     const std::string&) {
  TextPrompts.push_back(prompt);
  // An exhausted queue answers nullopt, which is read as Cancel.
  if (TextReplies.empty()) return std::nullopt;
  std::optional<std::string> reply = TextReplies.front();
  TextReplies.pop_front();
  return reply;
}

ChoiceResult ScriptedOperator::Choose(const ChoiceDialog& dialog) {
  ShownChoosers.push_back(dialog);
  // An empty queue answers a value-initialised ChoiceResult.
  if (Choices.empty()) return {};
  const ChoiceResult choice = Choices.front();
  Choices.pop_front();
  return choice;
}

Harness::Harness() {
  // Ctx holds raw pointers to this Harness's own members, so it is only usable while this Harness
  // lives.
  Ctx.Dialogs = &Dialogs;
  Ctx.View = &View;
  Ctx.Files = &Files;
}

std::string DeviceNameOf(std::uint16_t type) {
  std::uint16_t code = type;
  return LookupDevice(code, "").Name;
}

Bytes SampleBase() {
  Bytes base(20000);
  // A repeatable pattern where byte i is (7i+3) mod 256, giving 3, 10, 17, and so on over 20000
  // bytes.
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return base;
}

Bytes DescribedPayload(int kind, std::uint16_t type, const std::string& version, std::size_t length,
                       const std::string& date) {
  sample::DescriptionLayout layout;
  layout.Format = 5;
  layout.Type = type;
  layout.Version = version;
  layout.Date = date;
  layout.Language = 1;
  return sample::MakePayload(kind, length, layout, type);
}

Bytes MakeBundle(const std::vector<pack::ContainerInput>& containers, std::optional<std::string> version) {
  pack::BundleOptions options;
  options.Version = std::move(version);
  options.Containers = containers;
  return pack::BuildBundle(SampleBase(), options);
}

namespace {

// Runs a shell command line as it is; its exit code and its standard output.
CommandResult RunShell(const std::string& line) {
  std::string output;
  FILE* pipe = ::popen(line.c_str(), "r");
  // A failed popen is reported as exit code -1 with no output.
  if (pipe == nullptr) return {-1, ""};
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A child killed by a signal, or one that ended abnormally in any other way, yields -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace

CommandResult RunCommand(const std::string& command, bool withErrors) {
  // Standard input comes from /dev/null, so a command that reads input sees end of file at once
  // instead of waiting.
  return RunShell(command + " </dev/null " + (withErrors ? "2>&1" : "2>/dev/null"));
}

SplitCommandResult RunCommandSplit(const std::string& command) {
  // mkstemp creates a uniquely named file. Its descriptor is closed at once because the shell
  // reopens the path by name to hold standard error.
  std::string errors = (std::filesystem::temp_directory_path() / "quillon-stderr-XXXXXX").string();
  const int fd = ::mkstemp(errors.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  const CommandResult run = RunShell(command + " </dev/null 2>'" + errors + "'");
  const Bytes text = ReadFile(errors);
  std::filesystem::remove(errors);
  return {run.ExitCode, run.Output, std::string(text.begin(), text.end())};
}

SimProcess::SimProcess(const std::string& binDir, std::vector<std::string> args) {
  // argv[0] must be the full path, because posix_spawn does not search PATH.
  args.insert(args.begin(), binDir + "/quillon-sim");
  std::vector<char*> argv;
  // These pointers point into the strings in args, so args must stay unchanged until posix_spawn
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // If the spawn fails, pid_ stays -1, so Started() is false and Stop returns -1.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) pid_ = pid;
}

int SimProcess::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Resetting pid_ makes the destructor's call to Stop do nothing after an explicit Stop.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SimRun RunSimToEnd(const std::string& binDir, const std::vector<std::string>& args, const std::filesystem::path& dir) {
  std::vector<std::string> all = {binDir + "/quillon-sim"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outPath = (dir / "run.out").string();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Descriptor 1 truncates run.out, and descriptor 2 opens the same path in append mode, so both
  // streams land in one file without overwriting each other.
  posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  SimRun run;
  if (::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&files);
  std::ifstream in(outPath, std::ios::binary);
  run.Out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

bool WaitForLink(const std::filesystem::path& link) {
  // Makes 500 tries 10 ms apart, about five seconds. The error_code form treats a missing path as
  // "not yet" instead of throwing.
  for (int i = 0; i < 500; ++i) {
    std::error_code error;
    if (std::filesystem::is_symlink(link, error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quillon::test
