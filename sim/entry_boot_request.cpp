// The application of families 5, 34, 99 and 231: a command frame holding two 0xFF and the boot
// request starts its boot loader.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_link.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

// Waits for one stuffed command frame whose payload is exactly two 0xFF bytes followed by the boot
// request, then hands over to the boot loader; any other frame is refused and listening goes on.
class BootRequestApp final : public ApplicationEntry {
 public:
  explicit BootRequestApp(std::int32_t bps) : bps_(bps) {}
  // Resets the frame reader and the done flag so that a restarted application listens afresh, then
  // sets the line to its rate with no parity.
  void Start(EntryHost& host, std::uint64_t atUs) override {
    done_ = false;
    frames_.Reset();
    plain_.Off();
    host.SetUart({bps_, 'N'}, atUs);
  }
  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    if (done_) return;
    // Feed returns None while a frame is still building; any other event that is not a whole frame
    // is refused as broken, and done_ stays false so the next frame is still heard.
    const FrameEvent event = frames_.Feed(b, plain_);
    if (event == FrameEvent::None) return;
    if (event != FrameEvent::Frame) {
      host.Refuse(atUs, "broken frame");
      return;
    }
    if (frames_.Payload() != std::string("\xFF\xFF") + std::string(device_data::BootRequest())) {
      host.Refuse(atUs, "unknown request");
      return;
    }
    done_ = true;
    host.Note(atUs, "boot request taken");
    host.StartBootLoader(BootStart::Prompt, atUs + kHandOverUs);
  }

 private:
  std::int32_t bps_;
  bool done_ = false;
  StuffedFrameReader frames_;
  Descrambler plain_;
};

}  // namespace

// A nonzero EntryBps in the setup wins; with 0 the rate comes from the entry table row of the
// device type.
std::unique_ptr<ApplicationEntry> MakeBootRequestApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  return std::make_unique<BootRequestApp>(setup.EntryBps != 0 ? setup.EntryBps : EntryRowOf(profile.Type).Args.Bps);
}

}  // namespace quillon::sim
