/*
 * Drives the HID send and receive paths with a fake device and a context set for the USB link.
 * FakeHidDevice records every output report and returns queued write results. LineBoard keeps the
 * status lines that a failed write produces. Sends go through HidSendCommand or BuildHidStream and
 * are checked report by report. Receives go through HidData into ctx.HidRx and are read back byte
 * by byte with LinkGetByte in Drain. Further tests cover which vendor and product pairs
 * HidDeviceAccepted takes, the caption DeviceName builds, and how HidSelect, HidArrival and
 * HidRemoval change the selected device and stop a run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "core/status_board.h"
#include "link/hid_device.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_test_support.h"
#include "protocol/hid_transport.h"
#include "protocol/memory_link.h"

namespace quillon {
namespace {

using testing_frames::Bytes;
using testing_frames::Hex;

// A HID device that records every output report; writes fail with the queued error codes.
class FakeHidDevice final : public HidDeviceHandle {
 public:
  // The defaults are the maker's vendor ID and product 131, a type the send tests use.
  std::uint16_t Vendor = settings::kMakerVendorId;
  std::uint16_t Product = 131;
  std::string ProductText;
  std::string SerialText;
  std::string MakerText;
  // Only the single-report type (138) sizes its report from this. Stream reports come out as 64
  // bytes even with the default of 65.
  std::uint16_t OutputLength = 65;
  // A report takes the result at its own index, so {0x1F, 0, -2} fails the first and third writes.
  std::vector<int> WriteResults;  // taken in order; 0 once used up
  std::vector<std::string> Reports;

  std::uint16_t VendorId() const override { return Vendor; }
  std::uint16_t ProductId() const override { return Product; }
  std::string ProductString() const override { return ProductText; }
  std::string SerialNumberString() const override { return SerialText; }
  std::string ManufacturerString() const override { return MakerText; }
  std::uint16_t OutputReportLength() const override { return OutputLength; }
  void SetInputBuffers(int) override {}
  int WriteReport(std::span<const std::uint8_t> report) override {
    // The report is stored before the result is chosen, so failed writes are recorded too.
    Reports.emplace_back(report.begin(), report.end());
    if (Reports.size() > WriteResults.size()) return 0;
    return WriteResults[Reports.size() - 1];
  }
  // A fixed text makes board lines predictable, such as "error 31" for code 0x1F.
  std::string ErrorText(int code) const override { return "error " + std::to_string(code); }
};

// Only AddLine is kept, because write errors are reported through it.
class LineBoard final : public StatusBoard {
 public:
  std::vector<std::string> Lines;
  void Clear() override {}
  void AddLine(std::string_view text) override { Lines.emplace_back(text); }
  void ReplaceLine(std::string_view) override {}
  void AppendLine(std::string_view) override {}
  void ShowStatus(std::string_view, int, std::uint8_t) override {}
  void ShowProgress(std::int32_t, std::int32_t, std::int32_t) override {}
};

// A context on the USB link of the type, with the fake device selected.
void SetupUsb(Context& ctx, std::uint16_t type, FakeHidDevice& device) {
  // LinkChoice 0 is the USB link. The context keeps a raw pointer to the device, so the device
  // must outlive its use.
  ctx.FirmwareImage.DeviceType = type;
  ctx.LinkChoice = 0;
  ctx.HidDevice = &device;
}

// Bytes run from 0x10 to 0xD7 and then repeat. None is zero, so nothing in a framed send is
// stuffed.
std::string Pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(0x10 + i % 200));
  return s;
}

// Every byte LinkGetByte hands out until it has none.
std::string Drain(Context& ctx) {
  // HID reply bytes are read from the context, so an empty MemoryLink is enough here.
  MemoryLink link;
  std::string out;
  std::uint8_t b = 0;
  while (LinkGetByte(ctx, link, b)) out.push_back(static_cast<char>(b));
  return out;
}

// A stream input report: sequence byte, then 62 stream bytes (zero-filled).
void StreamReport(Context& ctx, std::uint8_t sequence, std::string_view bytes, std::size_t size = 63,
                  std::uint8_t id = 1) {
  std::vector<std::uint8_t> data(size, 0);
  if (!data.empty()) data[0] = sequence;
  // The condition i + 1 < size leaves room for the sequence byte at index 0.
  for (std::size_t i = 0; i < bytes.size() && i + 1 < size; ++i) data[i + 1] = static_cast<std::uint8_t>(bytes[i]);
  HidData(ctx, id, data);
}

TEST(HidStreamSendTest, ReportsAreNumberedAndTheLastHasBit7) {
  struct Case {
    std::size_t length;
    std::vector<std::uint8_t> sequence;
  };
  // Two count bytes and 60 data bytes fill one report.
  const Case cases[] = {
      {0, {0x80}}, {60, {0x80}}, {61, {0x00, 0x81}}, {122, {0x00, 0x81}}, {123, {0x00, 0x01, 0x82}},
  };
  for (const Case& c : cases) {
    Context ctx;
    FakeHidDevice device;
    SetupUsb(ctx, 131, device);
    const std::string cmd = Pattern(c.length);
    HidSendCommand(ctx, cmd);
    ASSERT_EQ(device.Reports.size(), c.sequence.size()) << c.length;
    std::string stream;
    for (std::size_t n = 0; n < device.Reports.size(); ++n) {
      const std::string& report = device.Reports[n];
      ASSERT_EQ(report.size(), 64u);
      EXPECT_EQ(report[0], 1);
      // The sequence byte is the report index, with bit 7 set on the last report.
      EXPECT_EQ(static_cast<std::uint8_t>(report[1]), c.sequence[n]) << c.length << " report " << n;
      stream += report.substr(2);
    }
    // The count comes first, high byte first.
    std::string expected{static_cast<char>(c.length >> 8), static_cast<char>(c.length & 0xFF)};
    expected += cmd;
    // The last report is filled with zeros, so the expected stream is padded to the same length.
    expected.resize(stream.size(), '\0');
    EXPECT_EQ(Hex(stream), Hex(expected)) << c.length;
  }
}

TEST(HidStreamSendTest, LongCommandIsCutToTheStreamBuffer) {
  Context ctx;
  FakeHidDevice device;
  SetupUsb(ctx, 131, device);
  const std::string cmd = Pattern(2000);
  const std::string stream = BuildHidStream(ctx, cmd);
  // The stream holds at most 1024 bytes, so the count is 03 FE = 1022 and the rest of the 2000
  // bytes is dropped.
  ASSERT_EQ(stream.size(), 1024u);
  EXPECT_EQ(Hex(stream.substr(0, 2)), "03 FE");
  EXPECT_EQ(stream.substr(2), cmd.substr(0, 1022));
  HidSendCommand(ctx, cmd);
  // 1024 bytes at 62 per report need 17 reports. The last is report 16, numbered 0x10 | 0x80 =
  // 0x90.
  ASSERT_EQ(device.Reports.size(), 17u);
  const std::string& last = device.Reports.back();
  EXPECT_EQ(static_cast<std::uint8_t>(last[1]), 0x90);
  // Report 16 carries stream bytes 992..1023, then zeros.
  EXPECT_EQ(last.substr(2, 32), stream.substr(992));
  EXPECT_EQ(last.substr(34), std::string(30, '\0'));
}

TEST(HidStreamSendTest, StreamResetReplacesTheCountOnce) {
  Context ctx;
  FakeHidDevice device;
  SetupUsb(ctx, 144, device);
  ctx.HidStreamReset = true;
  HidSendCommand(ctx, "");
  HidSendCommand(ctx, "");
  ASSERT_EQ(device.Reports.size(), 2u);
  // The reset puts FF FF in place of the real count 00 00 for one send, and clears the flag.
  EXPECT_EQ(Hex(device.Reports[0].substr(0, 5)), "01 80 FF FF 00");
  EXPECT_EQ(Hex(device.Reports[1].substr(0, 5)), "01 80 00 00 00");
  EXPECT_FALSE(ctx.HidStreamReset);
}

TEST(HidStreamSendTest, FramedStreamCarriesTheUnscrambledStuffedFrame) {
  struct Case {
    std::uint16_t type;
    const char* cmd;
    const char* stream;
  };
  const Case cases[] = {
      {39, "59", "00 0A E1 00 00 00 01 59 3A B0 00 69"},
      {308, "59", "00 0A E1 00 00 00 01 59 3A B0 00 69"},
      {131, "59", "00 09 00 00 00 01 59 3A B0 00 69"},
  };
  for (const Case& c : cases) {
    Context ctx;
    FakeHidDevice device;
    SetupUsb(ctx, c.type, device);
    ctx.HidFramed = true;
    ctx.ScramblerOn = true;  // the USB stream is never scrambled
    EXPECT_EQ(Hex(BuildHidStream(ctx, Bytes(c.cmd))), c.stream) << c.type;
  }
  // A 00 command byte is followed by 55 inside the frame.
  Context ctx;
  FakeHidDevice device;
  SetupUsb(ctx, 131, device);
  ctx.HidFramed = true;
  const std::string stream = Hex(BuildHidStream(ctx, Bytes("00 41")));
  // Worked count: 4 start and length bytes, 00 55 41, 2 check bytes and 00 69 make 11 = 0x0B.
  EXPECT_EQ(stream.substr(0, 3 * 9), "00 0B 00 00 00 02 00 55 41 ");
  EXPECT_EQ(stream.substr(stream.size() - 5), "00 69");
}

TEST(HidSingleSendTest, ReportIdDependsOnCommandLength) {
  struct Case {
    std::uint16_t outputLength;
    std::size_t cmdLength;
    std::uint8_t id;
    std::size_t carried;
  };
  // Up to 32 bytes go out with ID 1 and 33 bytes with ID 2. A command longer than OutputLength − 1
  // is cut short.
  const Case cases[] = {
      {65, 32, 1, 32},
      {65, 33, 2, 33},
      {8, 10, 1, 7},  // cut to what the report holds
      {0, 3, 1, 0},   // the report keeps its ID byte
  };
  for (const Case& c : cases) {
    Context ctx;
    FakeHidDevice device;
    device.OutputLength = c.outputLength;
    SetupUsb(ctx, 138, device);
    const std::string cmd = Pattern(c.cmdLength);
    HidSendCommand(ctx, cmd);
    ASSERT_EQ(device.Reports.size(), 1u);
    // The report is at least one byte, because the ID byte is sent even when OutputLength is 0.
    std::string expected(std::max<std::size_t>(c.outputLength, 1), '\0');
    expected[0] = static_cast<char>(c.id);
    expected.replace(1, c.carried, cmd.substr(0, c.carried));
    EXPECT_EQ(Hex(device.Reports[0]), Hex(expected)) << c.outputLength << "/" << c.cmdLength;
  }
}

TEST(HidSendTest, WriteErrorIsShownAndSendingGoesOn) {
  Context ctx;
  FakeHidDevice device;
  LineBoard board;
  SetupUsb(ctx, 131, device);
  ctx.Board = &board;
  device.WriteResults = {0x1F, 0, -2};
  // 130 bytes plus the count make 132 stream bytes, which is three reports. Each report is written
  // even after an earlier one failed.
  HidSendCommand(ctx, Pattern(130));
  EXPECT_EQ(device.Reports.size(), 3u);
  // The code is also shown as 32-bit hex, so −2 appears as fffffffe. The zero result adds no line.
  EXPECT_EQ(board.Lines, (std::vector<std::string>{"WRITE ERROR: error 31 (1f)", "WRITE ERROR: error -2 (fffffffe)"}));
  // Without a status board the error is only dropped.
  ctx.Board = nullptr;
  // Any earlier reports are cleared so that the count below covers only the send made with no
  // board.
  device.Reports.clear();
  HidSendCommand(ctx, "Y");
  EXPECT_EQ(device.Reports.size(), 1u);
}

TEST(HidSendTest, SendEmptiesTheReplyBytesAndNeedsADevice) {
  Context ctx;
  FakeHidDevice device;
  SetupUsb(ctx, 131, device);
  // "00 02 41 42" leaves two reply bytes waiting in HidRx.
  StreamReport(ctx, 0x80, Bytes("00 02 41 42"));
  ASSERT_EQ(ctx.HidRx.Count, 2u);
  ctx.HidDevice = nullptr;
  // With no device, the send still empties the reply bytes but writes no report.
  HidSendCommand(ctx, "Y");
  EXPECT_EQ(Drain(ctx), "");
  EXPECT_TRUE(device.Reports.empty());
}

TEST(HidStreamReceiveTest, ReplyIsReassembledAndCappedAtWhatArrived) {
  struct Case {
    std::size_t reports;
    std::uint16_t announced;
    std::size_t delivered;
  };
  const Case cases[] = {
      {1, 5, 5}, {2, 100, 100}, {3, 184, 184},
      {1, 0xFFFF, 60}, {3, 500, 184},  // never more than the reports carried
  };
  for (const Case& c : cases) {
    Context ctx;
    FakeHidDevice device;
    SetupUsb(ctx, 131, device);
    std::string stream{static_cast<char>(c.announced >> 8), static_cast<char>(c.announced & 0xFF)};
    // The pattern fills each report completely after the two count bytes.
    stream += Pattern(c.reports * 62 - 2);
    for (std::size_t n = 0; n < c.reports; ++n) {
      const bool last = n + 1 == c.reports;
      StreamReport(ctx, static_cast<std::uint8_t>(n | (last ? 0x80u : 0u)), std::string_view{stream}.substr(n * 62, 62));
    }
    EXPECT_EQ(Drain(ctx), stream.substr(2, c.delivered)) << c.reports << "/" << c.announced;
    // Once the last report is in, the sequence goes back to 0 for the next reply.
    EXPECT_EQ(ctx.HidStreamSequence, 0u);
  }
}

TEST(HidStreamReceiveTest, GapDropsTheReportAndZeroRestarts) {
  Context ctx;
  FakeHidDevice device;
  SetupUsb(ctx, 131, device);
  StreamReport(ctx, 0x00, Bytes("00 03 41"));
  // Report 01 is missing, so 82 is dropped together with the half-built reply, and nothing is
  // delivered.
  StreamReport(ctx, 0x82, Bytes("42 43"));
  EXPECT_EQ(Drain(ctx), "");
  // A report numbered 80 starts a new reply, and it delivers XYZ.
  StreamReport(ctx, 0x80, Bytes("00 03 58 59 5A"));
  EXPECT_EQ(Drain(ctx), "XYZ");
  // A fourth report of one reply never fits: the sequence starts over.
  StreamReport(ctx, 0x00, Bytes("00 03"));
  StreamReport(ctx, 0x01, "");
  StreamReport(ctx, 0x02, "");
  StreamReport(ctx, 0x83, "");
  EXPECT_EQ(Drain(ctx), "");
  EXPECT_EQ(ctx.HidStreamSequence, 0u);
}

TEST(HidStreamReceiveTest, WrongSizeOrIdIsIgnored) {
  struct Case {
    std::size_t size;
    std::uint8_t id;
  };
  // Sizes 62, 64 and 0 and report IDs 2 and 0 are all rejected. Only 63 bytes with ID 1 get
  // through.
  const Case cases[] = {{62, 1}, {64, 1}, {0, 1}, {63, 2}, {63, 0}};
  for (const Case& c : cases) {
    Context ctx;
    FakeHidDevice device;
    SetupUsb(ctx, 131, device);
    StreamReport(ctx, 0x80, Bytes("00 02 41 42"), c.size, c.id);
    EXPECT_EQ(Drain(ctx), "") << c.size << "/" << int{c.id};
  }
}

TEST(HidSingleReceiveTest, CountDependsOnReportId) {
  struct Case {
    std::uint8_t id;
    std::size_t size;
    std::uint32_t count;
  };
  // ID 1 always gives 32 bytes and ID 2 gives 132. ID 3 takes the report's own size. ID 7 with
  // 2000 bytes is held to 1024.
  const Case cases[] = {{1, 5, 32}, {1, 64, 32}, {2, 64, 132}, {3, 10, 10}, {3, 0, 0}, {7, 2000, 1024}};
  for (const Case& c : cases) {
    Context ctx;
    FakeHidDevice device;
    SetupUsb(ctx, 189, device);
    // An earlier reply left bytes behind.
    HidData(ctx, 2, std::vector<std::uint8_t>(200, 0xAA));
    const std::string data = Pattern(c.size);
    HidData(ctx, c.id, std::span{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    EXPECT_EQ(ctx.HidRx.Count, c.count) << int{c.id} << "/" << c.size;
    EXPECT_EQ(ctx.HidRx.ReadPos, 0u);
    std::string expected = data.substr(0, c.count);
    expected.resize(c.count, '\0');  // bytes the report did not carry read as zeros
    const std::string got = Drain(ctx);
    // The reader stops at its last buffer position.
    EXPECT_EQ(Hex(got), Hex(expected.substr(0, 1023))) << int{c.id} << "/" << c.size;
  }
}

TEST(HidReceiveTest, IgnoredWhileTheLinkIsNotUsb) {
  Context ctx;
  FakeHidDevice device;
  SetupUsb(ctx, 131, device);
  // LinkChoice 1 is not USB, so HidData ignores the report and HidRx stays empty.
  ctx.LinkChoice = 1;
  StreamReport(ctx, 0x80, Bytes("00 02 41 42"));
  EXPECT_EQ(ctx.HidRx.Count, 0u);
}

TEST(HidDeviceListTest, AcceptsTheMakersProductsOfTheLoadedSet) {
  const std::uint16_t maker = settings::kMakerVendorId;
  // XOR with 0x0101 always gives a vendor ID different from the maker's.
  const auto other = static_cast<std::uint16_t>(maker ^ 0x0101);
  struct Case {
    std::uint16_t type;
    std::vector<std::uint16_t> present;
    std::uint16_t vendor;
    std::uint16_t product;
    bool accepted;
  };
  const Case cases[] = {
      {131, {131}, maker, 131, true},
      {131, {131}, other, 131, false},
      {131, {131}, maker, 154, false},
      {131, {131, 154}, maker, 154, true},
      {191, {}, maker, 191, true},
      {41, {41, 105}, maker, 105, true},
      {41, {41}, maker, 105, false},
      {41, {41}, maker, 131, false},
      {39, {}, maker, 261, true},
      {100, {}, maker, 307, true},
      {308, {}, maker, 131, false},
      {138, {}, maker, 138, true},
      {138, {}, maker, 139, false},
  };
  for (const Case& c : cases) {
    Context ctx;
    ctx.FirmwareImage.DeviceType = c.type;
    for (std::uint16_t t : c.present) ctx.PresentTypes.Set(t);
    EXPECT_EQ(HidDeviceAccepted(ctx, c.vendor, c.product), c.accepted)
        << "type " << c.type << " vendor " << c.vendor << " product " << c.product;
  }
}

TEST(HidDeviceListTest, CaptionNamesTheStringsTheDeviceHas) {
  char vendor[8];
  // The precision in "%.4x" pads to at least four lowercase hex digits, so product 131 shows as
  // 0083.
  std::snprintf(vendor, sizeof vendor, "%.4x", unsigned{settings::kMakerVendorId});
  const std::string v{vendor};
  struct Case {
    const char* product;
    const char* serial;
    const char* maker;
    std::string caption;
  };
  const Case cases[] = {
      {"Reader", "A1234", "", "V/I/N/S = " + v + " 0083 Reader A1234"},
      {"", "", "", "V/I = " + v + " 0083"},
      {"", "7", "Maker", "V/I/S/M = " + v + " 0083 7 Maker"},
  };
  for (const Case& c : cases) {
    FakeHidDevice device;
    device.ProductText = c.product;
    device.SerialText = c.serial;
    device.MakerText = c.maker;
    EXPECT_EQ(DeviceName(device), c.caption);
  }
  FakeHidDevice wide;
  wide.Product = 0xBEEF;
  wide.Vendor = 0x00A;
  // Vendor 0x00A pads to 000a, and 0xBEEF needs no padding.
  EXPECT_EQ(DeviceName(wide), "V/I = 000a beef");
}

TEST(HidSelectionTest, SelectArrivalAndRemoval) {
  Context ctx;
  ctx.FirmwareImage.DeviceType = 105;
  FakeHidDevice first;
  first.SerialText = "1";
  FakeHidDevice other;
  other.SerialText = "2";

  HidSelect(ctx, nullptr);
  EXPECT_EQ(ctx.HidDevice, nullptr);
  HidSelect(ctx, &first);
  EXPECT_EQ(ctx.HidDevice, &first);
  EXPECT_EQ(ctx.HidDeviceName, DeviceName(first));

  // The device re-enumerates during a run: a different device does not take its place.
  ctx.HidReattach = true;
  FakeHidDevice again;
  again.SerialText = "1";
  // While HidReattach is set, a device with a different caption (serial 2) is turned away.
  EXPECT_FALSE(HidArrival(ctx, other));
  // A device whose caption matches the stored name takes the selection and clears HidReattach.
  EXPECT_TRUE(HidArrival(ctx, again));
  EXPECT_EQ(ctx.HidDevice, &again);
  EXPECT_FALSE(ctx.HidReattach);
  EXPECT_FALSE(HidArrival(ctx, first));  // no run waits any more

  // Unplugging another device changes nothing; unplugging the selected one stops the run.
  ctx.Countdown = 5000;
  // Removing a device that is not selected changes nothing.
  HidRemoval(ctx, other);
  EXPECT_EQ(ctx.HidDevice, &again);
  EXPECT_FALSE(ctx.TimedOut);
  // Removing the selected device clears it and sets TimedOut and StopRequested, and leaves
  // Countdown at 5000.
  HidRemoval(ctx, again);
  EXPECT_EQ(ctx.HidDevice, nullptr);
  EXPECT_TRUE(ctx.TimedOut);
  EXPECT_TRUE(ctx.StopRequested);
  EXPECT_EQ(ctx.Countdown, 5000u);
}

TEST(HidSelectionTest, NothingHappensWhileTheLinkIsNotUsb) {
  Context ctx;
  ctx.FirmwareImage.DeviceType = 105;
  ctx.LinkChoice = 1;
  FakeHidDevice device;
  // Off the USB link, selecting and re-attaching are ignored.
  HidSelect(ctx, &device);
  EXPECT_EQ(ctx.HidDevice, nullptr);
  ctx.HidReattach = true;
  ctx.HidDeviceName = DeviceName(device);
  EXPECT_FALSE(HidArrival(ctx, device));
  EXPECT_EQ(ctx.HidDevice, nullptr);
  // A device kept from an earlier USB type is still forgotten when it goes away.
  ctx.HidDevice = &device;
  // Removing the device still clears the pointer off the USB link, but the run is not stopped.
  HidRemoval(ctx, device);
  EXPECT_EQ(ctx.HidDevice, nullptr);
  EXPECT_FALSE(ctx.TimedOut);
  EXPECT_FALSE(ctx.StopRequested);
}

}  // namespace
}  // namespace quillon
