// Benches for the entry procedures with parameter tables: a device running its application,
// a bundle with a newer firmware, and a port that records every rate it was opened at and
// every write, with the virtual time of each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "families/entry/entry_procedures.h"
#include "run_test_support.h"
#include "sim/device_memory.h"

namespace quillon::entry_test {

inline std::vector<std::uint8_t> Sealed(std::uint16_t type, const std::string& version) {
  std::vector<std::uint8_t> payload = test::DescribedPayload(0, type, version, 0x8000);
  std::string error;
  EXPECT_TRUE(sim::SealImage(payload, 0, error)) << error;
  return payload;
}

// A device of the type that runs its application and holds an older firmware.
inline sim::DeviceSetup InApplication(std::uint16_t type) {
  sim::DeviceSetup setup;
  setup.DeviceType = type;
  setup.Firmware = Sealed(type, "2.01");
  setup.ContainerKind = 0;
  setup.StartInApplication = true;
  return setup;
}

// The program's port as the entry procedures use it, with a record of what they did to it.
class RecordingLink : public SerialLink {
 public:
  struct Write {
    std::uint64_t AtMs;
    LineSetting Line;
    std::string Bytes;
  };
  explicit RecordingLink(SimulatedWire& wire) : wire_(wire) {}
  std::vector<LineSetting> Lines;  // every setting the port was (re)opened with, in order
  std::vector<Write> Writes;

  bool RSopen(std::string_view name, std::int32_t bps, char parity) override {
    Lines.push_back({bps, parity});
    return wire_.RSopen(name, bps, parity);
  }
  void RSdone() override { wire_.RSdone(); }
  bool RSinitbps(const std::string& port, std::int32_t bps, char parity) override {
    const LineSetting line{bps, parity};
    if (wire_.HostLine() != line) Lines.push_back(line);
    return wire_.RSinitbps(port, bps, parity);
  }
  bool RSread(std::uint8_t& b) override { return wire_.RSread(b); }
  void RSadd(std::string_view bytes) override { wire_.RSadd(bytes); }
  void RSflush() override { wire_.RSflush(); }
  void RSwrite(std::string_view bytes) override {
    Writes.push_back({wire_.Clock().NowUs() / 1000, wire_.HostLine(), std::string(bytes)});
    wire_.RSwrite(bytes);
  }
  void RSclear(std::uint16_t ms) override { wire_.RSclear(ms); }
  void WaitInput(std::uint32_t ms) override { wire_.WaitInput(ms); }
  bool RSgetCTS() override { return wire_.RSgetCTS(); }
  void RSsetDTR() override { wire_.RSsetDTR(); }
  void RSclrDTR() override { wire_.RSclrDTR(); }
  void RSsetRTS() override { wire_.RSsetRTS(); }
  void RSclrRTS() override { wire_.RSclrRTS(); }
  std::int32_t LastStatus() const override { return wire_.LastStatus(); }
  bool PortLost() const override { return wire_.PortLost(); }
  bool PortPresent(const std::string& name) const override { return wire_.PortPresent(name); }
  const std::string& OpenPort() const override { return wire_.OpenPort(); }
  std::int32_t OpenBaud() const override { return wire_.OpenBaud(); }
  char OpenParity() const override { return wire_.OpenParity(); }

 private:
  SimulatedWire& wire_;
};

// A bench with the type's newer firmware, run as "1 AUTO" with an operator at the window, its
// port recorded.
struct EntryBench {
  run_test::RunBench Bench;
  RecordingLink Link{Bench.Wire};
  Context& Ctx = Bench.Ctx;

  explicit EntryBench(std::uint16_t type, std::vector<std::string> arguments = {"1", "AUTO"})
      : Bench({{0, Sealed(type, "2.07")}}, std::move(arguments)) {
    Bench.Unattended(false);
    Ctx.Serial = &Link;
  }
  // Calls the entry procedure of the loaded type alone, as the entry stage does, with the port
  // open at 115200 bit/s.
  void Enter() {
    Ctx.SelectedPort = "COM1";
    Bench.Board.AddLine("Starting ISP mode");  // the entry stage's line, for the statuses
    Link.RSinitbps(Ctx.SelectedPort, 115200, 'N');
    Link.Lines.clear();
    const std::uint16_t family = Ctx.FirmwareImage.DeviceType;
    const EntryRow& row = EntryRowOf(family);
    const EntryFunction enter = EntryFunctionOf(row.Procedure);
    ASSERT_NE(enter, nullptr);
    enter(Ctx, EntryCall{family, row, 0});
  }
  std::vector<std::int32_t> Rates() const {
    std::vector<std::int32_t> rates;
    for (const LineSetting& l : Link.Lines) rates.push_back(l.Bps);
    return rates;
  }
  // A whole run against the device: it ends with exit code 6, the device holding the bundle's
  // image and having logged nothing it did not expect. The device reports the firmware's
  // description, so the repeat pass after the restart finds the new version.
  void ExpectWholeUpdate(sim::DeviceSetup device) {
    device.IspVersion = "1.06";
    Bench.Connect(device);
    Bench.Click();
    EXPECT_EQ(Ctx.ExitCode, 6u) << Bench.Board.Text();
    EXPECT_TRUE(DeviceHoldsNewFirmware());
    EXPECT_TRUE(Bench.Device->Stats().Anomalies.empty()) << Bench.Device->SummaryJson();
  }
  // The run's memory check: the device holds the bundle's image.
  bool DeviceHoldsNewFirmware() const {
    const std::vector<std::uint8_t> file = Sealed(Ctx.FirmwareImage.DeviceType, "2.07");
    const std::vector<std::uint8_t>& memory = Bench.Device->Memory();
    return memory.size() >= file.size() && std::equal(file.begin(), file.end(), memory.begin());
  }
};

}  // namespace quillon::entry_test
