// The application of the service-function families: it takes nothing from the line; the
// operator starts its boot loader from the device's keypad.
#include "devices/entry_table.h"
#include "sim/boot_loader_common.h"
#include "sim/device_profiles.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

// Listens at its rate without parity and takes nothing from the line: every byte heard is refused.
// When the setup gives a delay, Start schedules one wake-up that many milliseconds later, and
// OnWake then starts the boot loader with the "?" prompt. With a delay of 0 no wake-up is
// scheduled, so this class never starts the boot loader.
class ServiceFunctionApp final : public ApplicationEntry {
 public:
  ServiceFunctionApp(std::int32_t bps, std::uint32_t afterMs) : bps_(bps), afterMs_(afterMs) {}
  void Start(EntryHost& host, std::uint64_t atUs) override {
    host.SetUart({bps_, 'N'}, atUs);
    if (afterMs_ != 0) host.WakeAt(atUs + std::uint64_t{afterMs_} * kUsPerMs);
  }
  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    (void)b;
    // The byte's value does not matter: this application reaches its boot loader only through the
    // wake-up.
    host.Refuse(atUs, "byte heard while waiting for the service function");
  }
  void OnWake(EntryHost& host, std::uint64_t atUs) override {
    host.Note(atUs, "service function started");
    host.StartBootLoader(BootStart::Prompt, atUs);
  }

 private:
  std::int32_t bps_;
  std::uint32_t afterMs_;
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeServiceFunctionApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  const EntryArgs& args = EntryRowOf(profile.Type).Args;
  // A setup rate of 0 falls back to the type's table rate; the delay comes from the setup alone.
  return std::make_unique<ServiceFunctionApp>(setup.EntryBps != 0 ? setup.EntryBps : args.Bps,
                                              setup.ServiceFunctionAfterMs);
}

}  // namespace quillon::sim
