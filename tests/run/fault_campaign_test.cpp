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
// none reports the firmware in place unless the device holds it, and most get through, on
// every target (the network module from its boot loader and from its application included).
TEST(FaultCampaign, NoUsbRunHangsAndNoneReportsAFirmwareTheDeviceDoesNotHold) {
  int updated = 0;
  std::vector<bool> drawn(campaign::kFaultKinds, false);
  // What the bus's faults did to the reports, by kind (the restart's vanishing is the device's).
  std::vector<int> effects(campaign::kFaultKinds, 0);
  std::vector<int> updatedByTarget(campaign::UsbTargets().size(), 0);
  for (std::uint32_t seed = 1; seed <= 48; ++seed) {
    SCOPED_TRACE(seed);
    const campaign::Outcome outcome = campaign::RunUsbOnce(seed);
    const auto kind = static_cast<std::size_t>(outcome.Fault);
    drawn[kind] = true;
    const HidFaultStats& h = outcome.Hid;
    effects[kind] += h.InputDropped + h.OutputDropped + h.Reordered + h.Duplicated + h.Corrupted + h.Injected +
                     (h.Vanished ? 1 : 0);
    EXPECT_TRUE(outcome.Ended) << outcome.FaultDetail;
    if (outcome.ReportsInPlace()) {
      EXPECT_TRUE(outcome.DeviceHoldsImage) << "exit code " << outcome.ExitCode << ", " << outcome.FaultDetail;
      ++updated;
      ++updatedByTarget[outcome.TargetIndex];
    }
  }
  for (std::size_t t = 0; t < updatedByTarget.size(); ++t) {
    EXPECT_GT(updatedByTarget[t], 0) << "type " << campaign::UsbTargets()[t].Type
                                     << (campaign::UsbTargets()[t].InApplication ? " from its application" : "");
  }
  for (std::size_t k = campaign::kSerialFaultKinds; k < campaign::kFaultKinds; ++k) {
    const auto kind = static_cast<campaign::FaultKind>(k);
    EXPECT_TRUE(drawn[k]) << campaign::FaultName(kind);
    if (kind != campaign::FaultKind::UsbGoneAtReattach) {
      EXPECT_GT(effects[k], 0) << campaign::FaultName(kind);
    }
  }
  EXPECT_GT(updated, 16);
}

}  // namespace
}  // namespace quillon
