// A production jig's bench over a pseudo-terminal: a bundle made by the packer from a sample
// firmware of a device type, and the simulator playing a device of that type on port COM7
// with an older (or the same) firmware. The program runs as a jig starts it, without a display.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quillon::jig_test {

const std::string kBin = QUILLON_BIN_DIR;

struct JigSetup {
  std::string Type;
  std::vector<std::string> DeviceOptions;  // more options of the simulated device
  std::string Held = "2.01";               // version of the firmware the device holds
  std::string Bundled = "2.07";            // version of the firmware in the bundle
  std::string Sample = "--kind 0 --length 32768";  // how quillon-sample makes both
  std::string Kind = "0";
};

class JigBench {
 public:
  explicit JigBench(const JigSetup& setup) {
    const std::string held = dir_ / "held.bin";
    const std::string bundled = dir_ / "bundled.bin";
    bundle_ = dir_ / "bundle";
    ports_ = dir_.Path() / "ports";
    const std::string sample = kBin + "/quillon-sample " + setup.Sample + " --type " + setup.Type + " --version ";
    if (test::RunCommand(sample + setup.Held + " -o " + held).ExitCode != 0 ||
        test::RunCommand(sample + setup.Bundled + " -o " + bundled).ExitCode != 0 ||
        test::RunCommand(kBin + "/quillon-pack --output " + bundle_ + " " + setup.Kind + ":" + bundled).ExitCode != 0) {
      error_ = "the sample firmware or the bundle could not be made";
      return;
    }
    std::vector<std::string> args = {"--type", setup.Type, "--port-link", (ports_ / "COM7").string(), "--firmware",
                                     held, "--kind", setup.Kind, "--summary", dir_ / "summary.json"};
    args.insert(args.end(), setup.DeviceOptions.begin(), setup.DeviceOptions.end());
    sim_ = std::make_unique<test::SimProcess>(kBin, args);
    if (!sim_->Started() || !test::WaitForLink(ports_ / "COM7")) error_ = "the simulated device did not come up";
  }

  // Empty when the bundle is made and the device waits on COM7.
  const std::string& Error() const { return error_; }
  // What goes before the bundle on a command line: the ports folder, no display.
  std::string Environment() const { return "QUILLON_PORTS_DIR=" + ports_.string() + " QT_QPA_PLATFORM=offscreen "; }
  const std::string& Bundle() const { return bundle_; }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The bundle run as a jig runs it, ended after five minutes at the latest.
  test::CommandResult Run(const std::string& args = "7 FULLAUTO") const {
    return test::RunCommand(Environment() + "timeout 300 " + bundle_ + " " + args, false);
  }
  // The bundle run as a jig runs it and sent SIGTERM pauseSeconds after its output first
  // holds seen (the log writes a line when the next one begins); killed 20 s after the
  // signal at the latest. The output is the program's, standard error included.
  test::CommandResult RunAndStopAfter(const std::string& seen, const std::string& pauseSeconds,
                                      const std::string& args = "7 FULLAUTO") const {
    return test::RunAndActAfterOutput(Environment() + bundle_ + " " + args, Path("out.txt"), seen, pauseSeconds,
                                      "kill -TERM $p");
  }
  // Ends the device (its exit code) and returns its summary.
  int StopDevice() { return sim_ ? sim_->Stop() : -1; }
  std::string Summary() const {
    const test::Bytes summary = test::ReadFile(dir_ / "summary.json");
    return std::string(summary.begin(), summary.end());
  }

 private:
  test::ScratchDir dir_;
  std::string bundle_;
  std::filesystem::path ports_;
  std::unique_ptr<test::SimProcess> sim_;
  std::string error_;
};

}  // namespace quillon::jig_test
