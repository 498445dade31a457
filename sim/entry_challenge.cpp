// The application of family 7: it answers its request with a fixed text, then takes a response
// with the parameter word and a check byte and starts its boot loader.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

// Works in two stages: while asked_ is false it waits for the request and answers it, then it
// collects exactly as many bytes as the expected response and compares them; a mismatch sends it
// back to waiting for the request.
class ChallengeApp final : public ApplicationEntry {
 public:
  ChallengeApp(std::int32_t bps, std::uint16_t word) : bps_(bps) {
    // The expected response is the head, the word's bytes and a check byte computed over
    // everything after the head's first byte.
    expected_ = std::string(device_data::Type7ResponseHead()) + WordBytes(word);
    expected_.push_back(static_cast<char>(device_data::Type7Check(std::string_view{expected_}.substr(1))));
  }
  void Start(EntryHost& host, std::uint64_t atUs) override {
    asked_ = false;
    done_ = false;
    heard_.clear();
    host.SetUart({bps_, 'N'}, atUs);
  }
  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    if (done_) return;
    heard_.push_back(static_cast<char>(b));
    if (!asked_) {
      const std::string_view request = device_data::Type7Request();
      // heard_ acts as a sliding window of the last request.size() bytes, so a request is found
      // even after noise.
      if (heard_.size() > request.size()) heard_.erase(0, heard_.size() - request.size());
      if (heard_ != request) return;
      asked_ = true;
      heard_.clear();
      host.Send(std::string(device_data::Type7Answer()), atUs + kHandOverUs);
      return;
    }
    // heard_ grows by one byte per call, so the comparison below happens once, when its length
    // equals the expected length.
    if (heard_.size() < expected_.size()) return;
    if (heard_ != expected_) {
      // If every byte but the last matches, only the check byte is wrong; either way the PC must
      // send the request again.
      host.Refuse(atUs, heard_.compare(0, expected_.size() - 1, expected_, 0, expected_.size() - 1) == 0
                            ? "bad check byte"
                            : "wrong response");
      asked_ = false;
      heard_.clear();
      return;
    }
    done_ = true;
    host.Note(atUs, "challenge response taken");
    host.StartBootLoader(BootStart::Prompt, atUs + kHandOverUs);
  }

 private:
  std::int32_t bps_;
  std::string expected_;
  std::string heard_;
  bool asked_ = false;
  bool done_ = false;
};

}  // namespace

// Each of the rate and the word comes from the setup when nonzero, else from the type's entry
// table row.
std::unique_ptr<ApplicationEntry> MakeChallengeApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  const EntryArgs& args = EntryRowOf(profile.Type).Args;
  return std::make_unique<ChallengeApp>(setup.EntryBps != 0 ? setup.EntryBps : args.Bps,
                                        setup.EntryWord != 0 ? setup.EntryWord : args.Word);
}

}  // namespace quillon::sim
