// A string-and-acknowledge device's application: it listens at one of its type's rates (with
// that rate's parity) for the wake-up bytes, the entry string and the rate's two parameter
// bytes, and its boot loader answers "?" at the same rate without parity.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_table_devices.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

// Time the boot loader needs before it answers: a PC that listens without parity has
// reopened its port by then.
constexpr std::uint64_t kAnswerUs = 400000;

class StringAckEntry final : public ApplicationEntry {
 public:
  StringAckEntry(const DeviceProfile& profile, const DeviceSetup& setup) {
    const auto attempts = EntryRowOf(profile.Type).Args.Attempts;
    if (!attempts.empty()) attempt_ = attempts.back();
    for (const AckAttempt& a : attempts) {
      if (a.Bps == setup.ListenBps) attempt_ = a;
    }
    expected_ = WakeBytes() + std::string(device_data::AckEntryString(profile.Type));
    expected_.push_back(static_cast<char>(attempt_.High));
    expected_.push_back(static_cast<char>(attempt_.Low));
  }

  void Start(EntryHost& host, std::uint64_t atUs) override {
    host.SetUart(LineSetting{attempt_.Bps, attempt_.Parity}, atUs);
    host.Note(atUs, "application listens at " + std::to_string(attempt_.Bps) + " " + attempt_.Parity);
  }

  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    heard_.Add(b);
    if (!heard_.EndsWith(expected_)) return;
    heard_.Clear();
    host.SetUart(LineSetting{attempt_.Bps, 'N'}, atUs + kAnswerUs);
    host.StartBootLoader(BootStart::Prompt, atUs + kAnswerUs);
  }

 private:
  AckAttempt attempt_{115200, 'N', 0, 0};
  std::string expected_;
  HeardTail heard_;
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeStringAckEntry(const DeviceProfile& profile, const DeviceSetup& setup) {
  return std::make_unique<StringAckEntry>(profile, setup);
}

}  // namespace quillon::sim
