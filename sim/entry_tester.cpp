// A tester's application: at 57600 bit/s it takes the wake-up bytes, its tester string and the
// word F3 FF, and its boot loader answers "?" at the same rate.
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_table_devices.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

constexpr std::int32_t kTesterBps = 57600;
constexpr std::uint64_t kAnswerUs = 20000;

class TesterEntry final : public ApplicationEntry {
 public:
  explicit TesterEntry(const DeviceProfile& profile)
      : expected_(WakeBytes() + std::string(device_data::TesterEntryString(profile.Type)) + "\xF3\xFF") {}

  void Start(EntryHost& host, std::uint64_t atUs) override { host.SetUart(LineSetting{kTesterBps, 'N'}, atUs); }

  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    heard_.Add(b);
    if (!heard_.EndsWith(expected_)) return;
    heard_.Clear();
    host.StartBootLoader(BootStart::Prompt, atUs + kAnswerUs);
  }

 private:
  std::string expected_;
  HeardTail heard_;
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeTesterEntry(const DeviceProfile& profile, const DeviceSetup&) {
  return std::make_unique<TesterEntry>(profile);
}

}  // namespace quillon::sim
