// The device sides of the inline entry families: each maker builds the application entry of
// its family for the device's type and setup.
#pragma once

#include <memory>

#include "sim/application_entry.h"

namespace quillon::sim {

std::unique_ptr<ApplicationEntry> MakeWordEntryApp(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeServiceFunctionApp(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeSpeedLadderApp(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeBootRequestApp(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeChallengeApp(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeRequestThenFasterApp(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeRegionEntryApp(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeWordCycleApp(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeFourTriesApp(const DeviceProfile& profile, const DeviceSetup& setup);

}  // namespace quillon::sim
