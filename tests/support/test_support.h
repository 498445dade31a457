// Fixtures for driving the firmware logic without a window or files on disk: a bundle held
// in memory, scripted operator answers, and a recording version label.
#pragma once

#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/operator.h"
#include "core/program_files.h"
#include "tools/pack/bundle.h"
#include "tools/sample/sample_image.h"

namespace quillon::test {

using Bytes = std::vector<std::uint8_t>;

// A file held in memory (a copy of the bytes it was made from).
class MemoryFile final : public RandomAccessFile {
 public:
  explicit MemoryFile(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::size_t ReadAt(std::int64_t offset, std::uint8_t* dst, std::size_t count) override;

 private:
  Bytes bytes_;
};

// A fresh folder under the temporary directory, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command with no input; its exit code (-1 when it did not exit normally) and
// its standard output, with standard error too when withErrors.
struct CommandResult {
  int ExitCode;
  std::string Output;
};
CommandResult RunCommand(const std::string& command, bool withErrors = true);

// Runs command (a program and its arguments, with any environment in front) in the
// background with its output in the file out, and runs the shell command action pauseSeconds
// after that output first holds seen (looked for every 50 ms for up to a minute); in action
// "$p" is the program's process number. The program is killed 20 s after the action at the
// latest. Its exit code and its output, standard error included.
CommandResult RunAndActAfterOutput(const std::string& command, const std::string& out, const std::string& seen,
                                   const std::string& pauseSeconds, const std::string& action);

// Runs a shell command with no input; its exit code (-1 as above), standard output and
// standard error, each on its own.
struct SplitCommandResult {
  int ExitCode;
  std::string Output;
  std::string Errors;
};
SplitCommandResult RunCommandSplit(const std::string& command);

// Whole files on disk; both throw std::runtime_error when the file cannot be used.
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// A 32-bit number as four bytes, most significant first, and back (bytes at at..at+3).
std::string BigEndian32(std::uint32_t v);
std::uint32_t BigEndian32At(std::string_view bytes, std::size_t at);

class MemoryProgramFiles final : public ProgramFiles {
 public:
  Bytes Executable;
  std::map<std::string, Bytes> Resources;  // built-in resources, by upper-case name
  bool ExecutableMissing = false;

  std::string ExecutablePath() const override { return "/opt/quillon/quillon"; }
  std::unique_ptr<RandomAccessFile> OpenExecutable() override;
  std::optional<Bytes> ReadResource(std::string_view name) override;
};

// Answers dialogs from queues and records what was shown. An empty queue answers
// ShowMessage with Ok (or No for questions) and Choose with Cancel.
class ScriptedOperator final : public Operator {
 public:
  std::deque<BoxReply> Replies;
  std::deque<ChoiceResult> Choices;
  std::vector<std::string> Messages;          // texts of every message box, in order
  std::vector<ChoiceDialog> ShownChoosers;    // every chooser shown
  std::deque<std::optional<std::string>> TextReplies;  // answers of the text boxes; empty = Cancel
  std::vector<std::string> TextPrompts;                 // prompts of every text box shown

  BoxReply ShowMessage(BoxKind kind, BoxButtons buttons, const std::string& text) override;
  ChoiceResult Choose(const ChoiceDialog& dialog) override;
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& initial) override;
  // The module check list: every showing is kept as it was shown; each answer may change the
  // checks and says OK (true) or Cancel. Without an answer left the list is confirmed as it is.
  std::deque<std::function<bool(ModuleListRecord&)>> ModuleAnswers;
  std::vector<ModuleListRecord> ShownModuleLists;
  bool ChooseModules(ModuleListRecord& list) override {
    ShownModuleLists.push_back(list);
    if (ModuleAnswers.empty()) return true;
    const auto answer = std::move(ModuleAnswers.front());
    ModuleAnswers.pop_front();
    return answer(list);
  }
};

class RecordingView final : public FirmwareView {
 public:
  std::vector<std::string> Labels;  // every text the label was given
  bool InfoVisible = false;
  void ShowVersionLabel(const std::string& text) override { Labels.push_back(text); }
  void ShowInfoImage() override { InfoVisible = true; }
  std::string Label() const { return Labels.empty() ? std::string() : Labels.back(); }
};

// A Context wired to the fixtures above.
struct Harness {
  MemoryProgramFiles Files;
  ScriptedOperator Dialogs;
  RecordingView View;
  Context Ctx;
  Harness();
};

// The catalogue name of a device type.
std::string DeviceNameOf(std::uint16_t type);

// A stand-in for the updater's executable image (shorter than the appended-data offset).
Bytes SampleBase();

// A described firmware payload of the given kind and type (format 5 blocks carry 16-bit types).
Bytes DescribedPayload(int kind, std::uint16_t type, const std::string& version = "1.00",
                       std::size_t length = 4096, const std::string& date = "2024-01-15");

// A bundle carrying the given containers, with an optional version mark.
Bytes MakeBundle(const std::vector<pack::ContainerInput>& containers,
                 std::optional<std::string> version = std::nullopt);

// quillon-sim (from binDir) in the background for the length of a test.
class SimProcess {
 public:
  SimProcess(const std::string& binDir, std::vector<std::string> args);
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  bool Started() const { return pid_ > 0; }
  // Ends the simulator as an operator would (it then writes its summary); its exit code.
  int Stop();
  // Its process number while it runs (-1 before it started).
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// quillon-sim (from binDir) run with args to its end: its exit code (-1 when it did not end
// normally) and what it wrote to standard output and error, kept in a file in dir.
struct SimRun {
  int Code = -1;
  std::string Out;
};
SimRun RunSimToEnd(const std::string& binDir, const std::vector<std::string>& args, const std::filesystem::path& dir);

// Waits up to five seconds for the simulator's port link to appear.
bool WaitForLink(const std::filesystem::path& link);

}  // namespace quillon::test
