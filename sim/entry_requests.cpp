// Applications that take one request or entry string and hand over to their boot loaders:
// behind the wake-up with the key exchange (26, 137, 157 ..., 161, 178) or a single "?" (63,
// 64), or without a wake-up with a single "?" (116, the bursts of 50 and 62, the USB-serial
// devices, the 2-byte request of family F, which reaches the application unwrapped from its
// hex text frame). They listen at their entry's rate and hand over at their boot loader's.
// And the USB-serial device whose application takes no request at all: closing its port
// makes it re-enumerate into its boot loader (310).
#include <string>

#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/request_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {

std::unique_ptr<ApplicationEntry> MakeRequestApp(AppEntryKind kind, const DeviceProfile& profile,
                                                 const DeviceSetup& setup) {
  const std::uint16_t type = profile.Type;
  const EntryArgs& args = EntryRowOf(type).Args;
  const std::int32_t bps = setup.EntryBps != 0 ? setup.EntryBps : args.Bps;
  switch (kind) {
    case AppEntryKind::RequestThenKeyExchange:
      return std::make_unique<ListeningEntry>(bps, profile.BootBps, std::string(device_data::SyncEntryString(type)),
                                              std::string{}, true, BootStart::KeyExchange);
    case AppEntryKind::RequestThenPrompt:
      // Entered from the application it answers a single "?"; from power-on it exchanges the key.
      return std::make_unique<ListeningEntry>(bps, profile.BootBps, std::string(device_data::PromptEntryString(type)),
                                              std::string{}, true, BootStart::Prompt, BootStart::KeyExchange);
    default: {
      // The request the type's entry sends (the bursts' 0xFF bytes that follow it are not
      // needed by the application).
      const EntryProcedure procedure = EntryRowOf(type).Procedure;
      const std::string_view request = procedure == EntryProcedure::FfBurst          ? device_data::FfBurstRequest(type)
                                       : procedure == EntryProcedure::UsbSerialRequest ? device_data::UsbSerialRequest(type)
                                       : procedure == EntryProcedure::FfRequest        ? device_data::FamilyFRequest()
                                                                                       : device_data::PlainRequest(type);
      return std::make_unique<ListeningEntry>(bps, profile.BootBps, std::string(request), std::string{}, false,
                                              BootStart::Prompt);
    }
  }
}

namespace {

class PortCloseApp final : public ApplicationEntry {
 public:
  explicit PortCloseApp(std::int32_t bps) : bps_(bps) {}
  void Start(EntryHost& host, std::uint64_t atUs) override { host.SetUart({bps_, 'N'}, atUs); }
  // The application ignores everything on the line.
  void OnByte(EntryHost&, std::uint8_t, std::uint64_t) override {}
  void OnPortClosed(EntryHost& host, std::uint64_t atUs) override {
    host.Restart(atUs, "port closed: the device re-enumerates into its boot loader");
  }

 private:
  std::int32_t bps_;
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakePortCloseApp(const DeviceProfile& profile) {
  return std::make_unique<PortCloseApp>(profile.BootBps);
}

}  // namespace quillon::sim
