// Devices that finish their own update after the restart, run as a jig runs them: the program
// and the simulator as separate processes on a pseudo-terminal, the device's announcement and
// the port's disappearance real.
#include <gtest/gtest.h>

#include "jig_bench.h"

namespace quillon {
namespace {

using jig_test::JigBench;

// A type-28 device says "rdy" once it has copied its new firmware into place; the repeat
// pass waits for it, confirms the update and reads the serial number. One that never says it
// ends the run with the 4 of an unfinished update after its 15 s.
TEST(SelfUpdateJig, ReadyAnnouncementIsWaitedForAndItsAbsenceEndsWithFour) {
  struct Case {
    std::vector<std::string> Options;
    int ExitCode;
  };
  const Case cases[] = {
      {{}, 6},
      {{"--announce="}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ExitCode);
    std::vector<std::string> options = {"--isp-version", "1.06", "--serial", "12345"};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    JigBench jig({"28", options, "2.01", "2.07", "--kind 1 --length 4096 --seal", "1"});
    ASSERT_EQ(jig.Error(), "");
    const test::CommandResult run = jig.Run();
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    const bool updated = c.ExitCode == 6;
    EXPECT_EQ(run.Output.find("firmware successfully updated") != std::string::npos, updated) << run.Output;
    EXPECT_EQ(run.Output.find("Comparing  the same") != std::string::npos, updated) << run.Output;
    EXPECT_NE(run.Output.find("Waiting for end of programming"), std::string::npos) << run.Output;
    EXPECT_EQ(jig.StopDevice(), 0);
    EXPECT_NE(jig.Summary().find("\"anomalies\": {}"), std::string::npos) << jig.Summary();
  }
}

// Devices whose port really goes away while they restart: the link leaves the ports folder
// and comes back on a new pseudo-terminal. 43 does so once its boot loader is ready (the run
// waits for its port to go and come back); 116 when it restarts after its update (the repeat
// pass waits for its port), also when the port flaps before it settles. One that never
// comes back ends the run with the 4 of an unfinished update, never 5 or 6.
TEST(SelfUpdateJig, PortsThatGoAwayAndComeBackAreWaitedForAndOneGoneForGoodEndsWithFour) {
  struct Case {
    const char* Type;
    std::vector<std::string> Options;
    int ExitCode;
  };
  const Case cases[] = {
      {"43", {"--start-in-app", "--boot-window", "500"}, 6},
      {"116", {"--vanish-ms", "3000"}, 6},
      {"116", {"--vanish-ms", "1000", "--flap", "3"}, 6},
      {"116", {"--never-return"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " " << c.Options.back());
    std::vector<std::string> options = {"--isp-version", "1.06"};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    JigBench jig({c.Type, options, "2.01", "2.07", "--kind 1 --length 4096 --seal", "1"});
    ASSERT_EQ(jig.Error(), "");
    const test::CommandResult run = jig.Run();
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    EXPECT_EQ(run.Output.find("firmware successfully updated") != std::string::npos, c.ExitCode == 6) << run.Output;
    EXPECT_EQ(jig.StopDevice(), 0);
    const std::string summary = jig.Summary();
    EXPECT_NE(summary.find("\"anomalies\": {}"), std::string::npos) << summary;
    // The port really went away.
    EXPECT_EQ(summary.find("\"gone\": 0"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("\"blocks_written\": 0"), std::string::npos) << summary;
  }
}

// A type-43 device whose port goes away once its boot loader is ready and never comes back:
// the re-attachment gives it 58 s, then the run ends with 3 (not in ISP mode) and nothing is
// written.
TEST(SelfUpdateJig, APortThatNeverComesBackAfterTheEntryEndsWithThree) {
  JigBench jig({"43", {"--isp-version", "1.06", "--start-in-app", "--never-return"}, "2.01", "2.07",
                "--kind 1 --length 4096 --seal", "1"});
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run();
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  EXPECT_EQ(run.Output.find("firmware successfully updated"), std::string::npos) << run.Output;
  EXPECT_EQ(jig.StopDevice(), 0);
  const std::string summary = jig.Summary();
  EXPECT_NE(summary.find("\"blocks_written\": 0"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"gone\": 1"), std::string::npos) << summary;
}

// A jig stopped by a signal while it waits for a device whose port has gone: the run ends at
// once with the 4 of an unfinished update (the log writes a line when the next one begins, so
// "Restarting" shows that the wait began).
TEST(SelfUpdateJig, ASignalDuringTheWaitForAVanishedPortEndsTheRunWithFour) {
  JigBench jig({"116", {"--isp-version", "1.06", "--never-return"}, "2.01", "2.07", "--kind 1 --length 4096 --seal", "1"});
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.RunAndStopAfter("Restarting", "1");
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  EXPECT_NE(run.Output.find("Run interrupted by SIGTERM"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Waiting for end of programming"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("firmware successfully updated"), std::string::npos) << run.Output;
  EXPECT_EQ(jig.StopDevice(), 0);
}

}  // namespace
}  // namespace quillon
