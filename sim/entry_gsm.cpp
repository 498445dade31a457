// A GSM module's application: it listens at one rate only. The plain modules take the entry
// string and the parameter word of that rate (low byte first) and answer "?" at once; the
// count-mode modules take the string and a count byte, and with a count other than 0 answer
// at 19200 bit/s after count × 100 ms (a count below the module's minimum is refused).
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_table_devices.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

constexpr std::int32_t kDefaultBps = 9600;
constexpr std::int32_t kCountAnswerBps = 19200;
constexpr std::uint64_t kAnswerUs = 20000;
constexpr std::uint64_t kCountStepUs = 100000;

class GsmModuleEntry final : public ApplicationEntry {
 public:
  GsmModuleEntry(const DeviceProfile& profile, const DeviceSetup& setup, bool countMode)
      : entry_(WakeBytes() + std::string(device_data::GsmEntryString(profile.Type))),
        bps_(setup.ListenBps != 0 ? setup.ListenBps : kDefaultBps),
        minCount_(setup.MinCount),
        countMode_(countMode) {}

  void Start(EntryHost& host, std::uint64_t atUs) override {
    host.SetUart(LineSetting{bps_, 'N'}, atUs);
    host.Note(atUs, "GSM module listens at " + std::to_string(bps_));
  }

  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    heard_.Add(b);
    if (!countMode_) {
      // The word of the rate the module listens at, low byte first.
      const std::uint16_t word = bps_ == 9600 ? 0x3066 : 0x9832;
      std::string expected = entry_;
      expected.push_back(static_cast<char>(word & 0xFF));
      expected.push_back(static_cast<char>(word >> 8));
      if (heard_.EndsWith(expected)) {
        heard_.Clear();
        host.StartBootLoader(BootStart::Prompt, atUs + kAnswerUs);
      }
      return;
    }
    if (pending_) {
      pending_ = false;
      heard_.Clear();
      if (b < minCount_) {
        host.Refuse(atUs, "count " + std::to_string(b) + " below " + std::to_string(minCount_));
        return;
      }
      if (b == 0) {
        host.StartBootLoader(BootStart::Prompt, atUs + kAnswerUs);
        return;
      }
      const std::uint64_t answerUs = atUs + b * kCountStepUs;
      host.SetUart(LineSetting{kCountAnswerBps, 'N'}, answerUs);
      host.StartBootLoader(BootStart::Prompt, answerUs);
      return;
    }
    // The count byte follows the string.
    pending_ = heard_.EndsWith(entry_);
  }

 private:
  std::string entry_;
  std::int32_t bps_;
  std::uint8_t minCount_;
  bool countMode_;
  bool pending_ = false;
  HeardTail heard_;
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeGsmModuleEntry(const DeviceProfile& profile, const DeviceSetup& setup,
                                                     bool countMode) {
  return std::make_unique<GsmModuleEntry>(profile, setup, countMode);
}

}  // namespace quillon::sim
