// A network module on USB (type 131) programmed as a jig programs it: the packed program runs
// under quillon-sim's USB mode, which plugs a simulated module into a umockdev test bed and
// serves it in real time. Where umockdev cannot run (quillon-sim exits with 77) the tests
// report themselves skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/checks.h"
#include "support/test_support.h"

namespace quillon {
namespace {

const std::string kBin = QUILLON_BIN_DIR;
constexpr int kUmockdevUnavailable = 77;
const std::string kNoDisplay = "QT_QPA_PLATFORM=offscreen ";
constexpr std::size_t kImageLength = 4096;

// A bundle of type 131's sealed firmware 2.07, the 2.01 the module holds, and quillon-sim's USB
// mode around the program.
class NetworkJig {
 public:
  NetworkJig() {
    const std::string sample = kBin + "/quillon-sample --kind 1 --length " + std::to_string(kImageLength) +
                               " --seal --type 131 --version ";
    if (test::RunCommand(sample + "2.01 -o " + held_).ExitCode != 0 ||
        test::RunCommand(sample + "2.07 -o " + bundled_).ExitCode != 0 ||
        test::RunCommand(kBin + "/quillon-pack --output " + bundle_ + " 1:" + bundled_).ExitCode != 0)
      error_ = "the sample firmware or the bundle could not be made";
  }
  const std::string& Error() const { return error_; }

  // The bundle run as a jig runs it ("1 FULLAUTO") under quillon-sim --usb 131 with the held
  // firmware and the options; the output ends with quillon-sim's own lines.
  test::CommandResult Run(const std::string& options) const {
    return test::RunCommand(kNoDisplay + "timeout 300 " + kBin + "/quillon-sim --usb 131 --firmware " + held_ +
                            " --kind 1 --timeout 240 --summary " + summary_ + " " + options + " -- " + bundle_ +
                            " 1 FULLAUTO");
  }
  std::string Summary() const {
    const test::Bytes summary = test::ReadFile(summary_);
    return std::string(summary.begin(), summary.end());
  }
  static std::string DigestOf(const std::string& summary) {
    const std::size_t at = summary.find("\"crc32\": \"");
    return at == std::string::npos ? std::string() : summary.substr(at + 10, 8);
  }
  // The digest of the module's memory holding the image of a file as a kind-1 update leaves
  // it: the whole 128-byte blocks of the container (its length + 4 - 72 bytes) written, the
  // rest erased.
  std::string WrittenDigest(bool bundled) const {
    const test::Bytes file = test::ReadFile(bundled ? bundled_ : held_);
    const std::size_t written = (file.size() + 4 - 72) / 128 * 128;
    std::uint32_t crc = kCrc32Start;
    for (std::size_t i = 0; i < kImageLength; ++i) Crc32Step(crc, i < written && i < file.size() ? file[i] : 0xFF);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
  }
  // The digest of a module that still holds the older firmware as it was sealed.
  std::string HeldDigest() const {
    return DigestOf(test::RunCommand(kBin + "/quillon-sim --usb 131 --firmware " + held_ + " --kind 1 -- true", false).Output);
  }

 private:
  test::ScratchDir dir_;
  std::string held_ = dir_ / "held.bin";
  std::string bundled_ = dir_ / "bundled.bin";
  std::string bundle_ = dir_ / "bundle";
  std::string summary_ = dir_ / "summary.json";
  std::string error_;
};

#define SKIP_WITHOUT_UMOCKDEV(run)                                                          \
  if ((run).ExitCode == kUmockdevUnavailable) GTEST_SKIP() << "umockdev cannot run here: " \
                                                           << (run).Output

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
