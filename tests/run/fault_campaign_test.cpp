// Seeded updates through a faulty line and a misbehaving device: every run ends, and no run
// reports the firmware as in place ("the same" or "updated") unless the device holds it.
// The runs themselves are the campaign's (fault_campaign.h); quillon-campaign runs more seeds.
#include <gtest/gtest.h>

#include <vector>

#include "fault_campaign.h"

namespace quillon {
namespace {

TEST(FaultCampaign, NoRunHangsAndNoneReportsAFirmwareTheDeviceDoesNotHold) {
  int updated = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    const campaign::Outcome outcome = campaign::RunOnce(seed);
    EXPECT_TRUE(outcome.Ended) << outcome.FaultDetail;
    const std::uint32_t result = outcome.ExitCode & 0xFFu;
    if (result == 5 || result == 6) {
      EXPECT_TRUE(outcome.DeviceHoldsImage) << "exit code " << outcome.ExitCode << ", " << outcome.FaultDetail;
      ++updated;
    }
  }
  // The faults are not so dense that nothing gets through.
  EXPECT_GT(updated, 50);
}

// The same over USB, with one fault of the HID bus a run: every kind comes up, every run ends,
// none reports the firmware in place unless the device holds it, and most get through.
TEST(FaultCampaign, NoUsbRunHangsAndNoneReportsAFirmwareTheDeviceDoesNotHold) {
  int updated = 0;
  std::vector<bool> drawn(campaign::kFaultKinds, false);
  for (std::uint32_t seed = 1; seed <= 48; ++seed) {
    SCOPED_TRACE(seed);
    const campaign::Outcome outcome = campaign::RunUsbOnce(seed);
    drawn[static_cast<std::size_t>(outcome.Fault)] = true;
    EXPECT_TRUE(outcome.Ended) << outcome.FaultDetail;
    if (outcome.ReportsInPlace()) {
      EXPECT_TRUE(outcome.DeviceHoldsImage) << "exit code " << outcome.ExitCode << ", " << outcome.FaultDetail;
      ++updated;
    }
  }
  for (std::size_t k = campaign::kSerialFaultKinds; k < campaign::kFaultKinds; ++k)
    EXPECT_TRUE(drawn[k]) << campaign::FaultName(static_cast<campaign::FaultKind>(k));
  EXPECT_GT(updated, 16);
}

}  // namespace
}  // namespace quillon
