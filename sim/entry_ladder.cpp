// The application of families 3 and 8: it listens at one rung of the speed ladder (19200 bit/s
// unless the setup names another) and its boot loader answers at 28800 bit/s.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

constexpr std::int32_t kFirstRung = 19200;
constexpr std::int32_t kAnswerRate = 28800;

class SpeedLadderApp final : public ListeningEntry {
 public:
  SpeedLadderApp(std::int32_t rung, std::string entry, std::uint16_t word)
      : ListeningEntry(rung, kAnswerRate, std::move(entry), WordBytes(word), true) {}
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeSpeedLadderApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  const EntryArgs& args = EntryRowOf(profile.Type).Args;
  return std::make_unique<SpeedLadderApp>(setup.EntryBps != 0 ? setup.EntryBps : kFirstRung,
                                          std::string(device_data::WordEntryString(profile.Type)),
                                          setup.EntryWord != 0 ? setup.EntryWord : args.Word);
}

}  // namespace quillon::sim
