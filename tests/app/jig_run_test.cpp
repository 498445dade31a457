// The program as a production jig runs it, against a simulated device on a pseudo-terminal:
// a bundle made by the packer, the device already holding the bundle's firmware.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace quillon {
namespace {

namespace fs = std::filesystem;
const std::string kBin = QUILLON_BIN_DIR;

using test::CommandResult;
using test::RunCommand;

// quillon-sim in the background for the length of a test.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/quillon-sim");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  bool Started() const { return pid_ > 0; }
  // Ends the simulator as an operator would (it then writes its summary); its exit code.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

bool WaitForLink(const fs::path& link) {
  for (int i = 0; i < 500; ++i) {
    std::error_code error;
    if (fs::is_symlink(link, error)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(JigRun, DeviceAlreadyHoldingTheFirmwareEndsWithFiveOnStandardOutput) {
  test::ScratchDir dir;
  const std::string payload = dir / "fw.bin";
  const std::string bundle = dir / "bundle";
  ASSERT_EQ(RunCommand(kBin + "/quillon-sample --kind 0 --length 32768 --type 81 --version 2.05 -o " + payload)
                .ExitCode,
            0);
  ASSERT_EQ(RunCommand(kBin + "/quillon-pack --output " + bundle + " 0:" + payload).ExitCode, 0);
  const fs::path ports = dir.Path() / "ports";
  SimProcess sim({"--type", "81", "--port-link", (ports / "COM7").string(), "--isp-version", "1.06", "--firmware",
                  payload, "--kind", "0", "--summary", dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(WaitForLink(ports / "COM7"));

  const CommandResult run = RunCommand("QUILLON_PORTS_DIR=" + ports.string() +
                                           " QT_QPA_PLATFORM=offscreen timeout 300 " + bundle + " 7 AUTO",
                                       false);
  EXPECT_EQ(run.ExitCode, 5) << run.Output;
  EXPECT_NE(run.Output.find("Comparing  the same"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Restarting  ok"), std::string::npos) << run.Output;

  EXPECT_EQ(sim.Stop(), 0);
  const test::Bytes summary = test::ReadFile(dir / "summary.json");
  const std::string text(summary.begin(), summary.end());
  EXPECT_NE(text.find("\"blocks_written\": 0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"anomalies\": {}"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillon
