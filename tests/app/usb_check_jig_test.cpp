// The checked network devices and the single-report USB types programmed as a jig programs
// them: the packed program runs under quillon-sim's USB mode, which plugs the simulated device
// into a umockdev test bed and serves it in real time; the program finds it through the real
// HID library and udev. Where umockdev cannot run (quillon-sim exits with 77) the tests report
// themselves skipped.
#include <gtest/gtest.h>

#include <string>

#include "app/usb_jig_support.h"

namespace quillon {
namespace {

using UsbTypeJig = usb_jig::UsbJigBench;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A whole unattended update: the device ends up holding the bundled firmware, byte for byte
// as a device made with it, and the program ends with 6.
TEST(UsbTypeJig, AWholeUpdateEndsWithSixAndTheImageInPlace) {
  struct Case {
    int Type;
    const char* Entry;  // the entry's line and its status
  };
  const Case cases[] = {
      {39, "MOBIQ-ETH/PSTN checking  ok"},
      {189, "Waiting for USB self down  ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    UsbTypeJig jig(c.Type);
    ASSERT_EQ(jig.Error(), "");
    const test::CommandResult run = jig.Run("");
    SKIP_WITHOUT_UMOCKDEV(run);
    EXPECT_EQ(run.ExitCode, 6) << run.Output;
    EXPECT_TRUE(Has(run.Output, c.Entry)) << run.Output;
    EXPECT_TRUE(Has(run.Output, "firmware successfully updated")) << run.Output;
    const std::string updated = jig.WrittenDigest(true);
    ASSERT_EQ(updated.size(), 8u);
    EXPECT_NE(updated, jig.HeldDigest());
    EXPECT_EQ(jig.Digest(), updated) << run.Output;
  }
}

// A checked device that never answers: "not found", the device is restarted without a write
// and the run ends with 3.
TEST(UsbTypeJig, ACheckedDeviceThatNeverAnswersIsNotFoundAndKeepsItsImage) {
  UsbTypeJig jig(39);
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run("--never-answers");
  SKIP_WITHOUT_UMOCKDEV(run);
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  EXPECT_TRUE(Has(run.Output, "MOBIQ-ETH/PSTN checking  not found")) << run.Output;
  EXPECT_FALSE(Has(run.Output, "Erasing")) << run.Output;
  const std::string held = jig.HeldDigest();
  ASSERT_EQ(held.size(), 8u);
  EXPECT_EQ(jig.Digest(), held) << run.Output;
}

}  // namespace
}  // namespace quillon
