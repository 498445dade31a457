// A simulated device on the in-process wire, driven by the updater's own link primitives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/settings.h"
#include "protocol/link_speed.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/isp_test_support.h"
#include "sim/sim_device.h"
#include "support/test_support.h"

namespace quillon::sim_test {

// The updater's side (a context on the wire) and the device.
struct SimBench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  isp_test::RecordingBoard Board;
  test::Harness H;
  Context& Ctx = H.Ctx;
  std::unique_ptr<sim::SimDevice> Device;

  explicit SimBench(const sim::DeviceSetup& setup) {
    std::string error;
    Device = sim::MakeSimDevice(setup, error);
    if (!Device) throw std::runtime_error(error);
    Wire.Attach(Device.get());
    Ctx.Serial = &Wire;
    Ctx.Pump = &Clock;
    Ctx.Board = &Board;
    Ctx.SelectedPort = "COM1";
    Ctx.LinkChoice = 1;
    Ctx.FirmwareImage.DeviceType = setup.DeviceType;
    Wire.RSinitbps("COM1", Device->BootLine().Bps, 'N');
    Ctx.LastTick = Clock.TickCount();
  }
  ~SimBench() { Wire.Attach(nullptr); }
  SimBench(const SimBench&) = delete;
  SimBench& operator=(const SimBench&) = delete;

  std::uint64_t NowMs() const { return Clock.NowUs() / 1000; }

  // Waits for input at most ms. A disconnected wire has no input to wait for: time just passes.
  void Idle(std::uint32_t ms) {
    if (Wire.Connected()) {
      Wire.WaitInput(ms);
    } else {
      Clock.Advance(ms);
    }
  }

  // Reply bytes (de-framed as the updater does) until n have come or ms have passed.
  std::string Read(std::size_t n, std::uint32_t ms) {
    std::string got;
    const std::uint64_t deadline = Clock.NowUs() + std::uint64_t{ms} * 1000;
    while (got.size() < n && Clock.NowUs() < deadline) {
      std::uint8_t b = 0;
      if (LinkGetByte(Ctx, b)) {
        got.push_back(static_cast<char>(b));
        continue;
      }
      const std::uint64_t left = (deadline - Clock.NowUs() + 999) / 1000;
      Idle(static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 20)));
    }
    return got;
  }

  // Reply bytes until the text ends with tail or ms have passed; the text read.
  std::string ReadUntil(std::string_view tail, std::uint32_t ms) {
    std::string got;
    const std::uint64_t deadline = Clock.NowUs() + std::uint64_t{ms} * 1000;
    while (Clock.NowUs() < deadline) {
      if (got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0) break;
      std::uint8_t b = 0;
      if (LinkGetByte(Ctx, b)) {
        got.push_back(static_cast<char>(b));
        continue;
      }
      Idle(20);
    }
    return got;
  }

  // A command and its reply of n bytes.
  std::string Ask(std::string_view command, std::size_t n, std::uint32_t ms = 1200, std::uint8_t mode = 0) {
    IspSend(Ctx, command, mode);
    return Read(n, ms);
  }

  // The stuffed-frame boot loaders' entry as the updater performs it: wait for the
  // "????????" prompt, exchange the key, confirm it, wait for "?", then the ready handshake.
  // Returns the ready text (empty when a step failed).
  std::string EnterStuffedBootLoader() {
    const std::string prompt = ReadUntil("????????", 3000);
    if (prompt.size() < 8) return {};
    Wire.RSclear(60);
    Ctx.ScrambleSeed = settings::kSyncStartKey;
    Ctx.ScramblerOn = true;
    IspSend(Ctx, std::string_view{"\x2A\x68\x24\x13????", 8}, 0);
    const std::string reply = Read(8, 1200);
    if (reply.size() != 8 || reply.compare(0, 4, std::string_view{"\x2A\x68\x24\x13", 4}) != 0) return {};
    std::uint32_t key = 0;
    for (int i = 7; i >= 4; --i) key = (key << 8) | static_cast<std::uint8_t>(reply[static_cast<std::size_t>(i)]);
    Ctx.ScrambleSeed = key;
    IspSend(Ctx, "????????", 0);
    Wire.RSclear(0);
    if (Read(1, 1200) != "?") return {};
    SendFrame(Ctx, Wire, "Start ISP mode\r\n", 0);
    return Read(9, 1400);
  }
};

// Bytes of a string as a vector, and back.
inline std::vector<std::uint8_t> Vec(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string Str(std::span<const std::uint8_t> v) { return {v.begin(), v.end()}; }

}  // namespace quillon::sim_test
