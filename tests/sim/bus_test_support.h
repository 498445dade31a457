// A simulated module bus on the in-process wire, driven by the updater's own frame builders
// and receive side (SendFrame, LinkGetByte).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "core/checks.h"
#include "protocol/frame_codec.h"
#include "protocol/isp_test_support.h"
#include "sim/bus_line.h"
#include "sim/bus_options.h"
#include "support/test_support.h"

namespace quillon::bus_test {

// The device type the updater has loaded for each bus (it chooses the framing).
inline std::uint16_t HostTypeOf(sim::BusKind kind) {
  switch (kind) {
    case sim::BusKind::Keypad: return 159;
    case sim::BusKind::Reader: return 190;
    case sim::BusKind::Expander: return 193;
  }
  return 0;
}

// A bus from module modules as the command line gives them.
inline sim::BusLineSetup BusOf(sim::BusKind kind, const std::vector<std::string>& modules, std::uint64_t seed = 1) {
  sim::BusLineSetup setup;
  setup.Kind = kind;
  setup.Seed = seed;
  for (const std::string& text : modules) {
    sim::BusModuleSetup module;
    std::string error;
    if (!sim::ParseModuleOption(text, module, error)) throw std::runtime_error(error);
    setup.Modules.push_back(std::move(module));
  }
  return setup;
}

struct BusBench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  isp_test::RecordingBoard Board;
  test::Harness H;
  Context& Ctx = H.Ctx;
  std::unique_ptr<sim::BusLine> Bus;

  explicit BusBench(const sim::BusLineSetup& setup, std::uint16_t hostType = 0) {
    std::string error;
    Bus = sim::BusLine::Make(setup, error);
    if (!Bus) throw std::runtime_error(error);
    Wire.Attach(Bus.get());
    Ctx.Serial = &Wire;
    Ctx.Pump = &Clock;
    Ctx.Board = &Board;
    Ctx.SelectedPort = "COM1";
    Ctx.LinkChoice = 1;
    Ctx.FirmwareImage.DeviceType = hostType != 0 ? hostType : HostTypeOf(setup.Kind);
    Wire.RSinitbps("COM1", 38400, 'N');
    Ctx.LastTick = Clock.TickCount();
  }
  ~BusBench() { Wire.Attach(nullptr); }
  BusBench(const BusBench&) = delete;
  BusBench& operator=(const BusBench&) = delete;

  const sim::BusModule& Module(std::size_t i) const { return Bus->Modules().at(i); }

  // Every reply byte the updater's receive side delivers within ms.
  std::string Collect(std::uint32_t ms) {
    std::string got;
    const std::uint64_t deadline = Clock.NowUs() + std::uint64_t{ms} * 1000;
    while (Clock.NowUs() < deadline) {
      std::uint8_t b = 0;
      if (LinkGetByte(Ctx, Wire, b)) {
        got.push_back(static_cast<char>(b));
        continue;
      }
      Wire.WaitInput(1);
    }
    return got;
  }

  // One request to address in the bus's framing, and what comes back within ms (the host's
  // 80 ms listening window by default).
  std::string Ask(std::uint16_t address, std::string_view message, std::uint32_t ms = 80) {
    Ctx.BusAddress = address;
    SendFrame(Ctx, Wire, message, 0);
    return Collect(ms);
  }

  // A request that awaits no answer, then ms of quiet.
  void Tell(std::uint16_t address, std::string_view message, std::uint32_t ms = 50) { Ask(address, message, ms); }
};

// A version reply as the updater's discovery accepts it: "V", digit, ".", the check bytes
// each the inverse of its pair.
inline bool ValidVersionReply(std::string_view r) {
  if (r.size() != 11 || r[0] != 'V' || r[2] != '.') return false;
  return static_cast<std::uint8_t>(r[7] ^ r[9]) == 0xFF && static_cast<std::uint8_t>(r[8] ^ r[10]) == 0xFF;
}

// Hexadecimal digits of bytes, for messages.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += HexByte(static_cast<std::uint8_t>(c));
  return out;
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace quillon::bus_test
