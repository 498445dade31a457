// The device's side of the USB links that are not the plain report stream: what the
// single-report link hands the boot loader from each output report and how it answers, and
// what the checked network module passes on, drops or answers itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "devices/shared_device_data.h"
#include "link/simulated_hid.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "protocol/hid_transport.h"
#include "sim/usb_check_device.h"
#include "sim/usb_single_report.h"

namespace quillon {
namespace {

// A boot loader that only listens: every byte it hears.
struct Listener final : WirePeer {
  std::string Heard;
  void OnByte(DeviceEnd&, std::uint8_t b, std::uint64_t) override { Heard.push_back(static_cast<char>(b)); }
};

// The controller with one device bound, and every input report it sends.
struct HidBench {
  VirtualClock Clock;
  SimulatedHidController Hid{Clock};
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> Inputs;
  std::size_t Plug(HidPeer& peer, std::uint16_t product, std::uint16_t outputLength) {
    HidIdentity id;
    id.ProductId = product;
    id.OutputReportLength = outputLength;
    const std::size_t slot = Hid.Add(id, &peer);
    HidControllerEvents events;
    events.Data = [this](HidDeviceHandle&, std::uint8_t reportId, std::span<const std::uint8_t> data) {
      Inputs.emplace_back(reportId, std::vector<std::uint8_t>(data.begin(), data.end()));
    };
    Hid.SetEvents(std::move(events));
    EXPECT_EQ(Hid.Bind(*Hid.Handle(slot)), "");
    return slot;
  }
  void Write(std::size_t slot, const std::vector<std::uint8_t>& report) {
    EXPECT_EQ(Hid.Handle(slot)->WriteReport(report), 0);
    Settle();
  }
  void Settle() {
    Clock.Advance(20);
    Clock.ProcessMessages();
  }
};

std::vector<std::uint8_t> Report(std::uint8_t id, std::string_view bytes, std::size_t length) {
  std::vector<std::uint8_t> report(length, 0);
  report[0] = id;
  for (std::size_t i = 0; i < bytes.size() && 1 + i < length; ++i) report[1 + i] = static_cast<std::uint8_t>(bytes[i]);
  return report;
}

TEST(UsbSingleReportLink, EachReportHandsTheBootLoaderItsCommandAndNoPadding) {
  const std::string block = std::string("#\x00\x01\x00", 4) + std::string(128, '\x5A');
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> Report;
    std::size_t AddressBytes;
    std::string Heard;  // what reaches the boot loader ("" = nothing)
  };
  const Case cases[] = {
      {"identification", Report(1, "Y", 133), 3, "Y"},
      {"block check of block 0 keeps its zero address", Report(1, std::string("L\0\0\0", 4), 133), 3,
       std::string("L\0\0\0", 4)},
      {"two-byte addresses", Report(1, std::string("C\0\x01", 3), 133), 2, std::string("C\0\x01", 3)},
      {"block write", Report(2, block, 133), 3, block},
      {"unknown report ID", Report(3, "Y", 133), 3, ""},
      {"report shorter than its ID says", Report(2, block, 64), 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HidBench b;
    Listener device;
    sim::HidSingleReportAdapter link(b.Clock, b.Hid, device, c.AddressBytes);
    link.SetSlot(b.Plug(link, 138, sim::kSingleReportOutputLength));
    b.Write(0, c.Report);
    EXPECT_EQ(device.Heard, c.Heard);
    EXPECT_EQ(link.ForeignReports(), c.Heard.empty() ? 1 : 0);
  }
}

TEST(UsbSingleReportLink, AnAnswerGoesBackAsOneReportOfItsSize) {
  struct Case {
    std::size_t Bytes;
    std::uint8_t Id;
    std::size_t DataSize;
  };
  for (const Case c : {Case{1, 1, 32}, Case{32, 1, 32}, Case{65, 2, 132}, Case{132, 2, 132}}) {
    SCOPED_TRACE(c.Bytes);
    HidBench b;
    Listener device;
    sim::HidSingleReportAdapter link(b.Clock, b.Hid, device, 3);
    link.SetSlot(b.Plug(link, 138, sim::kSingleReportOutputLength));
    const std::string answer(c.Bytes, '+');
    link.DeviceSend(answer, b.Clock.NowUs());
    b.Settle();
    ASSERT_EQ(b.Inputs.size(), 1u);
    EXPECT_EQ(b.Inputs[0].first, c.Id);
    ASSERT_EQ(b.Inputs[0].second.size(), c.DataSize);
    EXPECT_EQ(std::string(b.Inputs[0].second.begin(), b.Inputs[0].second.begin() + static_cast<std::ptrdiff_t>(c.Bytes)),
              answer);
    for (std::size_t i = c.Bytes; i < c.DataSize; ++i) EXPECT_EQ(b.Inputs[0].second[i], 0u);
  }
}

// The stream the program sends for a command of a checked type, framed or not, as reports.
std::vector<std::vector<std::uint8_t>> StreamReports(std::string_view command, bool framed, bool breakCheck = false) {
  Context ctx;
  ctx.FirmwareImage.DeviceType = 39;
  ctx.HidFramed = framed;
  std::string stream = BuildHidStream(ctx, command);
  // The check bytes sit in front of the closing 00 "i".
  if (breakCheck) stream[stream.size() - 3] = static_cast<char>(stream[stream.size() - 3] ^ 0x01);
  std::vector<std::vector<std::uint8_t>> reports;
  for (std::size_t n = 0; n * kHidStreamChunk < stream.size(); ++n) {
    const bool last = (n + 1) * kHidStreamChunk >= stream.size();
    std::vector<std::uint8_t> report(kHidStreamReportSize, 0);
    report[0] = 1;
    report[1] = static_cast<std::uint8_t>(n | (last ? 0x80u : 0u));
    for (std::size_t i = 0; i < kHidStreamChunk && n * kHidStreamChunk + i < stream.size(); ++i)
      report[2 + i] = static_cast<std::uint8_t>(stream[n * kHidStreamChunk + i]);
    reports.push_back(std::move(report));
  }
  return reports;
}

TEST(UsbCheckedModule, PassesFramedCommandsOnOnlyOnceCheckedAndWithAGoodCheck) {
  HidBench b;
  Listener device;
  sim::HidCheckDevice module(b.Clock, b.Hid, device);
  const std::size_t slot = b.Plug(module, 105, 64);
  module.SetSlot(slot);
  const auto send = [&b, slot](const std::vector<std::vector<std::uint8_t>>& reports) {
    for (const auto& r : reports) b.Write(slot, r);
  };
  // Framed before any check: the boot loader does not hear it.
  send(StreamReports("Y", true));
  EXPECT_EQ(module.Unchecked(), 1);
  EXPECT_EQ(device.Heard, "");
  send(StreamReports(device_data::UsbCheckRequest(), false));
  EXPECT_EQ(module.Checks(), 1);
  // A frame whose check fails is dropped.
  send(StreamReports("Y", true, true));
  EXPECT_EQ(module.BadFrames(), 1);
  EXPECT_EQ(device.Heard, "");
  // A good frame: its command alone, zeros unstuffed.
  const std::string write = std::string("#\x00\x00\x80", 4) + std::string(128, '\0');
  send(StreamReports(write, true));
  EXPECT_EQ(device.Heard, write);
  EXPECT_TRUE(b.Inputs.empty());
  // The module's own restart request, unframed, is acknowledged by the module.
  send(StreamReports("\xF4", false));
  EXPECT_EQ(module.ModuleRestarts(), 1);
  ASSERT_EQ(b.Inputs.size(), 1u);
  EXPECT_EQ(b.Inputs[0].second[1], 0u);
  EXPECT_EQ(b.Inputs[0].second[2], 1u);
  EXPECT_EQ(b.Inputs[0].second[3], '+');
}

TEST(UsbCheckedModule, ADeviceThatNeverAnswersHearsAndSaysNothing) {
  HidBench b;
  Listener device;
  sim::HidCheckDevice module(b.Clock, b.Hid, device);
  module.NeverAnswers = true;
  const std::size_t slot = b.Plug(module, 105, 64);
  module.SetSlot(slot);
  for (const auto& r : StreamReports(device_data::UsbCheckRequest(), false)) b.Write(slot, r);
  for (const auto& r : StreamReports("Y", true)) b.Write(slot, r);
  for (const auto& r : StreamReports("\xF4", false)) b.Write(slot, r);
  module.DeviceSend("Y", b.Clock.NowUs());
  b.Settle();
  EXPECT_EQ(device.Heard, "");
  EXPECT_TRUE(b.Inputs.empty());
}

}  // namespace
}  // namespace quillon
