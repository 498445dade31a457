// The program as a production jig runs it, against a simulated device on a pseudo-terminal:
// a bundle made by the packer, a device entered by the procedure of its family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jig_bench.h"

namespace quillon {
namespace {

using jig_test::JigBench;

TEST(JigRun, DeviceAlreadyHoldingTheFirmwareEndsWithFiveOnStandardOutput) {
  JigBench jig({"81", {"--isp-version", "1.06"}, "2.05", "2.05"});
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run("7 AUTO");
  EXPECT_EQ(run.ExitCode, 5) << run.Output;
  EXPECT_NE(run.Output.find("Comparing  the same"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Restarting  ok"), std::string::npos) << run.Output;

  EXPECT_EQ(jig.StopDevice(), 0);
  const std::string summary = jig.Summary();
  EXPECT_NE(summary.find("\"blocks_written\": 0"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"anomalies\": {}"), std::string::npos) << summary;
}

// Devices of different entry families, each brought into its boot loader and updated with
// exit code 6, the device logging nothing it did not expect.
TEST(JigRun, DevicesOfEachKindOfEntryAreUpdatedWithSix) {
  struct Case {
    const char* Type;
    std::vector<std::string> Options;
    const char* Sample = "--kind 0 --length 32768";
    const char* Kind = "0";
  };
  const Case cases[] = {
      // A word entry from the application.
      {"1", {"--start-in-app"}, "--kind 1 --length 4096 --seal", "1"},
      // The enciphered handshake, whose first answers are a frame announcing 248 bytes and
      // one with a bad CRC.
      {"146", {"--isp-version", "1.06", "--start-in-app", "--cipher-lead", "lc"}},
      // A card at address 3 of a bus whose card at 1 is silent.
      {"14", {"--start-in-app", "--cards", "1,3", "--silent-card", "1"}},
      // Family F: the request and every byte after it in hex text frames.
      {"24", {"--start-in-app"}},
      // Family H of the common path, commands in "VG" frames: 94 entered from its application
      // by its unframed request and the two 0xFF; 95, which a jig runs in restart mode, its
      // boot loader hearing the unframed request before the key exchange.
      {"94", {"--start-in-app"}},
      {"95", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    JigBench jig({c.Type, c.Options, "2.01", "2.07", c.Sample, c.Kind});
    ASSERT_EQ(jig.Error(), "");
    const test::CommandResult run = jig.Run();
    EXPECT_EQ(run.ExitCode, 6) << run.Output;
    EXPECT_NE(run.Output.find("firmware successfully updated"), std::string::npos) << run.Output;
    EXPECT_EQ(jig.StopDevice(), 0);
    const std::string summary = jig.Summary();
    EXPECT_EQ(summary.find("\"blocks_written\": 0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"anomalies\": {}"), std::string::npos) << summary;
  }
}

}  // namespace
}  // namespace quillon
