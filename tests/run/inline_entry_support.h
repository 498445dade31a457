// Whole updates of the inline entry families: a kind-1 image of the type in the bundle, and a
// device of the type that runs its application at the start and holds an older image.
#pragma once

#include <algorithm>

#include "devices/stage_types.h"
#include "run_test_support.h"
#include "sim/device_memory.h"

namespace quillon::run_test {

// ownName: the name a firmware of a type the catalogue lacks gives itself ("" = none).
inline std::vector<std::uint8_t> SealedKindOne(std::uint16_t type, const std::string& version,
                                               const std::string& ownName = {}) {
  std::vector<std::uint8_t> payload = test::DescribedPayload(1, type, version, 4096);
  if (!ownName.empty()) {
    sample::DescriptionLayout layout;
    layout.Type = type;
    layout.Version = version;
    layout.Name = ownName + std::string(1, '\0') + std::string(1, '\0');
    payload = sample::MakePayload(1, 4096, layout, type);
  }
  std::string error;
  EXPECT_TRUE(sim::SealImage(payload, 1, error)) << error;
  return payload;
}

struct InlineRun {
  std::vector<std::uint8_t> File;
  RunBench Bench;
  sim::DeviceSetup Device;

  explicit InlineRun(std::uint16_t type, std::vector<std::string> arguments = {"1", "AUTO"},
                     const std::string& ownName = {})
      : File(SealedKindOne(type, "2.07", ownName)), Bench({{1, File}}, std::move(arguments)) {
    Bench.Unattended(false);
    Device.DeviceType = type;
    Device.Firmware = SealedKindOne(type, "2.01", ownName);
    Device.ContainerKind = 1;
    Device.StartInApplication = true;
    // After a restart the application starts again, except on the devices that come back in
    // their boot loader and wait there for the repeat pass (announcing it with "?", or saying
    // "rdy" for an entry in restart mode).
    const SelfUpdateWait wait = SelfUpdateWaitOf(type);
    Device.BootWindowMs = wait.InBootLoader || wait.Sign == SelfUpdateSign::ReadyTextRestart ? 0 : 500;
  }
  void Run() {
    Bench.Connect(Device);
    Bench.Click();
  }
  // The device holds the written part of the file's image.
  bool Written() const {
    const std::size_t count = (File.size() + 4 - 72) / 128 * 128;
    const std::vector<std::uint8_t>& memory = Bench.Device->Memory();
    return memory.size() >= count && std::equal(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(count), memory.begin());
  }
  // How often the program sent text, and the two bytes behind each time.
  std::vector<std::string> SentWith(std::string_view text) const {
    std::vector<std::string> behind;
    const std::string& sent = Bench.Wire.HostSent();
    for (std::size_t at = sent.find(text); at != std::string::npos; at = sent.find(text, at + 1))
      behind.push_back(sent.substr(at + text.size(), 2));
    return behind;
  }
  int Refusals() const {
    const auto& anomalies = Bench.Device->Stats().Anomalies;
    const auto it = anomalies.find("entry_refused");
    return it == anomalies.end() ? 0 : it->second;
  }
  // When the device's application noted text first; 0 when never.
  std::uint64_t NotedAtMs(std::string_view text) const {
    for (const sim::LogEntry& entry : Bench.Device->Log())
      if (entry.Text.find(text) != std::string::npos) return entry.AtUs / 1000;
    return 0;
  }
};

}  // namespace quillon::run_test
