// The program without a display, as a jig or a terminal session starts it: every command line
// ends on its own, with the documented exit code and a message that says what happened.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
const std::string kBin = QUILLON_BIN_DIR;

using test::CommandResult;
using test::RunCommand;

// A bundle, run without a display. Each case ends in a few seconds; one still running after
// 20 s (room for a sanitizer build on a loaded machine) has hung and is killed, with an exit
// status no case expects.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = dir_.Path() / "ports";
    fs::create_directories(ports_);
  }

  // One container for each sample: its kind and quillon-sample's description options.
  struct Sample {
    int Kind;
    std::string Options;
  };
  std::string Pack(const std::string& name, const std::vector<Sample>& samples) {
    std::string containers;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::string payload = dir_ / (name + std::to_string(i) + ".bin");
      const std::string kind = std::to_string(samples[i].Kind);
      const CommandResult made =
          RunCommand(kBin + "/quillon-sample --kind " + kind + " " + samples[i].Options + " -o " + payload);
      EXPECT_EQ(made.ExitCode, 0) << made.Output;
      containers += " " + kind + ":" + payload;
    }
    const std::string bundle = dir_ / name;
    const CommandResult packed = RunCommand(kBin + "/quillon-pack --output " + bundle + containers);
    EXPECT_EQ(packed.ExitCode, 0) << packed.Output;
    return bundle;
  }

  // Standard output and standard error together, or standard error alone.
  CommandResult Run(const std::string& bundle, const std::string& args, bool errorsOnly = false) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUILLON_PORTS_DIR=" +
                                ports_.string() + " timeout -s KILL 20 " + bundle + " " + args;
    return errorsOnly ? RunCommand("{ " + command + " 2>&1 >/dev/null; }", false) : RunCommand(command);
  }

  // A port whose device is silent: the test holds the other end of a pseudo-terminal, linked
  // into the ports folder as name. Its terminal's path.
  std::string SilentPort(const std::string& name) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    const std::string pts = ::ptsname(master_);
    fs::create_symlink(pts, ports_ / name);
    return pts;
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }

  test::ScratchDir dir_;
  fs::path ports_;
  int master_ = -1;
};

const char* const kType88 = "--length 32768 --type 88 --version 2.05";

TEST_F(HeadlessTest, CommandLinesEndWithTheirExitCodeAndSayWhy) {
  const std::string bundle = Pack("bundle", {{0, kType88}});
  // A COM9 that is no serial port at all.
  test::WriteFile(dir_ / "plain-file", {1, 2, 3});
  fs::create_symlink(dir_ / "plain-file", ports_ / "COM9");
  const struct {
    std::string args;
    int exitCode;
    std::string says;
  } cases[] = {
      {"", 2, "there is no display"},
      {"7", 2, "there is no display"},
      {"OVERWRITE", 2, "there is no display"},
      {"--bogus", 2, "unknown option \"--bogus\""},
      {"0 FULLAUTO", 2, "\"0\" is not a COM number from 1 to 256"},
      {"257 FULLAUTO", 2, "\"257\" is not a COM number"},
      {"-1 AUTO", 2, "\"-1\" is not a COM number"},
      {"COM7 AUTO", 2, "\"COM7\" is not a COM number"},
      {"7 BOGUS", 2, "unknown keyword \"BOGUS\""},
      {"7 AUTO", 2, "Port COM7 cannot be opened: no such port"},
      {"7 fullauto", 2, "Port COM7 cannot be opened: no such port"},
      {"9 AUTO", 2, "Port COM9 cannot be opened: not a serial port"},
      {"--help", 0, "Exit codes:"},
      {"--help", 0, "--usb-serial TEXT"},
      {"7 AUTO --usb-serial", 2, "--usb-serial needs the serial number of a USB device"},
      {"7 --usb-serial 0042A7 AUTO", 2, "Port COM7 cannot be opened: no such port"},
      {"--help", 0, "--report FILE"},
      {"7 AUTO --report", 2, "--report needs the name of the file to write the report to"},
  };
  for (const auto& c : cases) {
    const CommandResult run = Run(bundle, c.args);
    EXPECT_EQ(run.ExitCode, c.exitCode) << "'" << c.args << "'\n" << run.Output;
    EXPECT_NE(run.Output.find(c.says), std::string::npos) << "'" << c.args << "'\n" << run.Output;
  }
  // A usage error shows the usage on standard error.
  const CommandResult usage = Run(bundle, "7 BOGUS", true);
  EXPECT_NE(usage.Output.find("usage: quillon"), std::string::npos) << usage.Output;
}

TEST_F(HeadlessTest, StartUpQuestionsAreAnsweredAsNobodyIsThere) {
  // Without firmware an unattended run ends with 1 instead of waiting in an invisible window.
  const std::string empty = Pack("empty", {});
  for (const std::string args : {"7 AUTO", "7 FULLAUTO"}) {
    const CommandResult run = Run(empty, args);
    EXPECT_EQ(run.ExitCode, 1) << args << "\n" << run.Output;
  }
  // A kind-2 firmware that does not say which device it is for asks for the device type at
  // start-up; nobody answers, so nothing is loaded.
  const std::string undescribed = Pack("undescribed", {{2, "--length 4096 --no-description"}});
  const CommandResult chooser = Run(undescribed, "7 FULLAUTO");
  EXPECT_EQ(chooser.ExitCode, 1) << chooser.Output;
  EXPECT_NE(chooser.Output.find("Choose device"), std::string::npos) << chooser.Output;
  EXPECT_NE(chooser.Output.find("(no operator: Cancel"), std::string::npos) << chooser.Output;
  // A set with one member missing is only a notice: it is acknowledged and the run goes on to
  // the (missing) port.
  const std::string incomplete = Pack("incomplete", {{0, "--length 32768 --type 301 --version 1.00"}});
  const CommandResult notice = Run(incomplete, "7 FULLAUTO");
  EXPECT_EQ(notice.ExitCode, 2) << notice.Output;
  EXPECT_NE(notice.Output.find("Incomplete set of firmwares.\n  (no operator: OK)"), std::string::npos)
      << notice.Output;
}

// A jig's report is left also by a program that ends without a run: it says so, and why.
TEST_F(HeadlessTest, AProgramEndingWithoutARunStillLeavesItsReport) {
  const std::string empty = Pack("empty", {});
  const std::string report = dir_ / "report.json";
  const CommandResult run = Run(empty, "7 FULLAUTO --report " + report);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  const test::Bytes bytes = test::ReadFile(report);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\"run_made\": false"), std::string::npos) << text;
  EXPECT_NE(text.find("\"exit_code\": 1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"exit_meaning\": \"no firmware could be loaded"), std::string::npos) << text;
}

TEST_F(HeadlessTest, AnUnattendedRunWhoseDeviceNeverAnswersEnds) {
  const std::string bundle = Pack("bundle", {{0, kType88}});
  SilentPort("COM8");
  for (const std::string args : {"8 AUTO", "8 FULLAUTO"}) {
    const CommandResult run = Run(bundle, args);
    EXPECT_EQ(run.ExitCode, 3) << args << "\n" << run.Output;
  }
}

// A signal during a run ends it as Stop does, with its line and the run's exit code; a
// second one ends the program at once.
TEST_F(HeadlessTest, ASignalStopsTheRunAndASecondEndsTheProgramAtOnce) {
  const std::string bundle = Pack("bundle", {{0, kType88}});
  const std::string pts = SilentPort("COM8");
  const std::string out = dir_ / "out.txt";
  for (const int signals : {1, 2}) {
    SCOPED_TRACE(signals);
    // The run waits for a device that never answers; the signals come once it holds the port.
    // Two different signals, as two of the same kind may merge into one while pending.
    const std::string kill = signals == 1 ? "kill -TERM $p" : "kill -INT $p; kill -TERM $p";
    const CommandResult run = RunCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUILLON_PORTS_DIR=" + ports_.string() + " " + bundle +
        " 8 FULLAUTO >" + out + " 2>&1 & p=$!; for i in $(seq 400); do ls -l /proc/$p/fd 2>/dev/null | grep -q '" +
        pts + "$' && break; sleep 0.05; done; " + kill + "; ( sleep 20; kill -KILL $p ) >/dev/null 2>&1 & w=$!; " +
        "wait $p; s=$?; kill $w 2>/dev/null; cat " + out + "; exit $s");
    if (signals == 1) {
      EXPECT_EQ(run.ExitCode, 3) << run.Output;
      EXPECT_NE(run.Output.find("Run interrupted by SIGTERM"), std::string::npos) << run.Output;
    } else {
      // Ended by the handler of whichever came second.
      EXPECT_TRUE(run.ExitCode == 128 + SIGTERM || run.ExitCode == 128 + SIGINT) << run.ExitCode << run.Output;
    }
  }
}

// A serial port the user may not open: the status line on standard output says which port,
// that permission is missing and what gives it (the group that owns the port). The bundle runs
// as an unprivileged user against a real pseudo-terminal owned by root and the dialout group.
TEST_F(HeadlessTest, APortTheUserMayNotOpenSaysWhatToDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to give the port away and run as nobody";
  const std::string bundle = Pack("bundle", {{0, kType88}});
  const std::string pts = SilentPort("COM7");
  const group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group here";
  ASSERT_EQ(::chown(pts.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(pts.c_str(), 0660), 0);
  // nobody reaches the bundle, the ports folder and this build's library.
  for (const fs::path& p : {dir_.Path(), ports_}) fs::permissions(p, fs::perms::others_read | fs::perms::others_exec,
                                                                    fs::perm_options::add);
  const CommandResult run = RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups env -u DISPLAY -u WAYLAND_DISPLAY "
                                       "-u QT_QPA_PLATFORM HOME=/nonexistent QUILLON_PORTS_DIR=" +
                                       ports_.string() + " timeout -s KILL 20 " + bundle + " 7 FULLAUTO");
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  for (const std::string says : {"Port COM7 cannot be opened: permission denied", "group dialout",
                                 "usermod -aG dialout"})
    EXPECT_NE(run.Output.find(says), std::string::npos) << says << " in\n" << run.Output;
}

}  // namespace
}  // namespace quillon
