// The run of a control panel that reads expander files from this PC, on the virtual clock:
// the simulated panel reads files through the whole run (link at 115200 bit/s, the server,
// the port closed, the exit code).
#include <unistd.h>

#include <filesystem>

#include "protocol/isp.h"
#include "run_test_support.h"
#include "sim/file_panel.h"

namespace quillon {
namespace {

using run_test::RunBench;

// Works in folder for the life of the guard: the server serves the working folder.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() {
    std::error_code ignored;
    std::filesystem::current_path(before_, ignored);
  }

 private:
  std::filesystem::path before_;
};

test::Bytes Counting(std::size_t n, std::uint8_t seed) {
  test::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 199);
  return b;
}

struct ServingBench {
  test::ScratchDir Root;
  std::filesystem::path Served = Root.Path() / "served";
  RunBench Run;
  std::unique_ptr<sim::FilePanel> Panel;

  explicit ServingBench(std::uint16_t panelType = 167) : Run({{1, test::DescribedPayload(1, panelType)}}) {
    std::filesystem::create_directory(Served);
    Run.Ctx.Options.Meridan2Expanders = true;
  }
  void Put(const std::string& name, const test::Bytes& bytes) { test::WriteFile((Served / name).string(), bytes); }
  void Read(const std::vector<std::string>& files) {
    sim::FilePanelSetup setup;
    setup.Files = files;
    std::string error;
    Panel = sim::FilePanel::Make(setup, error);
    ASSERT_NE(Panel, nullptr) << error;
    Run.Wire.Attach(Panel.get());
    Run.Wire.SetDeviceLine(sim::kPanelLine);
  }
  // Presses Stop once the panel has finished; a backstop ends a server that never would.
  void StopWhenDone() {
    Run.Clock.After(
        20, [this] {
          if (Panel && Panel->Done()) IspStop(Run.Ctx);
        },
        20);
    Run.Clock.After(30 * 60 * 1000, [this] { IspStop(Run.Ctx); });
  }
  void Click() {
    InFolder here(Served);
    Run.Click();
  }
};

TEST(FileServerRun, ThePanelReadsItsFilesAndStopEndsTheRunWithSix) {
  ServingBench b;
  const test::Bytes first = Counting(5000, 3);
  const test::Bytes second = Counting(224, 9);
  b.Put("first.gcd", first);
  b.Put("second.gcd", second);
  test::WriteFile(b.Root / "outside.gcd", Counting(300, 1));
  b.Read({"first.gcd", "second.gcd", "missing.gcd", "../outside.gcd", "first.gcd"});
  b.StopWhenDone();
  b.Click();

  const auto& files = b.Panel->Files();
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].Outcome, sim::PanelOutcome::Complete);
  EXPECT_EQ(files[0].Received, std::string(first.begin(), first.end()));
  EXPECT_EQ(files[1].Outcome, sim::PanelOutcome::Complete);
  EXPECT_EQ(files[1].Received, std::string(second.begin(), second.end()));
  EXPECT_EQ(files[2].Outcome, sim::PanelOutcome::NotFound);
  EXPECT_EQ(files[3].Outcome, sim::PanelOutcome::NotFound);
  EXPECT_EQ(files[4].Outcome, sim::PanelOutcome::Complete);
  for (const sim::PanelFile& f : files) EXPECT_EQ(f.Retries, 0) << f.Name;

  EXPECT_EQ(b.Run.Ctx.ExitCode, 6u);
  EXPECT_EQ(b.Run.Wire.HostLine().Bps, 0);  // the port is closed
  EXPECT_EQ(b.Run.Window.Widenings, 1);
  EXPECT_EQ(b.Run.Window.Restorations, 1);
  const std::string board = b.Run.Board.Text();
  EXPECT_TRUE(b.Run.Board.Has("File server for updating MERIDAN 2 expanders")) << board;
  EXPECT_TRUE(b.Run.Board.Has("first.gcd | 100% of 5000 bytes")) << board;
  EXPECT_TRUE(b.Run.Board.Has("missing.gcd | not found")) << board;
  EXPECT_TRUE(b.Run.Board.Has("../outside.gcd | not found")) << board;
  // The entry procedure never ran: nothing but replies went to the panel.
  EXPECT_EQ(b.Panel->Ignored(), 0);
}

TEST(FileServerRun, APortThatGoesAwayEndsTheServerWithoutSuccess) {
  ServingBench b;
  b.Put("first.gcd", Counting(100000, 3));
  b.Read({"first.gcd"});
  b.Run.Clock.After(2000, [&b] { b.Run.Wire.Disconnect(); });
  b.Run.Clock.After(30 * 60 * 1000, [&b] { IspStop(b.Run.Ctx); });
  b.Click();
  EXPECT_EQ(b.Run.Ctx.ExitCode, 4u);
  EXPECT_TRUE(b.Run.Board.Has("Port COM1 lost: the device is gone | ERROR")) << b.Run.Board.Text();
  EXPECT_LT(b.Run.NowMs(), 10000u);
  EXPECT_EQ(b.Run.Window.Restorations, 1);
}

TEST(FileServerRun, APortThatCannotBeOpenedEndsTheRunWithTwo) {
  ServingBench b;
  b.Read({"first.gcd"});
  b.Run.Wire.SetPortName("COM9");
  b.Run.Clock.After(30 * 60 * 1000, [&b] { IspStop(b.Run.Ctx); });
  b.Click();
  EXPECT_EQ(b.Run.Ctx.ExitCode, 2u);
  EXPECT_EQ(b.Run.Window.Widenings, 0);
  EXPECT_LT(b.Run.NowMs(), 5000u);
}

TEST(FileServerRun, OnlyThePanelsServeFiles) {
  // The option belongs to the panels; another device type is programmed as usual.
  ServingBench b(193);
  b.Read({"first.gcd"});
  b.Run.Clock.After(30 * 60 * 1000, [&b] { IspStop(b.Run.Ctx); });
  b.Click();
  EXPECT_EQ(b.Run.Window.Widenings, 0);
  EXPECT_NE(b.Run.Ctx.ExitCode, 6u);
  EXPECT_EQ(b.Panel->Frames(), 0);
}

}  // namespace
}  // namespace quillon
