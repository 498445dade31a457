// A word-entry device over a pseudo-terminal: the program as a jig runs it brings the type-1
// application into its boot loader and writes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
// Makes two sealed kind-1 type-1 images, a new 2.07 and an old 2.01, and packs only the new one.
// It starts the simulated device in its application holding the old one and runs the bundle
// unattended on COM7. The test passes on exit code 6 with the success line, and on a summary with
// written blocks and no refused entry.
const std::string kBin = QUILLON_BIN_DIR;

using test::RunCommand;

TEST(EntryWordJig, Type1ApplicationIsEnteredAndUpdatedWithSix) {
  test::ScratchDir dir;
  const std::string file = dir / "new.bin";
  const std::string old = dir / "old.bin";
  const std::string bundle = dir / "bundle";
  // Both images are built with the same options except the version, so only the version tells the
  // new image from the old one.
  for (const auto& [path, version] : {std::pair{file, "2.07"}, std::pair{old, "2.01"}}) {
    ASSERT_EQ(RunCommand(kBin + "/quillon-sample --kind 1 --length 4096 --type 1 --seal --version " + version + " -o " + path)
                  .ExitCode,
              0);
  }
  ASSERT_EQ(RunCommand(kBin + "/quillon-pack --output " + bundle + " 1:" + file).ExitCode, 0);
  const fs::path ports = dir.Path() / "ports";
  test::SimProcess sim(kBin, {"--type", "1", "--port-link", (ports / "COM7").string(), "--start-in-app", "--firmware",
                              old, "--kind", "1", "--summary", dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(ports / "COM7"));

  const test::CommandResult run = RunCommand(
      "QUILLON_PORTS_DIR=" + ports.string() + " QT_QPA_PLATFORM=offscreen timeout 300 " + bundle + " 7 FULLAUTO", false);
  EXPECT_EQ(run.ExitCode, 6) << run.Output;
  EXPECT_NE(run.Output.find("firmware successfully updated"), std::string::npos) << run.Output;

  EXPECT_EQ(sim.Stop(), 0);
  const test::Bytes summary = test::ReadFile(dir / "summary.json");
  const std::string text(summary.begin(), summary.end());
  // The summary must not hold "blocks_written": 0, since that would mean no block reached the
  // device.
  EXPECT_EQ(text.find("\"blocks_written\": 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("entry_refused"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillon
