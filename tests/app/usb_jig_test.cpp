// USB devices programmed as a jig programs them: the packed program runs under quillon-sim's
// USB mode, which plugs simulated HID devices into a umockdev test bed and serves them in
// real time; the program finds them through the real HID library and udev. Where umockdev
// cannot run (quillon-sim exits with 77) the tests report themselves skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/usb_jig_support.h"

namespace quillon {
namespace {

using usb_jig::kNoDisplay;
// Type 41's jig.
class UsbJig : public usb_jig::UsbJigBench {
 public:
  UsbJig() : UsbJigBench(41) {}
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A whole unattended update of a stream-mode type from its application: the program asks the
// application to restart, finds the boot loader when it comes back, writes the firmware and
// waits for the device's own restart.
TEST(UsbJig, AWholeUpdateFromTheApplicationEndsWithSix) {
  UsbJig jig;
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run("--application");
  SKIP_WITHOUT_UMOCKDEV(run);
  EXPECT_EQ(run.ExitCode, 6) << run.Output;
  EXPECT_TRUE(Has(run.Output, "firmware successfully updated")) << run.Output;
  // The device came back from its restart holding the new firmware, which the program found
  // the same as its image.
  const std::size_t back = run.Output.find("Waiting for end of programming  ok");
  ASSERT_NE(back, std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Firmware version in hardware  2.07", back), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Comparing  the same", back), std::string::npos) << run.Output;
  const std::string summary = jig.Summary();
  const std::string held = jig.HeldDigest();
  ASSERT_EQ(held.size(), 8u);
  EXPECT_NE(UsbJig::DigestOf(summary), held) << summary;
  EXPECT_EQ(UsbJig::DigestOf(summary).size(), 8u) << summary;
  EXPECT_TRUE(Has(summary, "\"anomalies\": {}")) << summary;
}

// Pulled out in the middle of a block write: the run ends at once, never as a success.
TEST(UsbJig, ADeviceVanishingMidWriteNeverEndsAsUpdated) {
  UsbJig jig;
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run("--application --vanish-after-writes 10");
  SKIP_WITHOUT_UMOCKDEV(run);
  EXPECT_NE(run.ExitCode, 5) << run.Output;
  EXPECT_NE(run.ExitCode, 6) << run.Output;
  // quillon-sim's own codes (a hang killed, a failure to start) are not the program's end.
  EXPECT_LT(run.ExitCode, 124) << run.Output;
  EXPECT_FALSE(Has(run.Output, "updated")) << run.Output;
  const std::string summary = jig.Summary();
  EXPECT_TRUE(Has(summary, "\"blocks_written\": 10,")) << summary;
  EXPECT_TRUE(Has(summary, "\"disconnected\": true")) << summary;
}

// Two devices of the type: --usb-serial names the one to program and the other is never
// written; without it an unattended run cannot choose and ends by itself, writing neither.
TEST(UsbJig, TwoDevicesPluggedInAreTakenOnlyByName) {
  struct Case {
    const char* Name;
    std::string Args;
    bool SecondUpdated;
  };
  const Case cases[] = {
      {"named", "1 FULLAUTO --usb-serial 0004712", true},
      {"not named", "1 FULLAUTO", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UsbJig jig;
    ASSERT_EQ(jig.Error(), "");
    const test::CommandResult run = jig.Run("--device-serial 0004711 --device-serial 0004712", c.Args);
    SKIP_WITHOUT_UMOCKDEV(run);
    EXPECT_EQ(run.ExitCode == 6, c.SecondUpdated) << run.Output;
    EXPECT_LT(run.ExitCode, 124) << run.Output;
    const std::string summary = jig.Summary();
    const std::size_t second = summary.find("\"device_type\"", summary.find("\"device_type\"") + 1);
    ASSERT_NE(second, std::string::npos) << summary;
    const std::string first = summary.substr(0, second);
    const std::string other = summary.substr(second);
    EXPECT_TRUE(Has(first, "\"blocks_written\": 0,")) << summary;
    EXPECT_TRUE(Has(first, "\"frames\": 0,")) << summary;
    const std::string held = jig.HeldDigest();
    EXPECT_EQ(UsbJig::DigestOf(first), held) << summary;
    EXPECT_EQ(UsbJig::DigestOf(other) != held, c.SecondUpdated) << summary;
    if (!c.SecondUpdated) {
      // The bounded wait for a choice ended the run, not quillon-sim's time-out.
      EXPECT_TRUE(Has(run.Output, "No USB device was selected")) << run.Output;
      EXPECT_EQ(run.ExitCode, 3) << run.Output;
      EXPECT_TRUE(Has(other, "\"frames\": 0,")) << summary;
    }
  }
}

// SIGTERM while the firmware is written: the program stops the run, says so and ends with its
// signal code at once, not with a success.
TEST(UsbJig, SigtermDuringTheUpdateEndsTheRunQuickly) {
  UsbJig jig;
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = test::RunAndActAfterOutput(
      kNoDisplay + jig.Sim("--application", jig.Path("bundle") + " 1 FULLAUTO"), jig.Path("out.txt"), "Erasing", "0.2",
      "kill -TERM $p; s=$(date +%s%N); while kill -0 $p 2>/dev/null; do sleep 0.05; done; "
      "echo stopped_in_ms=$(( ($(date +%s%N) - s) / 1000000 ))");
  SKIP_WITHOUT_UMOCKDEV(run);
  EXPECT_NE(run.ExitCode, 6) << run.Output;
  EXPECT_NE(run.ExitCode, 5) << run.Output;
  EXPECT_FALSE(Has(run.Output, "firmware successfully updated")) << run.Output;
  EXPECT_TRUE(Has(run.Output, "Run interrupted by SIGTERM")) << run.Output;
  const std::size_t at = run.Output.find("stopped_in_ms=");
  ASSERT_NE(at, std::string::npos) << run.Output;
  EXPECT_LT(std::stoi(run.Output.substr(at + 14)), 5000) << run.Output;
}

}  // namespace
}  // namespace quillon
