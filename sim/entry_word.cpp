// The application of the word-entry families: it listens at its type's rate for the wake-up,
// its entry string (type 47 and 48: the tester string and the type's low byte) and its
// parameter word; type 46 takes the string without a wake-up, a byte at a time.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

class WordEntryApp final : public ListeningEntry {
 public:
  WordEntryApp(std::int32_t bps, std::string entry, std::uint16_t word, bool wake)
      : ListeningEntry(bps, bps, std::move(entry), WordBytes(word), wake) {}
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeWordEntryApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  const EntryArgs& args = EntryRowOf(profile.Type).Args;
  std::string entry{device_data::WordEntryString(profile.Type)};
  if (args.TypeByte) entry.push_back(static_cast<char>(profile.Type & 0xFFu));
  return std::make_unique<WordEntryApp>(setup.EntryBps != 0 ? setup.EntryBps : args.Bps, std::move(entry),
                                        setup.EntryWord != 0 ? setup.EntryWord : args.Word, args.Wake);
}

}  // namespace quillon::sim
