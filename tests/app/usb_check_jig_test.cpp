// The checked network devices and the single-report USB types programmed as a jig programs
// them: the packed program runs under quillon-sim's USB mode, which plugs the simulated device
// into a umockdev test bed and serves it in real time; the program finds it through the real
// HID library and udev. Where umockdev cannot run (quillon-sim exits with 77) the tests report
// themselves skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/checks.h"
#include "support/test_support.h"

namespace quillon {
namespace {

const std::string kBin = QUILLON_BIN_DIR;
constexpr int kUmockdevUnavailable = 77;
const std::string kNoDisplay = "QT_QPA_PLATFORM=offscreen ";

// A bundle of the type's sealed firmware 2.07, the 2.01 the device holds, and quillon-sim's USB
// mode around the program.
class UsbTypeJig {
 public:
  explicit UsbTypeJig(int type) : type_(std::to_string(type)) {
    const std::string sample = kBin + "/quillon-sample --kind 1 --length 4096 --seal --type " + type_ + " --version ";
    if (test::RunCommand(sample + "2.01 -o " + held_).ExitCode != 0 ||
        test::RunCommand(sample + "2.07 -o " + bundled_).ExitCode != 0 ||
        test::RunCommand(kBin + "/quillon-pack --output " + bundle_ + " 1:" + bundled_).ExitCode != 0)
      error_ = "the sample firmware or the bundle could not be made";
  }
  const std::string& Error() const { return error_; }

  // The bundle run as a jig runs it ("1 FULLAUTO") under quillon-sim --usb with the held
  // firmware and the options; its output (standard error included) ends with quillon-sim's
  // own lines.
  test::CommandResult Run(const std::string& options) const {
    return test::RunCommand(kNoDisplay + "timeout 300 " + kBin + "/quillon-sim --usb " + type_ + " --firmware " + held_ +
                            " --kind 1 --timeout 240 --summary " + summary_ + " " + options + " -- " + bundle_ +
                            " 1 FULLAUTO");
  }
  std::string Digest() const {
    const test::Bytes summary = test::ReadFile(summary_);
    return DigestOf(std::string(summary.begin(), summary.end()));
  }
  // The memory digest of a device of the type that holds the older firmware.
  std::string HeldDigest() const {
    const test::CommandResult reference =
        test::RunCommand(kBin + "/quillon-sim --usb " + type_ + " --firmware " + held_ + " --kind 1 -- true", false);
    return DigestOf(reference.Output);
  }
  // The digest of the memory after an update: the whole blocks of the bundled image in front of
  // its tag, and behind them the erased rest (CRC-32 without reflection from FFFFFFFF, as the
  // summary gives it).
  std::string UpdatedDigest() const {
    const test::Bytes bundled = test::ReadFile(bundled_);
    const std::size_t written = (bundled.size() + 4 - 72) / 128 * 128;
    if (written > bundled.size()) return {};
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < bundled.size(); ++i) Crc32Step(crc, i < written ? bundled[i] : std::uint8_t{0xFF});
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
    return text;
  }

 private:
  static std::string DigestOf(const std::string& summary) {
    const std::size_t at = summary.find("\"crc32\": \"");
    return at == std::string::npos ? std::string() : summary.substr(at + 10, 8);
  }

  std::string type_;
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
    const std::string updated = jig.UpdatedDigest();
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
