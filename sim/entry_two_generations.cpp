// The application of the two-generation family (135, 140, 271, 292): at 19200 bit/s it takes
// the reset request A and restarts into its boot loader, which announces itself with a single
// "?" (the older generation) or with "????????" and the key exchange (the newer). Requests B
// and C go out at 115200 bit/s and reach it garbled.
#include <string>

#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/request_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {

std::unique_ptr<ApplicationEntry> MakeTwoGenerationsApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  constexpr std::int32_t kRequestBps = 19200;
  const std::int32_t listenBps = setup.EntryBps != 0 ? setup.EntryBps : kRequestBps;
  // Types 271 and 292 are of the newer generation unless the setup says otherwise.
  const bool newer = setup.Generation != 0 ? setup.Generation == 2 : profile.Type == 271 || profile.Type == 292;
  return std::make_unique<ListeningEntry>(listenBps, kRequestBps,
                                          std::string(device_data::TwoGenerationRequest(0)), std::string{}, false,
                                          newer ? BootStart::KeyExchange : BootStart::Prompt);
}

}  // namespace quillon::sim
