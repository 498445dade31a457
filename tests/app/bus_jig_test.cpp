// A factory jig updating the keypads of a module bus over a pseudo-terminal: the packed bundle
// runs without a display against quillon-sim playing the whole bus on COM7.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quillon {
namespace {

// Build folder of the sample maker, the packer and the simulator.
const std::string kBin = QUILLON_BIN_DIR;

// The jig's own firmware file, a bundle and a running simulator live in one scratch folder. A
// failed setup step is stored in error_ instead of thrown, so each test checks Error() before
// running.
class BusJig {
 public:
  // modules: --module texts; "same" in a text stands for the bundle's own firmware file. The
  // bundle carries the firmware of type for the bus.
  explicit BusJig(const std::vector<std::string>& modules, const std::string& bus = "keypad", int type = 159) {
    const std::string image = dir_ / "image.bin";
    bundle_ = dir_ / "bundle";
    ports_ = dir_.Path() / "ports";
    // The sample is a sealed kind-1 image of 4164 bytes with version 2.07; it is packed with the
    // prefix 1:.
    if (test::RunCommand(kBin + "/quillon-sample --kind 1 --length 4164 --type " + std::to_string(type) +
                         " --seal --version 2.07 -o " + image)
                .ExitCode != 0 ||
        test::RunCommand(kBin + "/quillon-pack --output " + bundle_ + " 1:" + image).ExitCode != 0) {
      error_ = "the sample firmware or the bundle could not be made";
      return;
    }
    // The simulator serves the bus on a pseudo-terminal named COM7 inside the ports folder and
    // writes each module's final state to summary.json.
    std::vector<std::string> args = {"--bus", bus, "--port-link", (ports_ / "COM7").string(), "--summary",
                                     dir_ / "summary.json"};
    // Each module text is copied, and the first "same" in it is replaced, so "2:159:same" becomes
    // "2:159:firmware=" followed by the image path.
    for (std::string module : modules) {
      const std::size_t at = module.find("same");
      if (at != std::string::npos) module.replace(at, 4, "firmware=" + image);
      args.push_back("--module");
      args.push_back(module);
    }
    sim_ = std::make_unique<test::SimProcess>(kBin, args);
    if (!sim_->Started() || !test::WaitForLink(ports_ / "COM7")) error_ = "the simulated bus did not come up";
  }
  const std::string& Error() const { return error_; }
  // QUILLON_PORTS_DIR points the updater at the simulator's ports folder.
  std::string Environment() const { return "QUILLON_PORTS_DIR=" + ports_.string() + " QT_QPA_PLATFORM=offscreen "; }
  test::CommandResult Run() const {
    // The updater runs on COM 7 with FULLAUTO, and timeout cuts it off after 300 seconds if it
    // hangs.
    return test::RunCommand(Environment() + "timeout 300 " + bundle_ + " 7 FULLAUTO", false);
  }
  // Sent SIGTERM pauseSeconds after the output first holds seen.
  test::CommandResult RunAndStopAfter(const std::string& seen, const std::string& pauseSeconds) const {
    // The action is a shell command run by the helper once the pause has passed.
    return RunAndActAfter(seen, pauseSeconds, "kill -TERM $p");
  }
  // The bus goes away (its simulator is stopped, which takes its port away) pauseSeconds after
  // the output first holds seen.
  test::CommandResult RunAndUnplugAfter(const std::string& seen, const std::string& pauseSeconds) const {
    return RunAndActAfter(seen, pauseSeconds, "kill -TERM " + std::to_string(sim_ ? sim_->Pid() : -1));
  }
  test::CommandResult RunAndActAfter(const std::string& seen, const std::string& pauseSeconds,
                                     const std::string& action) const {
    return test::RunAndActAfterOutput(Environment() + bundle_ + " 7 FULLAUTO", dir_ / "out.txt", seen, pauseSeconds,
                                      action);
  }
  // Stops the bus and returns its summary.
  std::string StopAndSummary() {
    // The simulator is stopped before summary.json is read.
    if (sim_) sim_->Stop();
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

// The summary's record of the module at address.
std::string ModuleRecord(const std::string& summary, int address) {
  // The trailing comma in the key keeps address 1 from matching 12. The record runs up to the
  // first "}" after the key, so it must have no nested objects; an address that is not found gives
  // an empty string.
  const std::string key = "{\"address\": " + std::to_string(address) + ",";
  const std::size_t at = summary.find(key);
  if (at == std::string::npos) return {};
  return summary.substr(at, summary.find('}', at) - at);
}

// A missing record is empty, so it counts as not holding the new image.
bool HoldsNewImage(const std::string& summary, int address) {
  return ModuleRecord(summary, address).find("\"holds_new_image\": true") != std::string::npos;
}
bool Erased(const std::string& summary, int address) {
  return ModuleRecord(summary, address).find("\"erased\": true") != std::string::npos;
}

// Modules 1 and 300 (0x012C in the log) hold older type-159 firmware, while module 2 already has
// the bundle's image. The run must end with code 6 and update only the two older modules. Module 2
// is listed once, never reported as updated and never erased.
TEST(BusJig, KeypadBusOfThreeModulesEndsWithSixAndBothOutdatedModulesUpdated) {
  BusJig jig({"1:159", "300:159", "2:159:same"});
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run();
  EXPECT_EQ(run.ExitCode, 6) << run.Output;
  // Each module's outcome is in the jig's log.
  EXPECT_TRUE(std::regex_search(run.Output, std::regex("0x0001: .* - updated"))) << run.Output;
  EXPECT_TRUE(std::regex_search(run.Output, std::regex("0x012C: .* - updated"))) << run.Output;
  EXPECT_EQ(run.Output.find("0x0002: "), run.Output.rfind("0x0002: ")) << run.Output;  // listed once, not reported
  const std::string summary = jig.StopAndSummary();
  EXPECT_TRUE(HoldsNewImage(summary, 1)) << summary;
  EXPECT_TRUE(HoldsNewImage(summary, 300)) << summary;
  EXPECT_FALSE(Erased(summary, 2)) << summary;
}

// The expander modules are given in hex. Both must be updated and must end outside ISP mode.
TEST(BusJig, ExpanderBusOfTwoModulesIsUpdatedOneModuleAfterTheOther) {
  BusJig jig({"0x011:193", "0x105:193"}, "expander", 193);
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.Run();
  EXPECT_EQ(run.ExitCode, 6) << run.Output;
  EXPECT_TRUE(std::regex_search(run.Output, std::regex("0x0011: .* - updated"))) << run.Output;
  EXPECT_TRUE(std::regex_search(run.Output, std::regex("0x0105: .* - updated"))) << run.Output;
  const std::string summary = jig.StopAndSummary();
  EXPECT_TRUE(HoldsNewImage(summary, 0x011)) << summary;
  EXPECT_TRUE(HoldsNewImage(summary, 0x105)) << summary;
  // Both run their new firmware again.
  EXPECT_EQ(ModuleRecord(summary, 0x011).find("\"mode\": \"isp\""), std::string::npos) << summary;
  EXPECT_EQ(ModuleRecord(summary, 0x105).find("\"mode\": \"isp\""), std::string::npos) << summary;
}

// A SIGTERM one second after "Erasing" appears must give neither code 6 nor code 5. It must also
// print the interrupt message and report no module as updated, and module 1 must keep its old
// image.
TEST(BusJig, SignalDuringTheBroadcastUpdateEndsWithoutSuccess) {
  BusJig jig({"1:159", "2:159"});
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.RunAndStopAfter("Erasing", "1");
  EXPECT_NE(run.ExitCode, 6) << run.Output;
  EXPECT_NE(run.ExitCode, 5) << run.Output;
  EXPECT_NE(run.Output.find("Run interrupted by SIGTERM"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find(" - updated"), std::string::npos) << run.Output;
  const std::string summary = jig.StopAndSummary();
  EXPECT_FALSE(HoldsNewImage(summary, 1)) << summary;
}

// Stopping the simulator one second after "Erasing" takes COM7 away. The run must end with code 3
// or 4, report the lost port and update no module.
TEST(BusJig, ABusWhosePortGoesAwayDuringTheUpdateEndsWithoutSuccess) {
  BusJig jig({"1:159", "2:159"});
  ASSERT_EQ(jig.Error(), "");
  const test::CommandResult run = jig.RunAndUnplugAfter("Erasing", "1");
  EXPECT_TRUE(run.ExitCode == 3 || run.ExitCode == 4) << run.Output;
  EXPECT_NE(run.Output.find("Port COM7 lost"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find(" - updated"), std::string::npos) << run.Output;
}

}  // namespace
}  // namespace quillon
