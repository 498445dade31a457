// The faults the simulated device shows: silence, noise bursts, lost and corrupted bytes,
// all drawn from the device's seeded random numbers so that a run can be repeated.
#include "sim/boot_loader.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sim/boot_loader_common.h"

namespace quillon::sim {

bool BootLoaderDevice::Silent(std::uint64_t atUs) const {
  const FaultPlan& f = setup_.Faults;
  if (f.SilentForMs == 0) return false;
  const std::uint64_t ms = atUs / kUsPerMs;
  return ms >= f.SilentFromMs && ms - f.SilentFromMs < f.SilentForMs;
}

void BootLoaderDevice::MaybeNoise(std::uint64_t atUs) {
  if (!Chance(setup_.Faults.NoiseRate)) return;
  const std::uint32_t n = 1 + Below(std::max<std::uint32_t>(setup_.Faults.NoiseBurstMax, 1));
  std::string burst;
  for (std::uint32_t i = 0; i < n; ++i) burst.push_back(Ch(Below(256)));
  ++stats_.NoiseBursts;
  Emit(std::move(burst), atUs);
}

std::optional<std::uint8_t> BootLoaderDevice::PassByte(std::uint8_t b) {
  if (Chance(setup_.Faults.DropRate)) {
    ++stats_.Dropped;
    return std::nullopt;
  }
  if (Chance(setup_.Faults.CorruptRate)) {
    ++stats_.Corrupted;
    b = static_cast<std::uint8_t>(b ^ (1u << Below(8)));
  }
  return b;
}

bool BootLoaderDevice::Chance(double p) {
  if (!(p > 0)) return false;
  const double draw = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
  return draw < p;
}

std::uint32_t BootLoaderDevice::Below(std::uint32_t n) {
  return n == 0 ? 0 : static_cast<std::uint32_t>(rng_() % n);
}

}  // namespace quillon::sim
