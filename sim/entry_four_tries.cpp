// The application of family 240: its request at 57600 bit/s starts the boot loader.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

class FourTriesApp final : public ListeningEntry {
 public:
  explicit FourTriesApp(std::int32_t bps)
      : ListeningEntry(bps, bps, std::string(device_data::Type240Request()), "", false) {}
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeFourTriesApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  const EntryArgs& args = EntryRowOf(profile.Type).Args;
  return std::make_unique<FourTriesApp>(setup.EntryBps != 0 ? setup.EntryBps : args.Bps);
}

}  // namespace quillon::sim
