// A whole bus run on the virtual clock: the bundle carries module firmware and a simulated bus
// of modules sits behind the port.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "run/run_test_support.h"
#include "sim/bus_line.h"
#include "sim/bus_options.h"
#include "sim/device_memory.h"
#include "tools/sample/sample_image.h"

namespace quillon::bus_run_test {

using run_test::RunBench;

// A module image as the bundle carries it: kind 1, the size of the simulated modules' memory,
// sealed with its tag and description copy.
inline std::vector<std::uint8_t> ModuleImage(std::uint16_t type, const std::string& version = "2.07") {
  sample::DescriptionLayout layout;
  layout.Type = type;
  layout.Version = version;
  std::vector<std::uint8_t> payload = sample::MakePayload(1, sim::kDefaultImageLength, layout, type);
  std::string error;
  EXPECT_TRUE(sim::SealImage(payload, 1, error)) << error;
  return payload;
}

// The tag the updater expects of a kind-1 image: the four bytes in front of its last 68.
inline std::string TagOf(const std::vector<std::uint8_t>& payload) {
  return std::string(payload.end() - 68, payload.end() - 64);
}

inline std::string Hex4(std::uint16_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", address);
  return text;
}

struct BusRun {
  std::vector<std::uint16_t> Types;
  std::vector<std::vector<std::uint8_t>> Images;
  std::unique_ptr<RunBench> Bench;
  std::unique_ptr<sim::BusLine> Bus;
  sim::BusLineSetup Setup;

  // types: the module firmwares the bundle carries, the first one being the run's.
  BusRun(const std::vector<std::uint16_t>& types, sim::BusKind kind, const std::vector<std::string>& modules,
         bool unattended = true) {
    std::vector<pack::ContainerInput> containers;
    Types = types;
    for (const std::uint16_t type : types) {
      Images.push_back(ModuleImage(type));
      containers.push_back({1, Images.back()});
    }
    Bench = std::make_unique<RunBench>(containers);
    Setup.Kind = kind;
    for (const std::string& text : modules) {
      sim::BusModuleSetup module;
      std::string error;
      EXPECT_TRUE(sim::ParseModuleOption(text, module, error)) << error;
      Setup.Modules.push_back(std::move(module));
    }
    std::string error;
    Bus = sim::BusLine::Make(Setup, error);
    EXPECT_NE(Bus, nullptr) << error;
    Bench->Wire.Attach(Bus.get());
    if (unattended) Bench->Unattended(true);
  }
  ~BusRun() { Bench->Wire.Attach(nullptr); }

  // One more module on the bus, after the others, holding the bundle's image of Types[image]:
  // it is up to date already.
  void AddUpToDate(std::uint16_t address, std::size_t image = 0) {
    sim::BusModuleSetup same;
    same.Address = address;
    same.Type = Types.at(image);
    same.Image = Images.at(image);
    Setup.Modules.push_back(same);
    Bench->Wire.Attach(nullptr);
    std::string error;
    Bus = sim::BusLine::Make(Setup, error);
    EXPECT_NE(Bus, nullptr) << error;
    Bench->Wire.Attach(Bus.get());
  }

  // Holds the bundle's image of its type, written by this run.
  bool Updated(std::size_t module) const {
    const sim::BusModule& m = Bus->Modules().at(module);
    for (std::size_t i = 0; i < Images.size(); ++i)
      if (Types[i] == m.Type()) return m.Erased() && m.Complete() && m.Tag() == TagOf(Images[i]);
    return false;
  }
  bool Untouched(std::size_t module) const {
    const sim::BusModule& m = Bus->Modules().at(module);
    return !m.Erased() && m.BlocksWritten() == 0;
  }
  std::string ReportLine(std::uint16_t address, std::uint16_t type, const std::string& status) const {
    return "0x" + Hex4(address) + ": " + test::DeviceNameOf(type) + " - " + status;
  }
};

}  // namespace quillon::bus_run_test
