// Entries that fail, as a production jig meets them: the real programs over a pseudo-terminal,
// the device running its application. A device that refuses the entry, a ladder that no rung
// reaches and a card bus whose only card stays silent each end the run with exit code 3, the
// device untouched; so does a signal while the entry waits for the operator's service
// function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jig_bench.h"

namespace quillon {
namespace {

using jig_test::JigBench;

// The device is still in its application and nothing was written or erased.
void ExpectUntouched(const std::string& summary) {
  EXPECT_NE(summary.find("\"phase\": \"application\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"blocks_written\": 0"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"erases\": 0"), std::string::npos) << summary;
}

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
    std::vector<std::string> options = {"--start-in-app"};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    JigBench jig({c.Type, options});
    ASSERT_EQ(jig.Error(), "");
    const test::CommandResult run = jig.Run();
    EXPECT_EQ(run.ExitCode, 3) << run.Output;
    EXPECT_NE(run.Output.find("Starting ISP mode"), std::string::npos) << run.Output;
    EXPECT_EQ(jig.StopDevice(), 0);
    const std::string summary = jig.Summary();
    ExpectUntouched(summary);
    if (*c.Anomaly != '\0') {
      EXPECT_NE(summary.find(c.Anomaly), std::string::npos) << summary;
    }
  }
}

TEST(EntryFailureJig, ASignalDuringTheEntryWaitEndsTheRunWithThree) {
  // Type 2 waits up to three minutes for the service function an operator starts on the
  // device; nobody does, and the jig is stopped by a signal once the instruction is out (the
  // log writes a line when the next one begins, so the instruction shows the wait began).
  JigBench jig({"2", {"--start-in-app", "--service-after", "0"}});
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.RunAndStopAfter("Enter service mode", "0.5");
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  EXPECT_NE(run.Output.find("Run interrupted by SIGTERM"), std::string::npos) << run.Output;
  EXPECT_EQ(jig.StopDevice(), 0);
  ExpectUntouched(jig.Summary());
}

}  // namespace
}  // namespace quillon
