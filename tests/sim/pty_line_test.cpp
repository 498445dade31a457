// The pseudo-terminal line and its real-time driver, seen from the updater's serial port,
// and quillon-sim's command line.
#include "sim/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/shared_device_data.h"
#include "link/port_registry.h"
#include "link/posix_serial.h"
#include "sim/device_profiles.h"
#include "sim/real_time_driver.h"
#include "sim/real_time_pump.h"
#include "support/test_support.h"

namespace quillon::sim {
namespace {

using test::ScratchDir;

// Longest a test waits for bytes to come back through the line.
constexpr int kPatienceMs = 5000;
// The byte that makes the test device drop off the line.
constexpr std::uint8_t kHangUpByte = 0x04;

using test::RealTimePump;

// The updater's port, with its descriptor in view.
class HostPort final : public PosixSerialLink {
 public:
  using PosixSerialLink::PosixSerialLink;
  int Fd() const { return Descriptor(); }
};

// A device that sends its greeting on its first wake-up, then echoes every byte it hears;
// told to, it drops off the line when it hears kHangUpByte, for good or for AwayUs.
class EchoPeer final : public WirePeer {
 public:
  std::string Greeting;
  bool HangUpOnRequest = false;
  std::uint64_t AwayUs = 0;  // 0: it does not come back

  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      heard_.push_back(static_cast<char>(b));
    }
    if (HangUpOnRequest && b == kHangUpByte) {
      line.Disconnect();
      if (AwayUs != 0) backAt_ = atUs + AwayUs;
      return;
    }
    line.DeviceSend(std::string(1, static_cast<char>(b)), atUs);
  }
  std::optional<std::uint64_t> NextWakeUs() const override {
    if (backAt_) return backAt_;
    if (greeted_ || Greeting.empty()) return std::nullopt;
    return 0;
  }
  void OnWake(DeviceEnd& line, std::uint64_t atUs) override {
    if (backAt_) {
      if (atUs < *backAt_) return;
      backAt_.reset();
      line.Reconnect();
      return;
    }
    greeted_ = true;
    line.DeviceSend(Greeting, atUs);
  }
  std::string Heard() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  mutable std::mutex mutex_;
  std::string heard_;
  bool greeted_ = false;
  std::optional<std::uint64_t> backAt_;
};

const std::string kPattern("\x00\x7F\x80\xFF\r\n\x11\x13\x04" "AZaz", 13);

class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    line_ = PtyLine::Create(error);
    ASSERT_NE(line_, nullptr) << error;
    ASSERT_TRUE(line_->Publish(LinkPath(), error)) << error;
  }
  void TearDown() override {
    if (thread_.joinable()) StopDevice();
  }

  std::string LinkPath() const { return ports_ / "COM3"; }
  PortSources Sources() const {
    PortSources sources;
    sources.PortsDir = ports_.Path().string();
    return sources;
  }

  void StartDevice(const LineSetting& deviceLine) {
    line_->SetDeviceLine(deviceLine);
    driver_ = std::make_unique<RealTimeDriver>(*line_, peer_);
    thread_ = std::thread([this] {
      end_ = driver_->Run();
      ended_ = true;
    });
  }
  RealTimeDriver::End StopDevice() {
    driver_->RequestStop();
    thread_.join();
    return end_;
  }
  // The run ends by itself (after a disconnect). One that has not ended within the patience
  // is stopped, and says so.
  RealTimeDriver::End JoinDevice() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!ended_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended_) driver_->RequestStop();
    thread_.join();
    return end_;
  }

  // Reads from the updater's port until count bytes came or the patience ran out.
  std::string HostReceive(std::size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::uint8_t b = 0;
      while (got.size() < count && host_.RSread(b)) got.push_back(static_cast<char>(b));
      if (got.size() < count) host_.WaitInput(50);
    }
    return got;
  }

  ScratchDir ports_;
  std::unique_ptr<PtyLine> line_;
  EchoPeer peer_;
  std::unique_ptr<RealTimeDriver> driver_;
  std::thread thread_;
  RealTimeDriver::End end_ = RealTimeDriver::End::Failed;
  std::atomic<bool> ended_ = false;
  RealTimePump pump_;
  HostPort host_{pump_, [this](std::string_view name) { return DevicePathOf(Sources(), name); }};
};

std::string Garbled(const std::string& bytes, const LineSetting& sent, const LineSetting& heard) {
  std::string out;
  for (char c : bytes) out.push_back(static_cast<char>(ReceivedAs(static_cast<std::uint8_t>(c), sent, heard)));
  return out;
}

struct SettingCase {
  LineSetting Device;
  LineSetting Host;
};

class PtyLineSettingTest : public PtyLineTest, public ::testing::WithParamInterface<SettingCase> {};

// Bytes go through the pseudo-terminal at the updater's setting and come back from the
// echoing device: whole when both ends agree, garbled both ways when they do not.
TEST_P(PtyLineSettingTest, EchoIsCleanExactlyWhenTheSettingsAgree) {
  const SettingCase& c = GetParam();
  StartDevice(c.Device);
  ASSERT_TRUE(host_.RSinitbps("COM3", c.Host.Bps, c.Host.Parity));
  const std::string& message = kPattern;
  host_.RSwrite(message);
  const std::string heardByDevice = Garbled(message, c.Host, c.Device);
  const std::string echoed = HostReceive(message.size());
  EXPECT_EQ(StopDevice(), RealTimeDriver::End::StopRequested);
  EXPECT_EQ(peer_.Heard(), heardByDevice);
  EXPECT_EQ(echoed, Garbled(heardByDevice, c.Device, c.Host));
  if (c.Device == c.Host) {
    EXPECT_EQ(echoed, message);
  } else {
    EXPECT_NE(peer_.Heard(), message);
  }
  EXPECT_EQ(line_->HostLine(), c.Host);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PtyLineSettingTest,
    ::testing::Values(SettingCase{{4800, 'N'}, {4800, 'N'}}, SettingCase{{115200, 'N'}, {115200, 'N'}},
                      SettingCase{{6400, 'N'}, {6400, 'N'}},      // a rate set through termios2
                      SettingCase{{4800, 'N'}, {9600, 'N'}},      // the updater too fast
                      SettingCase{{115200, 'N'}, {6400, 'N'}},    // the updater on a custom rate
                      SettingCase{{19200, 'E'}, {19200, 'E'}},
                      SettingCase{{19200, 'O'}, {19200, 'O'}},
                      SettingCase{{19200, 'N'}, {19200, 'O'}},    // odd parity is seen on the terminal
                      SettingCase{{19200, 'O'}, {19200, 'N'}}));

// The updater closes the port and opens it again at the device's rate: the terminal is
// still there, and the line follows the new setting.
TEST_F(PtyLineTest, FollowsTheUpdaterWhenItReopensAtAnotherRate) {
  StartDevice({6400, 'N'});
  ASSERT_TRUE(host_.RSinitbps("COM3", 4800, 'N'));
  host_.RSwrite("abc");
  const std::string garbled = HostReceive(3);
  EXPECT_EQ(garbled, Garbled(Garbled("abc", {4800, 'N'}, {6400, 'N'}), {6400, 'N'}, {4800, 'N'}));

  host_.RSdone();
  ASSERT_TRUE(host_.RSinitbps("COM3", 6400, 'N'));
  host_.RSwrite("abc");
  EXPECT_EQ(HostReceive(3), "abc");
  EXPECT_EQ(StopDevice(), RealTimeDriver::End::StopRequested);
  EXPECT_EQ(line_->HostLine(), (LineSetting{6400, 'N'}));
}

// The device speaks first, on a wake-up of its own; a longer transfer than the line's
// backlog comes back whole and in order.
TEST_F(PtyLineTest, CarriesTheDevicesOwnBytesAndLongTransfers) {
  peer_.Greeting = "READY\r\n";
  ASSERT_TRUE(host_.RSinitbps("COM3", 115200, 'N'));
  StartDevice({115200, 'N'});
  EXPECT_EQ(HostReceive(7), "READY\r\n");

  std::string block;
  for (std::size_t i = 0; i < kMaxLineBacklog + 1500; ++i) block.push_back(static_cast<char>('0' + i % 64));
  host_.RSwrite(block);
  EXPECT_EQ(HostReceive(block.size()), block);
  EXPECT_EQ(host_.TxDropped(), 0u);
  EXPECT_EQ(StopDevice(), RealTimeDriver::End::StopRequested);
}

// The device drops off: the run ends, the updater's port fails, the link and the terminal
// are gone and the port cannot be opened again.
TEST_F(PtyLineTest, DisconnectTakesThePortAway) {
  const std::string slavePath = line_->SlavePath();
  peer_.HangUpOnRequest = true;
  StartDevice({115200, 'N'});
  ASSERT_TRUE(host_.RSinitbps("COM3", 115200, 'N'));
  host_.RSwrite(std::string(1, static_cast<char>(kHangUpByte)));
  EXPECT_EQ(JoinDevice(), RealTimeDriver::End::Disconnected);
  EXPECT_FALSE(line_->Connected());

  std::uint8_t b = 0;
  EXPECT_FALSE(host_.RSread(b));
  int queued = 0;
  errno = 0;
  EXPECT_NE(::ioctl(host_.Fd(), FIONREAD, &queued), 0);
  EXPECT_EQ(errno, EIO);
  // The link knows its device is gone and drops what is written to it.
  EXPECT_TRUE(host_.PortLost());
  const std::uint64_t dropped = host_.TxDropped();
  host_.RSwrite("x");
  EXPECT_EQ(host_.TxDropped(), dropped + 1);

  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(LinkPath(), ec)));
  EXPECT_FALSE(std::filesystem::exists(slavePath, ec));
  EXPECT_FALSE(PortExists(Sources(), "COM3"));
  host_.RSdone();
  EXPECT_FALSE(host_.RSopen("COM3", 115200, 'N'));
}

// Waits up to the patience for the link at path to be there (or gone); its target then.
std::string AwaitLink(const std::string& path, bool there) {
  namespace fs = std::filesystem;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  for (;;) {
    std::error_code ec;
    const bool is = fs::is_symlink(fs::symlink_status(path, ec));
    if (is == there || std::chrono::steady_clock::now() >= deadline) return is ? fs::read_symlink(path, ec).string() : "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The device takes its port away and brings it back, as a USB-serial device that restarts:
// the driver serves on while the port is away, the link comes back to a new terminal, the
// updater's old descriptor stays hung up, and a fresh open reaches the device.
TEST_F(PtyLineTest, AReconnectIsANewTerminalBehindTheSameLink) {
  const std::string oldTerminal = line_->SlavePath();
  peer_.HangUpOnRequest = true;
  peer_.AwayUs = 300'000;
  StartDevice({115200, 'N'});
  ASSERT_TRUE(host_.RSinitbps("COM3", 115200, 'N'));
  host_.RSwrite(std::string(1, static_cast<char>(kHangUpByte)));
  EXPECT_EQ(AwaitLink(LinkPath(), false), "");
  EXPECT_FALSE(PortExists(Sources(), "COM3"));
  const std::string newTerminal = AwaitLink(LinkPath(), true);
  EXPECT_FALSE(ended_) << EndText(end_);
  ASSERT_EQ(newTerminal.rfind("/dev/pts/", 0), 0u) << newTerminal;
  EXPECT_NE(newTerminal, oldTerminal);
  EXPECT_EQ(line_->SlavePath(), newTerminal);
  EXPECT_TRUE(std::filesystem::exists(newTerminal));
  EXPECT_TRUE(host_.PortPresent("COM3"));

  // The old descriptor: hung up (a read ends with EIO, or at once with nothing).
  char c = 0;
  errno = 0;
  const ssize_t got = ::read(host_.Fd(), &c, 1);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == EIO)) << got << " " << errno;
  host_.RSwrite("lost");
  EXPECT_TRUE(host_.PortLost());

  host_.RSdone();
  ASSERT_TRUE(host_.RSinitbps("COM3", 115200, 'N'));
  host_.RSwrite("back");
  EXPECT_EQ(HostReceive(4), "back");
  EXPECT_EQ(StopDevice(), RealTimeDriver::End::StopRequested);
  EXPECT_EQ(peer_.Heard(), std::string(1, static_cast<char>(kHangUpByte)) + "back");
}

// Where the link may go: a symbolic link (also a dangling one) is replaced, any other entry
// is refused and left as it was, a missing folder is made.
TEST_F(PtyLineTest, PublishReplacesOnlySymbolicLinks) {
  namespace fs = std::filesystem;
  std::string error;
  EXPECT_TRUE(PortExists(Sources(), "COM3"));
  EXPECT_EQ(fs::read_symlink(LinkPath()), line_->SlavePath());

  fs::create_symlink("/nonexistent/tty", ports_ / "COM4");
  EXPECT_TRUE(line_->Publish(ports_ / "COM4", error)) << error;
  EXPECT_EQ(fs::read_symlink(ports_ / "COM4"), line_->SlavePath());
  EXPECT_FALSE(fs::exists(fs::symlink_status(LinkPath())));  // the earlier link is withdrawn

  EXPECT_TRUE(line_->Publish(ports_ / "new/folder/COM5", error)) << error;
  EXPECT_EQ(fs::read_symlink(ports_ / "new/folder/COM5"), line_->SlavePath());

  std::ofstream(ports_ / "COM6") << "keep";
  fs::create_directory(ports_ / "COM7");
  for (const std::string name : {"COM6", "COM7"}) {
    error.clear();
    EXPECT_FALSE(line_->Publish(ports_ / name, error)) << name;
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(ports_ / name))) << name;
  }
  EXPECT_EQ(fs::read_symlink(ports_ / "new/folder/COM5"), line_->SlavePath());

  // Unpublishing leaves a link alone that another simulator has taken over since.
  fs::remove(ports_ / "new/folder/COM5");
  fs::create_symlink("/dev/pts/elsewhere", ports_ / "new/folder/COM5");
  line_->Unpublish();
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ports_ / "new/folder/COM5")));
}

// ---- quillon-sim's command line ----

struct Outcome {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Outcome RunSim(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::string command = Quote(std::string(QUILLON_BIN_DIR) + "/quillon-sim");
  for (const auto& arg : args) command += " " + Quote(arg);
  command += " </dev/null >" + Quote(dir / "run.out") + " 2>" + Quote(dir / "run.err");
  const int status = std::system(command.c_str());
  Outcome outcome;
  if (status != -1 && WIFEXITED(status)) outcome.ExitCode = WEXITSTATUS(status);
  outcome.Out = Slurp(dir / "run.out");
  outcome.Err = Slurp(dir / "run.err");
  return outcome;
}

TEST(SimProgramTest, HelpPrintsTheUsage) {
  ScratchDir dir;
  const Outcome outcome = RunSim(dir, {"--help"});
  EXPECT_EQ(outcome.ExitCode, 0);
  for (const char* word : {"--type", "--port-link", "--log", "--summary", "--mark-at-write", "Device options"})
    EXPECT_NE(outcome.Out.find(word), std::string::npos) << word;
  // The entry families the simulator plays, with their types.
  EXPECT_NE(outcome.Out.find("Device types, by what their application does"), std::string::npos);
  EXPECT_NE(outcome.Out.find(std::string(sim::EntryFamiliesText())), std::string::npos) << outcome.Out;
}

struct BadCommand {
  std::vector<std::string> Args;
  std::string Message;  // part of what stderr says; empty: only that it says something
};

TEST(SimProgramTest, RefusesBadCommandLinesWithExitCode2) {
  ScratchDir dir;
  const std::string link = dir / "ports/COM2";
  const std::vector<BadCommand> cases = {
      {{}, "--type is required"},
      {{"--port-link", link}, "--type is required"},
      {{"--type", "5"}, "--port-link is required"},
      {{"--type", "abc", "--port-link", link}, "bad device type"},
      {{"--type", "70000", "--port-link", link}, "bad device type"},
      {{"--type", "0", "--port-link", link}, "bad device type"},
      {{"--type", "-1", "--port-link", link}, "bad device type"},
      {{"--type", "5", "--type", "6", "--port-link", link}, "given twice"},
      {{"--type", "5", "--port-link", dir / "ports/COM0"}, "COM1 .. COM256"},
      {{"--type", "5", "--port-link", dir / "ports/COM257"}, "COM1 .. COM256"},
      {{"--type", "5", "--port-link", dir / "ports/tty1"}, "COM1 .. COM256"},
      {{"--type", "5", "--port-link", link, "--log"}, "--log needs a value"},
      {{"--type", "5", "--port-link", link, "--summary="}, "--summary needs a value"},
      {{"--type", "5", "--port-link", link, "--no-such-option"}, ""},
      {{"--type", "208", "--port-link", link, "--mark-at-write", dir / "mark"}, "bad value"},
      {{"--type", "208", "--port-link", link, "--mark-at-write", "3:"}, "bad value"},
      {{"--type", "208", "--port-link", link, "--mark-at-write=-1:" + std::string(dir / "mark")}, "bad value"},
      {{"--type", "208", "--port-link", link, "--mark-at-write", "1:a", "--mark-at-write", "2:b"}, "given twice"},
      // No device type 65535 exists: the message names the types there are.
      {{"--type", "0xFFFF", "--port-link", link}, "no simulated device for type 65535; the simulator knows types " + std::string(sim::KnownTypesText())},
  };
  for (const BadCommand& c : cases) {
    std::string shown;
    for (const auto& arg : c.Args) shown += arg + " ";
    const Outcome outcome = RunSim(dir, c.Args);
    EXPECT_EQ(outcome.ExitCode, 2) << shown;
    EXPECT_EQ(outcome.Err.rfind("quillon-sim: ", 0), 0u) << shown << "-> " << outcome.Err;
    EXPECT_NE(outcome.Err.find(c.Message), std::string::npos) << shown << "-> " << outcome.Err;
    EXPECT_TRUE(outcome.Out.empty()) << shown;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << shown;
  }
}

// A device type the simulator knows: a frame-family type that waits silently for commands.
constexpr const char* kKnownType = "208";

// quillon-sim serves until it is told to stop, then removes its link and writes the log and
// the summary (to the file when one is named, else to standard output).
TEST(SimProgramTest, ServesUntilStoppedThenCleansUpAndReports) {
  namespace fs = std::filesystem;
  for (const bool summaryToFile : {false, true}) {
    SCOPED_TRACE(summaryToFile ? "summary to a file" : "summary to standard output");
    ScratchDir dir;
    const std::string link = dir / "ports/COM5";
    const std::string program = std::string(QUILLON_BIN_DIR) + "/quillon-sim";
    std::vector<std::string> args = {program, "--type", kKnownType, "--port-link", link, "--log", dir / "log.txt"};
    if (summaryToFile) {
      args.push_back("--summary");
      args.push_back(dir / "summary.json");
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string outPath = dir / "run.out";
    const std::string errPath = dir / "run.err";
    posix_spawn_file_actions_t files;
    ASSERT_EQ(posix_spawn_file_actions_init(&files), 0);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ASSERT_EQ(spawned, 0);

    const std::string ready = "quillon-sim: type " + std::string(kKnownType) + " on " + link + " (";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (Slurp(errPath).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string announced = Slurp(errPath);
    std::error_code ec;
    const std::string terminal = fs::read_symlink(link, ec).string();
    EXPECT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal;
    EXPECT_EQ(announced, ready + terminal + ")\n");

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(errPath);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(dir / "log.txt"));
    const std::string summary = summaryToFile ? Slurp(dir / "summary.json") : Slurp(outPath);
    EXPECT_EQ(summary.rfind("{", 0), 0u) << summary;
    EXPECT_NE(summary.find(kKnownType), std::string::npos) << summary;
    if (summaryToFile) {
      EXPECT_TRUE(Slurp(outPath).empty());
    }
  }
}

// A USB-serial device in quillon-sim: its entry request restarts it, its link leaves the
// ports folder and comes back under the name it was told, to a new terminal on which its
// boot loader answers; the summary and the log count the comings and goings.
TEST(SimProgramTest, AUsbSerialDevicesLinkLeavesThePortsFolderAndComesBack) {
  ScratchDir dir;
  const std::string ports = dir / "ports";
  const std::string link = ports + "/COM5";
  const std::string back = ports + "/COM6";
  test::SimProcess sim(QUILLON_BIN_DIR, {"--type", "43", "--port-link", link, "--start-in-app", "--vanish-ms=400",
                                         "--copy-ms", "100", "--return-as", "COM6", "--log", dir / "log.txt",
                                         "--summary", dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(link));
  const std::string first = AwaitLink(link, true);

  RealTimePump pump;
  PortSources sources;
  sources.PortsDir = ports;
  HostPort host(pump, [&sources](std::string_view name) { return DevicePathOf(sources, name); });
  ASSERT_TRUE(host.RSinitbps("COM5", 115200, 'N'));
  host.RSwrite(device_data::UsbSerialRequest(43));
  EXPECT_EQ(AwaitLink(link, false), "");
  const std::string terminal = AwaitLink(back, true);
  ASSERT_EQ(terminal.rfind("/dev/pts/", 0), 0u) << terminal;
  EXPECT_NE(terminal, first);
  EXPECT_FALSE(host.PortPresent("COM5"));
  EXPECT_TRUE(host.PortPresent("COM6"));

  host.RSdone();
  ASSERT_TRUE(host.RSinitbps("COM6", 115200, 'N'));
  std::string heard;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (heard.find('?') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t b = 0;
    while (host.RSread(b)) heard.push_back(static_cast<char>(b));
    host.WaitInput(50);
  }
  EXPECT_EQ(heard, "?");
  host.RSdone();

  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(back)));
  const std::string summary = Slurp(dir / "summary.json");
  EXPECT_NE(summary.find("\"port\": {\"gone\": 1, \"back\": 1, \"present\": true}"), std::string::npos) << summary;
  const std::string log = Slurp(dir / "log.txt");
  EXPECT_NE(log.find(" port gone\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" port back as COM6\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillon::sim
