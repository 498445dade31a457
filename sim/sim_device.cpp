// Placeholder until the simulated boot loaders land: knows no device type yet.
#include "sim/sim_device.h"

namespace quillon::sim {

std::unique_ptr<SimDevice> MakeSimDevice(const DeviceSetup& setup, std::string& error) {
  error = "no simulated device for type " + std::to_string(setup.DeviceType);
  return nullptr;
}

bool ParseDeviceOptions(const std::vector<std::string>& args, DeviceSetup& setup, std::string& error) {
  (void)setup;
  if (args.empty()) return true;
  error = "unknown option " + args.front();
  return false;
}

std::string DeviceOptionsUsage() { return {}; }

}  // namespace quillon::sim
