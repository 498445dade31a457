// Entries that fail, as a production jig meets them: the real programs over a pseudo-terminal,
// the device running its application. A device that refuses the entry, a ladder that no rung
// reaches and a card bus whose only card stays silent each end the run with exit code 3, the
// device untouched; so does a signal while the entry waits for the operator's service
// function.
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

TEST(EntryFailureJig, FailedEntriesEndWithThreeAndLeaveTheDeviceUntouched) {
  struct Case {
    const char* Type;
    std::vector<std::string> Options;
    const char* Anomaly;  // what the device's summary must report ("" = nothing in particular)
  };
  const Case cases[] = {
      // The application expects its parameter word with the bytes the other way round.
      {"1", {"--entry-word", "0xB2FF"}, "\"entry_refused\""},
      // The application listens at a rate none of the ladder's rungs uses.
      {"3", {"--entry-bps", "38400"}, ""},
      // The bus holds one card, and it never answers.
      {"14", {"--cards", "2", "--silent-card", "2"}, ""},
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
    EXPECT_EQ(run.ExitCode, 3) << run.Output;
    EXPECT_NE(run.Output.find("Starting ISP mode"), std::string::npos) << run.Output;
    EXPECT_EQ(sim.Stop(), 0);
    const test::Bytes summary = test::ReadFile(dir / "summary.json");
    const std::string text(summary.begin(), summary.end());
    EXPECT_NE(text.find("\"phase\": \"application\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"blocks_written\": 0"), std::string::npos) << text;
    EXPECT_NE(text.find("\"erases\": 0"), std::string::npos) << text;
    if (*c.Anomaly != '\0') {
      EXPECT_NE(text.find(c.Anomaly), std::string::npos) << text;
    }
  }
}

TEST(EntryFailureJig, ASignalDuringTheEntryWaitEndsTheRunWithThree) {
  // Type 2 waits up to three minutes for the service function an operator starts on the
  // device; nobody does, and the jig is stopped by a signal once the instruction is out (the
  // log writes a line when the next one begins, so the instruction shows the wait began).
  test::ScratchDir dir;
  const std::string payload = dir / "fw.bin";
  const std::string old = dir / "old.bin";
  const std::string bundle = dir / "bundle";
  const std::string out = dir / "out.txt";
  const std::string sample = kBin + "/quillon-sample --kind 0 --length 32768 --type 2 --version ";
  ASSERT_EQ(RunCommand(sample + "2.07 -o " + payload).ExitCode, 0);
  ASSERT_EQ(RunCommand(sample + "2.01 -o " + old).ExitCode, 0);
  ASSERT_EQ(RunCommand(kBin + "/quillon-pack --output " + bundle + " 0:" + payload).ExitCode, 0);
  const fs::path ports = dir.Path() / "ports";
  test::SimProcess sim(kBin, {"--type", "2", "--port-link", (ports / "COM7").string(), "--firmware", old, "--kind", "0",
                              "--start-in-app", "--service-after", "0", "--summary", dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(ports / "COM7"));
  const CommandResult run = RunCommand(
      "QUILLON_PORTS_DIR=" + ports.string() + " QT_QPA_PLATFORM=offscreen " + bundle + " 7 FULLAUTO >" + out +
      " 2>&1 & p=$!; for i in $(seq 400); do grep -q 'Enter service mode' " + out +
      " 2>/dev/null && break; sleep 0.05; done; sleep 0.5; kill -TERM $p; ( sleep 20; kill -KILL $p ) >/dev/null 2>&1 & "
      "w=$!; wait $p; s=$?; kill $w 2>/dev/null; cat " + out + "; exit $s",
      false);
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  EXPECT_NE(run.Output.find("Run interrupted by SIGTERM"), std::string::npos) << run.Output;
  EXPECT_EQ(sim.Stop(), 0);
  const test::Bytes summary = test::ReadFile(dir / "summary.json");
  const std::string text(summary.begin(), summary.end());
  EXPECT_NE(text.find("\"blocks_written\": 0"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillon
