// The region register update a jig asks for on the command line.
#include <gtest/gtest.h>

#include "core/records.h"
#include "run/stages.h"
#include "sim/sim_test_support.h"

namespace quillon {

// A device in its boot loader, identified as one of the region-bound types that take the
// command-line region.
struct RegionBench {
  sim_test::SimBench Bench;
  RunLocals Locals;
  explicit RegionBench(std::uint8_t region, std::vector<std::string> arguments) : Bench(Setup(region)) {
    EXPECT_FALSE(Bench.EnterStuffedBootLoader().empty());
    Context& ctx = Bench.Ctx;
    ctx.Arguments = std::move(arguments);
    ctx.FirmwareImage.DeviceType = 19;
    ctx.ScramblerOn = false;  // the device reads the link plain after its entry
    ctx.FirmwareImage.Description = std::string("\x13\x03", 2) + "6.20 2024-01-15";
  }
  static sim::DeviceSetup Setup(std::uint8_t region) {
    sim::DeviceSetup setup;
    setup.DeviceType = 28;
    setup.IspVersion = "5.00";
    setup.Region = region;
    return setup;
  }
};

namespace {

TEST(RegionUpdate, CommandLineRegionIsWrittenAndReadBack) {
  RegionBench region('B', {"1", "AUTO", "REG=W="});
  IdentifyModule(region.Bench.Ctx, region.Locals);
  EXPECT_EQ(region.Bench.Ctx.RunState.RegionAttempts, 1);
  EXPECT_EQ(region.Bench.Ctx.RunState.RegionText, "0100000000000000 = W");
  EXPECT_EQ(region.Bench.Ctx.RunState.PresetLetter, std::uint32_t{'W'});
  // Three equal answers per read: read, write, read again.
  EXPECT_EQ(region.Bench.Device->Stats().Commands.at("0xDD"), 3 + 1 + 3);
}

TEST(RegionUpdate, NothingIsWrittenWhenTheRegionIsAlreadySetOrTheParameterIsMalformed) {
  struct Case {
    std::uint8_t Region;
    std::string Parameter;
  };
  for (const Case& c : {Case{'W', "REG=W="}, Case{'B', "REG=0100000000000000x"}, Case{'B', "REG=0100000000000000="},
                        Case{'B', "REG=0100000000000000AA="}}) {
    SCOPED_TRACE(c.Parameter);
    RegionBench region(c.Region, {"1", "AUTO", c.Parameter});
    IdentifyModule(region.Bench.Ctx, region.Locals);
    const bool wellFormedNewRegion = c.Parameter == "REG=0100000000000000=" && c.Region == 'B';
    EXPECT_EQ(region.Bench.Ctx.RunState.RegionAttempts, wellFormedNewRegion ? 1 : 0);
  }
}

}  // namespace
}  // namespace quillon
