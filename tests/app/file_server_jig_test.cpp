// The unattended file server as a service PC runs it: a packed bundle with a panel's firmware,
// "N FILESERVER" without a display, in the folder of the expander files, and the simulated
// panel reading them over a pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace quillon {
namespace {

const std::string kBin = QUILLON_BIN_DIR;

// A whole file, or nothing when it is not there (yet).
test::Bytes ReadOr(const std::filesystem::path& path) {
  std::error_code missing;
  if (!std::filesystem::is_regular_file(path, missing)) return {};
  try {
    return test::ReadFile(path.string());
  } catch (const std::exception&) {
    return {};
  }
}

test::Bytes Counting(std::size_t n, std::uint8_t seed) {
  test::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 29 + i / 211);
  return b;
}

class FileServerJig {
 public:
  explicit FileServerJig(const std::string& type = "166") {
    std::filesystem::create_directory(served_);
    const std::string firmware = dir_ / "panel.bin";
    if (test::RunCommand(kBin + "/quillon-sample --kind 0 --length 32768 --type " + type + " -o " + firmware).ExitCode !=
            0 ||
        test::RunCommand(kBin + "/quillon-pack --output " + bundle_ + " 0:" + firmware).ExitCode != 0)
      error_ = "the sample firmware or the bundle could not be made";
  }
  const std::string& Error() const { return error_; }
  void Put(const std::string& name, const test::Bytes& bytes) { test::WriteFile((served_ / name).string(), bytes); }
  std::string Served(const std::string& name) const { return (served_ / name).string(); }
  std::string Saved(const std::string& name) const { return (saved_ / name).string(); }
  std::string Summary() const {
    const test::Bytes s = test::ReadFile(dir_ / "summary.json");
    return {s.begin(), s.end()};
  }

  // The panel on COM7, reading files in turn and saving them.
  bool StartPanel(const std::vector<std::string>& files) {
    std::filesystem::create_directory(saved_);
    std::vector<std::string> args = {"--panel", "--port-link", (ports_ / "COM7").string(), "--save-dir", saved_.string(),
                                     "--summary", dir_ / "summary.json"};
    for (const std::string& f : files) {
      args.push_back("--file");
      args.push_back(f);
    }
    panel_ = std::make_unique<test::SimProcess>(kBin, args);
    return panel_->Started() && test::WaitForLink(ports_ / "COM7");
  }
  int StopPanel() { return panel_ ? panel_->Stop() : -1; }

  // Starts "bundle 7 FILESERVER" (or another keyword) in the served folder without a display,
  // in the background; false when it did not start.
  bool StartServer(const std::string& keyword = "FILESERVER") {
    const std::string d = dir_.Path().string();
    test::RunCommand("( cd " + served_.string() + " && QUILLON_PORTS_DIR=" + ports_.string() +
                     " QT_QPA_PLATFORM=offscreen " + bundle_ + " 7 " + keyword + " >" + d + "/out.txt 2>&1 & echo $! >" +
                     d + "/pid.tmp && mv " + d + "/pid.tmp " + d + "/pid; wait $!; echo $? >" + d + "/code.tmp && mv " +
                     d + "/code.tmp " + d + "/code ) >/dev/null 2>&1 &");
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "pid"); ++i) ::usleep(50000);
    const test::Bytes pid = ReadOr(dir_ / "pid");
    serverPid_ = pid.empty() ? 0 : std::stoi(std::string(pid.begin(), pid.end()));
    return serverPid_ > 0;
  }
  // Waits until check holds, up to seconds; false when it never did.
  static bool WaitUntil(const std::function<bool()>& check, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (check()) return true;
      ::usleep(50000);
    }
    return check();
  }
  std::string Output() const {
    const test::Bytes out = ReadOr(dir_ / "out.txt");
    return {out.begin(), out.end()};
  }
  void Signal(int signal) const {
    if (serverPid_ > 0) ::kill(serverPid_, signal);
  }
  // The server's exit code once it has ended within seconds; -1 (and it is killed) otherwise.
  int ServerExit(int seconds) const {
    if (!WaitUntil([this] { return std::filesystem::exists(dir_ / "code"); }, seconds)) {
      Signal(SIGKILL);
      return -1;
    }
    const test::Bytes code = ReadOr(dir_ / "code");
    return std::stoi(std::string(code.begin(), code.end()));
  }
  bool Ended() const { return std::filesystem::exists(dir_ / "code"); }
  std::string SummaryPath() const { return dir_ / "summary.json"; }
  ~FileServerJig() {
    if (serverPid_ > 0 && !Ended()) Signal(SIGKILL);
  }


 private:
  test::ScratchDir dir_;
  std::filesystem::path served_ = dir_.Path() / "served";
  std::filesystem::path saved_ = dir_.Path() / "saved";
  std::filesystem::path ports_ = dir_.Path() / "ports";
  std::string bundle_ = dir_ / "bundle";
  std::unique_ptr<test::SimProcess> panel_;
  std::string error_;
  int serverPid_ = 0;
};

TEST(FileServerJig, ThePanelReadsItsFilesAndSigtermEndsTheServerWithSix) {
  FileServerJig jig;
  ASSERT_TRUE(jig.Error().empty()) << jig.Error();
  const test::Bytes first = Counting(3000, 5);
  const test::Bytes second = Counting(700, 11);
  jig.Put("first.gcd", first);
  jig.Put("second.gcd", second);
  test::WriteFile(jig.Served("../secret.gcd"), Counting(100, 1));
  jig.Put("large.gcd", Counting(1 << 20, 3));
  ASSERT_TRUE(jig.StartPanel({"first.gcd", "second.gcd", "../secret.gcd", "missing.gcd", "large.gcd"}));
  ASSERT_TRUE(jig.StartServer());
  // The signal comes while the panel reads its last file (a panel that leaves ends the server
  // on its own, as another test shows).
  const bool reading = FileServerJig::WaitUntil(
      [&jig] { return jig.Output().find("large.gcd  1048576 bytes") != std::string::npos; }, 60);
  EXPECT_TRUE(reading) << jig.Output();
  EXPECT_FALSE(jig.Ended()) << "the server ended by itself:\n" << jig.Output();
  const auto signalled = std::chrono::steady_clock::now();
  jig.Signal(SIGTERM);
  const int code = jig.ServerExit(20);
  const auto stoppedIn =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_EQ(code, 6) << jig.Output();
  EXPECT_LT(stoppedIn, 2000) << jig.Output();
  std::cout << "SIGTERM to exit: " << stoppedIn << " ms\n";
  EXPECT_EQ(jig.StopPanel(), 4);  // three of its files could not be read

  EXPECT_EQ(ReadOr(jig.Saved("first.gcd")), first);
  EXPECT_EQ(ReadOr(jig.Saved("second.gcd")), second);
  const std::string summary = jig.Summary();
  EXPECT_NE(summary.find("\"not found\""), std::string::npos) << summary;
  // Each line as it is shown, each file's status word with it, its progress at the end.
  const std::string output = jig.Output();
  for (const std::string line : {"File server for updating MERIDAN 2 expanders\n", "first.gcd\n",
                                  "first.gcd  3000 bytes\n", "first.gcd  100% of    3000 bytes\n",
                                  "second.gcd  100% of     700 bytes\n", "../secret.gcd  not found\n",
                                  "missing.gcd  not found\n", "large.gcd\n", "Run interrupted by SIGTERM"})
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

TEST(FileServerJig, APanelThatGoesAwayEndsTheServerWithoutSuccess) {
  FileServerJig jig;
  ASSERT_TRUE(jig.Error().empty()) << jig.Error();
  jig.Put("large.gcd", Counting(1 << 20, 3));
  ASSERT_TRUE(jig.StartPanel({"large.gcd"}));
  ASSERT_TRUE(jig.StartServer());
  // The panel is switched off while the file is being read: its line goes away, and the
  // server ends by itself, without success.
  EXPECT_TRUE(FileServerJig::WaitUntil([&jig] { return jig.Output().find("large.gcd  ") != std::string::npos; }, 60))
      << jig.Output();
  jig.StopPanel();
  EXPECT_EQ(jig.ServerExit(20), 4) << jig.Output();
  EXPECT_NE(jig.Output().find("Port COM7 lost"), std::string::npos) << jig.Output();
}

TEST(FileServerJig, OnlyAPanelFirmwareMakesAFileServer) {
  FileServerJig jig("193");
  ASSERT_TRUE(jig.Error().empty()) << jig.Error();
  ASSERT_TRUE(jig.StartServer());
  EXPECT_EQ(jig.ServerExit(60), 2) << jig.Output();
  EXPECT_NE(jig.Output().find("FILESERVER needs a firmware for a control panel of type 166, 167 or 168 (this one is "
                              "for type 193)"),
            std::string::npos)
      << jig.Output();
}

}  // namespace
}  // namespace quillon
