// The testers' entry: the tester string and F3 FF at 57600 bit/s.
#include "entry_table_bench.h"

#include "devices/shared_device_data.h"

namespace quillon {
namespace {

using entry_test::EntryBench;
using entry_test::InApplication;

TEST(TesterEntry, WholeUpdateOfEachTester) {
  for (const std::uint16_t type : {std::uint16_t{17}, std::uint16_t{31}, std::uint16_t{32}}) {
    SCOPED_TRACE(type);
    EntryBench e(type);
    e.Bench.Connect(InApplication(type));
    e.Bench.Click();
    EXPECT_EQ(e.Ctx.ExitCode, 6u) << e.Bench.Board.Text();
    EXPECT_TRUE(e.DeviceHoldsNewFirmware());
    const std::string entry = std::string(device_data::TesterEntryString(type)) + "\xF3\xFF";
    EXPECT_EQ(e.Bench.Wire.HostSent().find(std::string(8, '\xFF') + entry), 0u);
  }
}

TEST(TesterEntry, AnotherTestersStringIsNotAnsweredAndThePromptWaitTimesOut) {
  // A type-31 tester on the line of a type-17 run.
  EntryBench e(17);
  sim::DeviceSetup device = InApplication(31);
  e.Bench.Connect(device);
  e.Enter();
  EXPECT_TRUE(e.Ctx.TimedOut);
  EXPECT_EQ(e.Rates(), (std::vector<std::int32_t>{57600}));
}

}  // namespace
}  // namespace quillon
