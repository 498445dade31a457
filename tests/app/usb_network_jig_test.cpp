// A network module on USB (type 131) programmed as a jig programs it: the packed program runs
// under quillon-sim's USB mode, which plugs a simulated module into a umockdev test bed and
// serves it in real time. Where umockdev cannot run (quillon-sim exits with 77) the tests
// report themselves skipped.
#include <gtest/gtest.h>

#include <string>

#include "app/usb_jig_support.h"

namespace quillon {
namespace {

// Type 131's jig.
class NetworkJig : public usb_jig::UsbJigBench {
 public:
  NetworkJig() : UsbJigBench(131) {}
};

// A whole unattended update from the module's application: the "VG" request restarts it into
// its boot loader, the program writes the firmware, the new firmware updates the module's
// Ethernet part and says so while the program waits, and the repeat pass (through the
// application and its restart again) finds the new firmware in place.
TEST(UsbNetworkJig, AWholeUpdateFromTheApplicationEndsWithSixAndTheImageInPlace) {
  NetworkJig jig;
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run("--application --own-update ETH");
  SKIP_WITHOUT_UMOCKDEV(run);
  EXPECT_EQ(run.ExitCode, 6) << run.Output;
  const std::string& out = run.Output;
  EXPECT_NE(out.find("firmware successfully updated"), std::string::npos) << out;
  const std::size_t back = out.find("Waiting for end of programming  ETH updated");
  ASSERT_NE(back, std::string::npos) << out;
  // The wait's "ok" lands on the empty line below the report, and is printed there (the
  // simulator's own lines may come between), before the repeat pass starts.
  EXPECT_LT(out.find("\n  ok\n", back), out.find("Starting ISP mode", back)) << out;
  EXPECT_NE(out.find("Firmware version in hardware  2.07", back), std::string::npos) << out;
  EXPECT_NE(out.find("Comparing  the same", back), std::string::npos) << out;
  const std::string summary = jig.Summary();
  EXPECT_EQ(NetworkJig::DigestOf(summary), jig.WrittenDigest(true)) << summary;
  EXPECT_NE(NetworkJig::DigestOf(summary), jig.WrittenDigest(false)) << summary;
  EXPECT_NE(summary.find("\"anomalies\": {}"), std::string::npos) << summary;
}

// The module's boot loader never enumerates after the "VG" request: the entry gives up after
// its 12.2 s and the run ends with exit code 3, the module untouched.
TEST(UsbNetworkJig, ABootLoaderThatNeverComesBackEndsWithThree) {
  NetworkJig jig;
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run("--application --never-return");
  SKIP_WITHOUT_UMOCKDEV(run);
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  EXPECT_EQ(run.Output.find("Erasing"), std::string::npos) << run.Output;
  const std::string summary = jig.Summary();
  const std::string held = jig.HeldDigest();
  ASSERT_EQ(held.size(), 8u);
  EXPECT_EQ(NetworkJig::DigestOf(summary), held) << summary;
  EXPECT_NE(summary.find("\"blocks_written\": 0,"), std::string::npos) << summary;
}

}  // namespace
}  // namespace quillon
