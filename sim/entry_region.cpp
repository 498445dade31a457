// The application of families 19, 56 and 104: the wake-up, one of its type's entry strings
// (the setup's variant; type 19 has three) and the parameter word.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

class RegionEntryApp final : public ListeningEntry {
 public:
  RegionEntryApp(std::int32_t bps, std::string entry, std::uint16_t word)
      : ListeningEntry(bps, bps, std::move(entry), WordBytes(word), true) {}
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeRegionEntryApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  const EntryArgs& args = EntryRowOf(profile.Type).Args;
  return std::make_unique<RegionEntryApp>(setup.EntryBps != 0 ? setup.EntryBps : args.Bps,
                                          std::string(device_data::RegionEntryString(profile.Type, setup.EntryVariant)),
                                          setup.EntryWord != 0 ? setup.EntryWord : args.Word);
}

}  // namespace quillon::sim
