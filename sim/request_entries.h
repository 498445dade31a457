// The device sides of the families that take a request or an entry string of their own and
// then start their boot loaders with the key exchange or a single "?", and of the family whose
// boot loaders come in two generations.
#pragma once

#include <memory>

#include "sim/application_entry.h"

namespace quillon::sim {

std::unique_ptr<ApplicationEntry> MakeRequestApp(AppEntryKind kind, const DeviceProfile& profile,
                                                 const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeTwoGenerationsApp(const DeviceProfile& profile, const DeviceSetup& setup);
// The application of the USB-serial device that re-enumerates into its boot loader when the
// updater closes its port (310).
std::unique_ptr<ApplicationEntry> MakePortCloseApp(const DeviceProfile& profile);

}  // namespace quillon::sim
