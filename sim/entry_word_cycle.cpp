// The application of families 254 and 255: it listens at one of the three rates of the word
// cycle (the cycle's first unless the setup names another) and takes the word of that rate.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

class WordCycleApp final : public ListeningEntry {
 public:
  WordCycleApp(std::int32_t bps, std::string entry, std::uint16_t word)
      : ListeningEntry(bps, bps, std::move(entry), WordBytes(word), true) {}
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeWordCycleApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  const std::span<const RateWord> steps = WordCycleSteps(profile.Type);
  if (steps.empty()) return nullptr;
  RateWord listen = steps[WordCycleFirstStep(profile.Type)];
  for (const RateWord& step : steps) {
    if (step.Bps == setup.EntryBps) listen = step;
  }
  if (setup.EntryBps != 0) listen.Bps = setup.EntryBps;
  if (setup.EntryWord != 0) listen.Word = setup.EntryWord;
  return std::make_unique<WordCycleApp>(listen.Bps, std::string(device_data::WordCycleEntryString(profile.Type)),
                                        listen.Word);
}

}  // namespace quillon::sim
