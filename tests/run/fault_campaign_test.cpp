// Seeded updates through a faulty line and a misbehaving device: every run ends, and no run
// reports the firmware as in place ("the same" or "updated") unless the device holds it.
// The runs themselves are the campaign's (fault_campaign.h); quillon-campaign runs more seeds.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillon
