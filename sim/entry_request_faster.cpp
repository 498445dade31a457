// The application of family 10: a request at 9600 bit/s starts its boot loader at 19200 bit/s.
#include "devices/entry_table.h"
#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/inline_entries.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

class RequestThenFasterApp final : public ListeningEntry {
 public:
  RequestThenFasterApp(std::int32_t bps, std::int32_t bootBps)
      : ListeningEntry(bps, bootBps, std::string(device_data::Type10Request()), "", false) {}
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeRequestThenFasterApp(const DeviceProfile& profile, const DeviceSetup& setup) {
  const EntryArgs& args = EntryRowOf(profile.Type).Args;
  return std::make_unique<RequestThenFasterApp>(setup.EntryBps != 0 ? setup.EntryBps : args.Bps, args.RestartBps);
}

}  // namespace quillon::sim
