// A whole update of a stream-mode USB device (type 41) through the real HID backend: the packed
// updater ("1 FULLAUTO", headless) under quillon-sim's USB mode, which serves the simulated
// device in a umockdev test bed in real time. The same update also runs on the virtual clock,
// where the updater and the host cost no time at all: its length there is the time the device
// model (and the updater's own deliberate waits) need. Prints the real run's wall time against
// it and the updater's processor time against its wall time.
//
//   quillon-usb-bench [--length BYTES] [--keep DIR]
//
// Exit codes: 0 figures printed (the goals met or not), 1 a run failed or could not be made,
// 2 bad options, 77 umockdev cannot run here.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/settings.h"
#include "run/run_test_support.h"
#include "sim/device_memory.h"
#include "sim/usb_boot_loader.h"
#include "sim/usb_session.h"
#include "tools/pack/bundle.h"
#include "tools/sample/sample_image.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon::bench;
using quillon::run_test::RunBench;

constexpr std::uint16_t kDeviceType = 41;
constexpr int kKind = 1;
constexpr std::size_t kDefaultLength = 1u << 20;
constexpr int kUpdated = 6;
// Goals: the host adds under 5 % to the model's time; the updater's CPU under 5 % of its wall.
constexpr double kHostShareGoal = 0.05;
constexpr double kCpuShareGoal = 0.05;
// quillon-sim kills a run past this (an update of 1 MiB takes a few minutes).
constexpr int kRunLimitS = 3600;

struct Options {
  std::size_t Length = kDefaultLength;
  fs::path Keep;
};

int Usage(const std::string& why) {
  std::cerr << "quillon-usb-bench: " << why << "\nusage: quillon-usb-bench [--length BYTES] [--keep DIR]\n";
  return 2;
}

std::optional<Options> ParseOptions(int argc, char** argv, int& code) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const OptionWord word = SplitOption(argv[i]);
    std::optional<std::string> value = word.Value;
    if (word.Name != "--length" && word.Name != "--keep") {
      code = Usage("unknown option " + word.Name);
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= argc) {
        code = Usage(word.Name + " needs a value");
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (word.Name == "--keep") {
      options.Keep = *value;
      continue;
    }
    const std::optional<std::uint64_t> length = Number(*value);
    // The image holds its description block in its last 64 bytes and is written in blocks.
    if (!length || *length < 4096 || *length > (16u << 20)) {
      code = Usage("bad --length " + *value + " (4096 to 16777216 bytes)");
      return std::nullopt;
    }
    options.Length = static_cast<std::size_t>(*length);
  }
  return options;
}

Bytes SealedPayload(std::size_t length, const std::string& version, std::uint32_t seed) {
  quillon::sample::DescriptionLayout layout;
  layout.Type = kDeviceType;
  layout.Version = version;
  Bytes payload = quillon::sample::MakePayload(kKind, length, layout, seed);
  std::string error;
  if (!quillon::sim::SealImage(payload, static_cast<std::uint8_t>(kKind), error))
    throw std::runtime_error("cannot seal the payload: " + error);
  return payload;
}

// The update on the virtual clock, set up as quillon-sim's USB mode sets up its device: its
// boot loader runs, it hands over and is away for the restart's time after the update.
struct VirtualRun {
  std::uint32_t ExitCode = 0;
  double Seconds = 0;
  bool Written = false;
};

VirtualRun RunOnVirtualClock(const Bytes& held, const Bytes& bundled) {
  RunBench bench({{kKind, bundled}}, {"1", "FULLAUTO"});
  bench.Unattended(true);
  bench.UseUsb();
  quillon::sim::DeviceSetup setup;
  setup.DeviceType = kDeviceType;
  setup.Firmware = held;
  setup.ContainerKind = kKind;
  setup.VanishMs = quillon::sim::kUsbRestartMs;
  std::string error;
  const std::unique_ptr<quillon::sim::SimDevice> device = quillon::sim::MakeSimDevice(setup, error);
  if (device == nullptr) throw std::runtime_error("the simulator has no type-41 device: " + error);
  quillon::sim::HidBootLoaderAdapter adapter(bench.Clock, bench.Hid, *device);
  adapter.DropDelayMs = quillon::sim::kUsbHandOverMs;
  quillon::HidIdentity identity;
  identity.VendorId = quillon::settings::kMakerVendorId;
  identity.ProductId = kDeviceType;
  identity.Product = "DEVICE";
  identity.SerialNumber = "0004711";
  adapter.SetSlot(bench.Hid.Add(identity, &adapter));
  bench.Click();
  VirtualRun run;
  run.ExitCode = bench.Ctx.ExitCode & 0xFFu;
  run.Seconds = static_cast<double>(bench.Clock.NowUs()) / 1e6;
  const std::size_t count = (bundled.size() + 4 - 72) / 128 * 128;
  run.Written = device->Memory().size() >= count &&
                std::equal(bundled.begin(), bundled.begin() + static_cast<std::ptrdiff_t>(count), device->Memory().begin());
  return run;
}

// The real run: quillon-sim's own processor time comes from the wait for it, the updater's
// wall and processor time from quillon-sim's line about its command.
struct RealRun {
  int ExitCode = -1;
  double Wall = 0, UpdaterWall = 0, UpdaterCpu = 0, SimCpu = 0;
  std::string Output;
};

RealRun RunForReal(const Programs& programs, const fs::path& dir, const fs::path& held, const fs::path& bundle) {
  const fs::path log = dir / "run.log";
  SpawnSetup setup;
  setup.Output = log;
  setup.Environment = {"QT_QPA_PLATFORM=offscreen"};
  const std::vector<std::string> args = {"--usb", std::to_string(kDeviceType), "--firmware",
                                         held.string(), "--kind", std::to_string(kKind), "--timeout",
                                         std::to_string(kRunLimitS), "--summary", (dir / "summary.json").string(),
                                         "--", bundle.string(), "1", "FULLAUTO"};
  const auto start = Clock::now();
  const pid_t pid = Spawn(programs.Sim, args, setup);
  int status = 0;
  struct rusage usage {};
  pid_t got = -1;
  do got = ::wait4(pid, &status, 0, &usage);
  while (got < 0 && errno == EINTR);
  RealRun run;
  run.Wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (got != pid) throw std::runtime_error("cannot wait for quillon-sim");
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  run.Output = ReadText(log);
  const std::string mark = "quillon-sim: the command ran ";
  const std::size_t at = run.Output.rfind(mark);
  if (at != std::string::npos &&
      std::sscanf(run.Output.c_str() + at + mark.size(), "%lf s and used %lf s", &run.UpdaterWall, &run.UpdaterCpu) == 2)
    run.SimCpu = CpuSeconds(usage) - run.UpdaterCpu;
  return run;
}

std::string Percent(double share) { return Fixed(share * 100.0, 1) + " %"; }

int Bench(const Options& options) {
  const Programs programs = ProgramsBesideSelf("quillon-usb-bench");
  WorkDir work(options.Keep, "quillon-usb-bench", [](const fs::path& parent) {
    return "cannot make a working folder under " + parent.string();
  });
  const Bytes held = SealedPayload(options.Length, "2.01", 7);
  const Bytes bundled = SealedPayload(options.Length, "2.07", 1);
  const fs::path heldFile = work.Path() / "held.bin";
  const fs::path bundleFile = work.Path() / "bundle";
  WriteAll(heldFile, held, fs::perms::owner_read | fs::perms::owner_write);
  quillon::pack::BundleOptions pack;
  pack.Containers.push_back({kKind, bundled});
  WriteAll(bundleFile, quillon::pack::BuildBundle(ReadAll(programs.Updater), pack), fs::perms::owner_all);

  std::cout << "USB update of a type-" << kDeviceType << " stream device, kind-" << kKind << " image of "
            << options.Length << " bytes" << std::endl;
  const VirtualRun model = RunOnVirtualClock(held, bundled);
  std::cout << "  on the virtual clock (the device model's time): " << Fixed(model.Seconds, 2) << " s, exit code "
            << model.ExitCode << (model.Written ? ", image in place" : ", IMAGE NOT IN PLACE") << std::endl;
  if (model.ExitCode != kUpdated || !model.Written) return 1;

  const RealRun real = RunForReal(programs, work.Path(), heldFile, bundleFile);
  if (real.ExitCode == quillon::sim::kUsbUnavailable) {
    std::cout << "  umockdev cannot run here; no figures for the real backend" << std::endl;
    return 77;
  }
  if (real.ExitCode != kUpdated || real.UpdaterWall <= 0) {
    std::cout << "  the real run ended with exit code " << real.ExitCode << "; its log ends:\n" << real.Output.substr(real.Output.size() > 2000 ? real.Output.size() - 2000 : 0) << std::endl;
    return 1;
  }
  const double hostShare = real.UpdaterWall / model.Seconds - 1.0;
  const double cpuShare = real.UpdaterCpu / real.UpdaterWall;
  std::cout << "  through hidapi and udev in real time: updater " << Fixed(real.UpdaterWall, 2) << " s wall (whole process), "
            << Fixed(real.UpdaterCpu, 2) << " s CPU; quillon-sim and test bed " << Fixed(real.SimCpu, 2) << " s CPU; "
            << Fixed(real.Wall, 2) << " s in all\n"
            << "  the host adds " << Percent(hostShare) << " to the model's time (goal under " << Percent(kHostShareGoal)
            << "): " << (hostShare < kHostShareGoal ? "met" : "NOT MET") << "\n"
            << "  the updater's CPU is " << Percent(cpuShare) << " of its wall time (goal under " << Percent(kCpuShareGoal)
            << "): " << (cpuShare < kCpuShareGoal ? "met" : "NOT MET") << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  const std::optional<Options> options = ParseOptions(argc, argv, code);
  if (!options) return code;
  try {
    return Bench(*options);
  } catch (const std::exception& e) {
    std::cerr << "quillon-usb-bench: " << e.what() << std::endl;
    return 1;
  }
}
