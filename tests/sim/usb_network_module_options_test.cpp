// The network module's own options of quillon-sim's USB mode: taken out of the device
// options, a bad part refused with a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/usb_network_module.h"

namespace quillon::sim {
namespace {

TEST(UsbNetworkModuleOptions, OwnOptionsAreTakenAndTheRestIsLeft) {
  struct Case {
    std::vector<std::string> Args;
    bool Ok;
    std::vector<std::string> Parts;
    bool WaitsForStart;
    std::vector<std::string> Rest;
    const char* Error;  // part of the message when not Ok
  };
  const Case cases[] = {
      {{"--firmware", "f.bin", "--own-update", "ETH", "--kind", "1"}, true, {"ETH"}, false, {"--firmware", "f.bin", "--kind", "1"}, ""},
      {{"--own-update=VG", "--own-update", "TALVA", "--waits-for-start"}, true, {"VG", "TALVA"}, true, {}, ""},
      {{"--waits-for-start=1"}, true, {}, false, {"--waits-for-start=1"}, ""},
      {{"--own-update", "eth"}, false, {}, false, {}, "bad value 'eth'"},
      {{"--own-update="}, false, {}, false, {}, "bad value ''"},
      {{"--own-update"}, false, {}, false, {}, "needs a value"},
      {{"--own-update", std::string(5000, 'X')}, false, {}, false, {}, "for --own-update"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.empty() ? std::string() : c.Args.front());
    std::vector<std::string> args = c.Args;
    NetworkModuleSetup setup;
    std::string error;
    EXPECT_EQ(TakeNetworkModuleOptions(args, setup, error), c.Ok) << error;
    if (!c.Ok) {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      // A message never repeats a long value whole.
      EXPECT_LT(error.size(), 200u);
      continue;
    }
    EXPECT_EQ(setup.OwnParts, c.Parts);
    EXPECT_EQ(setup.WaitsForStart, c.WaitsForStart);
    EXPECT_EQ(args, c.Rest);
  }
}

}  // namespace
}  // namespace quillon::sim
