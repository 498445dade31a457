// The enciphered handshake as a production jig runs it: the program over a pseudo-terminal
// against a simulated device whose application answers the handshake.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
// Builds a held type-146 image at version 2.01 and a newer 2.05 payload, then packs only the
// payload into a bundle. It starts the simulated device in its application holding the old image,
// with the cipher option, and runs the bundle unattended on COM7. The test passes on the bundle's
// exit code and on the device's summary.
const std::string kBin = QUILLON_BIN_DIR;

using test::CommandResult;
using test::RunCommand;

TEST(JigRun, CipherHandshakeDeviceIsEnteredFromItsApplicationAndUpdated) {
  test::ScratchDir dir;
  const std::string held = dir / "held.bin";
  const std::string payload = dir / "fw.bin";
  const std::string bundle = dir / "bundle";
  const std::string sample = kBin + "/quillon-sample --kind 0 --length 32768 --type 146 --version ";
  ASSERT_EQ(RunCommand(sample + "2.01 -o " + held).ExitCode, 0);
  ASSERT_EQ(RunCommand(sample + "2.05 -o " + payload).ExitCode, 0);
  ASSERT_EQ(RunCommand(kBin + "/quillon-pack --output " + bundle + " 0:" + payload).ExitCode, 0);
  const fs::path ports = dir.Path() / "ports";
  // The device starts in its application, so the bundle must get it into its boot loader through
  // the handshake before anything can be written.
  test::SimProcess sim(kBin, {"--type", "146", "--port-link", (ports / "COM7").string(), "--firmware", held, "--kind",
                              "0", "--start-in-app", "--cipher-lead", "lc", "--summary", dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(ports / "COM7"));

  // QUILLON_PORTS_DIR points the program at the ports folder, where COM7 is the simulator's link,
  // and timeout ends a hung run after 300 s.
  const CommandResult run = RunCommand("QUILLON_PORTS_DIR=" + ports.string() +
                                           " QT_QPA_PLATFORM=offscreen timeout 300 " + bundle + " 7 FULLAUTO",
                                       false);
  EXPECT_EQ(run.ExitCode, 6) << run.Output;

  EXPECT_EQ(sim.Stop(), 0);
  const test::Bytes summary = test::ReadFile(dir / "summary.json");
  const std::string text(summary.begin(), summary.end());
  // An empty anomalies object is how the summary shows that the device noted nothing wrong during
  // the run.
  EXPECT_NE(text.find("\"anomalies\": {}"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillon
