// USB devices programmed as a jig programs them: a bundle of the type's sealed firmware 2.07,
// the 2.01 the simulated device holds, and quillon-sim's USB mode around the packed program,
// which plugs the device into a umockdev test bed and serves it in real time. Where umockdev
// cannot run (quillon-sim exits with 77) a test reports itself skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/checks.h"
#include "support/test_support.h"

namespace quillon::usb_jig {

inline const std::string kBin = QUILLON_BIN_DIR;
inline constexpr int kUmockdevUnavailable = 77;
inline const std::string kNoDisplay = "QT_QPA_PLATFORM=offscreen ";

#define SKIP_WITHOUT_UMOCKDEV(run)                                                                     \
  if ((run).ExitCode == ::quillon::usb_jig::kUmockdevUnavailable) GTEST_SKIP() << "umockdev cannot run here: " \
                                                                               << (run).Output

class UsbJigBench {
 public:
  explicit UsbJigBench(int type, std::size_t length = 4096) : type_(std::to_string(type)), length_(length) {
    const std::string sample =
        kBin + "/quillon-sample --kind 1 --length " + std::to_string(length) + " --seal --type " + type_ + " --version ";
    if (test::RunCommand(sample + "2.01 -o " + held_).ExitCode != 0 ||
        test::RunCommand(sample + "2.07 -o " + bundled_).ExitCode != 0 ||
        test::RunCommand(kBin + "/quillon-pack --output " + bundle_ + " 1:" + bundled_).ExitCode != 0)
      error_ = "the sample firmware or the bundle could not be made";
  }
  const std::string& Error() const { return error_; }
  std::string Path(const std::string& name) const { return dir_ / name; }

  // quillon-sim --usb TYPE with the held firmware, the options and the summary in summary.json,
  // around command (the environment goes in front).
  std::string Sim(const std::string& options, const std::string& command) const {
    return kBin + "/quillon-sim --usb " + type_ + " --firmware " + held_ + " --kind 1 --timeout 240 --summary " +
           summary_ + " " + options + " -- " + command;
  }
  // The bundle run as a jig runs it, headless, under quillon-sim; its output (standard error
  // included) ends with quillon-sim's own lines.
  test::CommandResult Run(const std::string& options, const std::string& args = "1 FULLAUTO") const {
    return test::RunCommand(kNoDisplay + "timeout 300 " + Sim(options, bundle_ + " " + args));
  }
  std::string Summary() const {
    const test::Bytes summary = test::ReadFile(summary_);
    return std::string(summary.begin(), summary.end());
  }
  // The memory digest (CRC-32 without reflection from FFFFFFFF) in a summary; of the only or
  // first device in it.
  static std::string DigestOf(const std::string& summary) {
    const std::size_t at = summary.find("\"crc32\": \"");
    return at == std::string::npos ? std::string() : summary.substr(at + 10, 8);
  }
  std::string Digest() const { return DigestOf(Summary()); }
  // The memory digest of a device of the type that holds the older firmware as it was sealed.
  std::string HeldDigest() const {
    return DigestOf(
        test::RunCommand(kBin + "/quillon-sim --usb " + type_ + " --firmware " + held_ + " --kind 1 -- true", false)
            .Output);
  }
  // The digest of the memory holding a file as a kind-1 update leaves it: the whole 128-byte
  // blocks of the container (its length + 4 - 72 bytes) written, the rest erased.
  std::string WrittenDigest(bool bundled) const {
    const test::Bytes file = test::ReadFile(bundled ? bundled_ : held_);
    const std::size_t written = (file.size() + 4 - 72) / 128 * 128;
    std::uint32_t crc = kCrc32Start;
    for (std::size_t i = 0; i < length_; ++i)
      Crc32Step(crc, i < written && i < file.size() ? file[i] : std::uint8_t{0xFF});
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
    return text;
  }

 private:
  std::string type_;
  std::size_t length_;
  test::ScratchDir dir_;
  std::string held_ = dir_ / "held.bin";
  std::string bundled_ = dir_ / "bundled.bin";
  std::string bundle_ = dir_ / "bundle";
  std::string summary_ = dir_ / "summary.json";
  std::string error_;
};

}  // namespace quillon::usb_jig
