// The program as a production jig runs it, against a simulated device on a pseudo-terminal:
// a bundle made by the packer, the device already holding the bundle's firmware.
#include <gtest/gtest.h>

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

TEST(JigRun, DeviceAlreadyHoldingTheFirmwareEndsWithFiveOnStandardOutput) {
  test::ScratchDir dir;
  const std::string payload = dir / "fw.bin";
  const std::string bundle = dir / "bundle";
  ASSERT_EQ(RunCommand(kBin + "/quillon-sample --kind 0 --length 32768 --type 81 --version 2.05 -o " + payload)
                .ExitCode,
            0);
  ASSERT_EQ(RunCommand(kBin + "/quillon-pack --output " + bundle + " 0:" + payload).ExitCode, 0);
  const fs::path ports = dir.Path() / "ports";
  test::SimProcess sim(kBin, {"--type", "81", "--port-link", (ports / "COM7").string(), "--isp-version", "1.06", "--firmware",
                  payload, "--kind", "0", "--summary", dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(ports / "COM7"));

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

// A device of the enciphered handshake, entered from its application, whose first answers
// are a frame announcing 248 bytes and one with a bad CRC.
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
  test::SimProcess sim(kBin, {"--type", "146", "--port-link", (ports / "COM7").string(), "--isp-version", "1.06",
                              "--firmware", held, "--kind", "0", "--start-in-app", "--cipher-lead", "lc", "--summary",
                              dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(ports / "COM7"));

  const CommandResult run = RunCommand("QUILLON_PORTS_DIR=" + ports.string() +
                                           " QT_QPA_PLATFORM=offscreen timeout 300 " + bundle + " 7 FULLAUTO",
                                       false);
  EXPECT_EQ(run.ExitCode, 6) << run.Output;

  EXPECT_EQ(sim.Stop(), 0);
  const test::Bytes summary = test::ReadFile(dir / "summary.json");
  const std::string text(summary.begin(), summary.end());
  EXPECT_NE(text.find("\"anomalies\": {}"), std::string::npos) << text;
}

TEST(JigRun, CardFoundBySearchingTheBusIsUpdatedWithSix) {
  // A card at address 3 of a bus whose card at 1 is silent, running its application until the
  // entry.
  struct Case {
    const char* Type;
    std::vector<std::string> Options;
  };
  const Case cases[] = {
      {"14", {"--cards", "1,3", "--silent-card", "1"}},
      // Family F: the request and every byte after it in hex text frames.
      {"24", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    test::ScratchDir dir;
    const std::string payload = dir / "fw.bin";
    const std::string old = dir / "old.bin";
    const std::string bundle = dir / "bundle";
    const std::string sample = kBin + "/quillon-sample --kind 0 --length 32768 --type " + c.Type + " --version ";
    ASSERT_EQ(RunCommand(sample + "2.07 -o " + payload).ExitCode, 0);
    ASSERT_EQ(RunCommand(sample + "2.01 -o " + old).ExitCode, 0);
    ASSERT_EQ(RunCommand(kBin + "/quillon-pack --output " + bundle + " 0:" + payload).ExitCode, 0);
    const fs::path ports = dir.Path() / "ports";
    std::vector<std::string> args = {"--type", c.Type, "--port-link", (ports / "COM7").string(), "--firmware", old,
                                     "--kind", "0", "--start-in-app", "--summary", dir / "summary.json"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    test::SimProcess sim(kBin, args);
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(test::WaitForLink(ports / "COM7"));
    const CommandResult run = RunCommand("QUILLON_PORTS_DIR=" + ports.string() +
                                             " QT_QPA_PLATFORM=offscreen timeout 300 " + bundle + " 7 FULLAUTO",
                                         false);
    EXPECT_EQ(run.ExitCode, 6) << run.Output;
    EXPECT_EQ(sim.Stop(), 0);
  }
}

// Family-H devices of the common path, taking their commands in "VG" frames: a type-94 device
// entered from its application by its unframed request and the two 0xFF, and a type-95 device,
// which a jig runs in restart mode: its boot loader starts at power-on and hears the unframed
// request before the key exchange.
TEST(JigRun, FamilyHDeviceOfTheCommonPathIsUpdatedWithSix) {
  struct Case {
    const char* Type;
    std::vector<std::string> Options;
  };
  const Case cases[] = {
      {"94", {"--start-in-app"}},
      {"95", {}},
  };
  for (const Case& c : cases) {
    const char* type = c.Type;
    SCOPED_TRACE(type);
    test::ScratchDir dir;
    const std::string payload = dir / "fw.bin";
    const std::string old = dir / "old.bin";
    const std::string bundle = dir / "bundle";
    const std::string sample = kBin + "/quillon-sample --kind 0 --length 32768 --type " + type + " --version ";
    ASSERT_EQ(RunCommand(sample + "2.07 -o " + payload).ExitCode, 0);
    ASSERT_EQ(RunCommand(sample + "2.01 -o " + old).ExitCode, 0);
    ASSERT_EQ(RunCommand(kBin + "/quillon-pack --output " + bundle + " 0:" + payload).ExitCode, 0);
    const fs::path ports = dir.Path() / "ports";
    std::vector<std::string> args = {"--type", type, "--port-link", (ports / "COM7").string(), "--firmware", old,
                                     "--kind", "0", "--summary", dir / "summary.json"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    test::SimProcess sim(kBin, args);
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(test::WaitForLink(ports / "COM7"));
    const CommandResult run = RunCommand("QUILLON_PORTS_DIR=" + ports.string() +
                                             " QT_QPA_PLATFORM=offscreen timeout 300 " + bundle + " 7 FULLAUTO",
                                         false);
    EXPECT_EQ(run.ExitCode, 6) << run.Output;
    EXPECT_EQ(sim.Stop(), 0);
    const test::Bytes summary = test::ReadFile(dir / "summary.json");
    const std::string text(summary.begin(), summary.end());
    EXPECT_NE(text.find("\"anomalies\": {}"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quillon
