// Seeded updates through a faulty line and a misbehaving device: every run ends, and no run
// reports the firmware as in place ("the same" or "updated") unless the device holds it.
#include <random>

#include "protocol/isp.h"
#include "run_test_support.h"
#include "sim/device_memory.h"

namespace quillon {
namespace {

using run_test::RunBench;

struct Target {
  std::uint16_t Type;
  std::uint8_t Kind;
  std::size_t Length;
  const char* IspVersion;
};

constexpr Target kTargets[] = {
    {81, 1, 4096, "1.05"},
    {88, 1, 8192, "1.05"},
    {81, 0, 0x8000, "1.06"},
    {210, 1, 4096, "1.05"},
};

// The longest a run may take on the virtual clock before it counts as hung.
constexpr std::uint32_t kRunLimitMs = 30 * 60 * 1000;

std::vector<std::uint8_t> Payload(const Target& t, const std::string& version, std::uint32_t seed) {
  sample::DescriptionLayout layout;
  layout.Format = 5;
  layout.Type = t.Type;
  layout.Version = version;
  layout.Date = "2024-01-15";
  layout.Language = 1;
  std::vector<std::uint8_t> payload = sample::MakePayload(t.Kind, t.Length, layout, seed);
  std::string error;
  EXPECT_TRUE(sim::SealImage(payload, t.Kind, error)) << error;
  return payload;
}

// A number 0..n - 1 from the campaign's generator.
std::uint32_t Below(std::mt19937& pick, std::uint32_t n) { return static_cast<std::uint32_t>(pick() % n); }

sim::FaultPlan Faults(std::mt19937& pick, std::uint64_t seed) {
  sim::FaultPlan plan;
  plan.Seed = seed;
  switch (Below(pick, 7)) {
    case 0: plan.DropRate = 0.002 + Below(pick, 10) * 0.001; break;
    case 1: plan.CorruptRate = 0.002 + Below(pick, 10) * 0.001; break;
    case 2: plan.NoiseRate = 0.05 + Below(pick, 5) * 0.05; break;
    case 3:
      plan.SilentFromMs = 1000 + Below(pick, 15000);
      plan.SilentForMs = 500 + Below(pick, 8000);
      break;
    case 4: plan.ResetAtWrite = static_cast<int>(Below(pick, 30)); break;
    case 5: plan.DisconnectAtWrite = static_cast<int>(Below(pick, 30)); break;
    default: plan.SlowAckMs = 200 + Below(pick, 1500); break;
  }
  return plan;
}

struct Outcome {
  std::uint32_t ExitCode = 0;
  bool Ended = false;
  bool DeviceHoldsImage = false;
};

Outcome RunOnce(std::uint32_t seed) {
  std::mt19937 pick(seed);
  const Target& target = kTargets[Below(pick, static_cast<std::uint32_t>(std::size(kTargets)))];
  const std::vector<std::uint8_t> file = Payload(target, "2.07", seed);
  RunBench bench({{target.Kind, file}}, {"1", "FULLAUTO"});
  bench.Unattended(true);
  sim::DeviceSetup device;
  device.DeviceType = target.Type;
  device.IspVersion = target.IspVersion;
  device.Firmware = Payload(target, "2.01", seed + 1);
  device.ContainerKind = target.Kind;
  device.Faults = Faults(pick, seed);
  bench.Connect(device);
  // The jig's operator answers the first retry questions with Yes.
  for (std::uint32_t i = Below(pick, 4); i > 0; --i) bench.H.Dialogs.Replies.push_back(BoxReply::Yes);
  bool hung = false;
  bench.Clock.After(kRunLimitMs, [&] {
    hung = true;
    IspStop(bench.Ctx);
  });
  bench.Click();
  Outcome outcome;
  outcome.ExitCode = bench.Ctx.ExitCode;
  outcome.Ended = !hung;
  const std::vector<std::uint8_t>& memory = bench.Device->Memory();
  std::size_t compared = file.size();
  if (target.Kind == 1) compared = (file.size() + 4 - 72) / 128 * 128;
  outcome.DeviceHoldsImage =
      memory.size() >= compared && std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(compared),
                                                memory.begin());
  return outcome;
}

TEST(FaultCampaign, NoRunHangsAndNoneReportsAFirmwareTheDeviceDoesNotHold) {
  int updated = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    const Outcome outcome = RunOnce(seed);
    EXPECT_TRUE(outcome.Ended);
    const std::uint32_t result = outcome.ExitCode & 0xFFu;
    if (result == 5 || result == 6) {
      EXPECT_TRUE(outcome.DeviceHoldsImage) << "exit code " << outcome.ExitCode;
      ++updated;
    }
  }
  // The faults are not so dense that nothing gets through.
  EXPECT_GT(updated, 50);
}

}  // namespace
}  // namespace quillon
