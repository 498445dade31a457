// The USB HID link: device list and captions, commands as output reports, input reports
// into the reply bytes of HidRx. Every input report comes from outside and is bounds-checked;
// nothing here reads or writes past HidRx.Bytes.
#include "protocol/hid_transport.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/settings.h"
#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "devices/hid_types.h"
#include "core/checks.h"

namespace quillon {

namespace {

constexpr std::uint8_t kLastReportBit = 0x80;
// A stream reply is reassembled from reports numbered 0, 1 and 2 at most.
constexpr std::uint32_t kHidStreamMaxNumber = 2;

// Lower-case hexadecimal digits of v, at least minDigits of them (leading zeros).
std::string LowerHex(std::uint32_t v, std::size_t minDigits) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[v & 0xFu]);
    v >>= 4;
  } while (v != 0);
  if (text.size() < minDigits) text.insert(0, minDigits - text.size(), '0');
  return text;
}

// Writes one output report; a failure is shown on the status board (when there is one) and
// otherwise ignored: the missing reply ends the caller's wait.
void WriteOneReport(Context& ctx, HidDeviceHandle& device, std::span<const std::uint8_t> report) {
  const int code = device.WriteReport(report);
  if (code == 0) return;
  BoardLine(ctx, "WRITE ERROR: " + device.ErrorText(code) + " (" +
                     LowerHex(static_cast<std::uint32_t>(code), 1) + ")");
}

// The stream bytes of the unscrambled stuffed frame: for the types that expect it an E1 first,
// then 00 00 00, the command with its length byte first, the two check bytes, 00 "i". Every
// 00 byte inside the frame is followed by 55.
std::string StuffedStreamData(std::uint16_t deviceType, std::string_view cmd) {
  // The length byte counts at most 255 command bytes.
  cmd = cmd.substr(0, std::min<std::size_t>(cmd.size(), 255));
  std::string out;
  if (HidFramePrefixType(deviceType)) out.push_back('\xE1');
  out.append(std::string_view{"\x00\x00\x00", 3});
  const auto emit = [&out](std::uint8_t v) {
    out.push_back(static_cast<char>(v));
    if (v == 0) out.push_back('U');
  };
  std::uint8_t s0 = 0x31;
  std::uint8_t s1 = 0xF7;
  const auto length = static_cast<std::uint8_t>(cmd.size());
  emit(length);
  StuffSumStep(s0, s1, length);
  for (char c : cmd) {
    const auto b = static_cast<std::uint8_t>(c);
    emit(b);
    StuffSumStep(s0, s1, b);
  }
  emit(s0);
  emit(s1);
  out.append(std::string_view{"\x00i", 2});
  return out;
}

void SendStreamReports(Context& ctx, HidDeviceHandle& device, std::string_view cmd) {
  std::string stream = BuildHidStream(ctx, cmd);
  const std::size_t count = stream.size() - 2;
  if (ctx.HidStreamReset) {
    ctx.HidStreamReset = false;
    stream[0] = '\xFF';
    stream[1] = '\xFF';
  }
  for (std::size_t n = 0;; ++n) {
    const std::size_t first = n * kHidStreamChunk;
    const bool last = first + kHidStreamChunk - 2 >= count;
    std::array<std::uint8_t, kHidStreamReportSize> report{};
    report[0] = 1;
    report[1] = static_cast<std::uint8_t>((n & 0x7Fu) | (last ? kLastReportBit : 0u));
    // Report n carries stream bytes n * 62 .. n * 62 + 61; past the end it is zero-filled.
    for (std::size_t i = 0; i < kHidStreamChunk && first + i < stream.size(); ++i)
      report[2 + i] = static_cast<std::uint8_t>(stream[first + i]);
    WriteOneReport(ctx, device, report);
    if (last) return;
  }
}

void SendSingleReport(Context& ctx, HidDeviceHandle& device, std::string_view cmd) {
  // The report always has room for its ID; a command longer than the rest is cut.
  const std::size_t length = std::max<std::size_t>(device.OutputReportLength(), 1);
  std::vector<std::uint8_t> report(length, 0);
  report[0] = cmd.size() <= 32 ? 1 : 2;
  const std::size_t taken = std::min(cmd.size(), length - 1);
  for (std::size_t i = 0; i < taken; ++i) report[1 + i] = static_cast<std::uint8_t>(cmd[i]);
  WriteOneReport(ctx, device, report);
}

void ReceiveStreamReport(Context& ctx, std::uint8_t reportId, std::span<const std::uint8_t> data) {
  if (reportId != 1 || data.size() != kHidStreamChunk + 1) return;
  HidReplyBuffer& rx = ctx.HidRx;
  const std::uint32_t number = data[0] & 0x7Fu;
  if (ctx.HidStreamSequence > kHidStreamMaxNumber || number == 0) ctx.HidStreamSequence = 0;
  if (number != ctx.HidStreamSequence) return;
  // The report overwrites the buffer, so bytes still unread there are no longer valid.
  rx.ReadPos = 0;
  rx.Count = 0;
  const std::size_t offset = std::size_t{number} * kHidStreamChunk;
  std::copy(data.begin() + 1, data.end(), rx.Bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  if ((data[0] & kLastReportBit) == 0) {
    IncLong(ctx.HidStreamSequence, 1);
    return;
  }
  ctx.HidStreamSequence = 0;
  // The first two stream bytes announce the payload; a reply never delivers more than the
  // payload bytes its reports actually carried.
  const std::size_t received = offset + kHidStreamChunk - 2;
  const std::uint32_t announced = std::uint32_t{rx.Bytes[0]} * 256u + rx.Bytes[1];
  std::memmove(rx.Bytes.data(), rx.Bytes.data() + 2, received);
  rx.ReadPos = 0;
  rx.Count = std::min(announced, static_cast<std::uint32_t>(received));
}

void ReceiveSingleReport(Context& ctx, std::uint8_t reportId, std::span<const std::uint8_t> data) {
  HidReplyBuffer& rx = ctx.HidRx;
  const std::size_t copied = std::min<std::size_t>(data.size(), HidReplyBuffer::kSize);
  std::copy_n(data.begin(), copied, rx.Bytes.begin());
  std::size_t count = copied;
  if (reportId == 1) count = 32;
  if (reportId == 2) count = 132;
  // Reply bytes the report did not carry read as zeros, never as bytes of an earlier reply.
  if (count > copied)
    std::fill(rx.Bytes.begin() + static_cast<std::ptrdiff_t>(copied),
              rx.Bytes.begin() + static_cast<std::ptrdiff_t>(count), std::uint8_t{0});
  rx.ReadPos = 0;
  rx.Count = static_cast<std::uint32_t>(count);
}

}  // namespace

bool HidDeviceAccepted(const Context& ctx, std::uint16_t vendorId, std::uint16_t productId) {
  if (vendorId != settings::kMakerVendorId) return false;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  // Products of which a firmware is in the loaded set.
  if (UsbModuleProductType(productId) && ctx.PresentTypes.Get(productId)) return true;
  const bool groupProduct = UsbNetworkProductType(productId);
  if (groupProduct && ctx.PresentTypes.Get(productId)) return true;
  // The network devices are updated through any product of that group, and only through one.
  if (HidFramePrefixType(type)) return groupProduct;
  return productId == type;
}

std::string DeviceName(const HidDeviceHandle& device) {
  std::string label = "V/I";
  std::string text = LowerHex(device.VendorId(), 4) + " " + LowerHex(device.ProductId(), 4);
  const auto add = [&label, &text](std::string_view mark, const std::string& value) {
    if (value.empty()) return;
    label += mark;
    text += " " + value;
  };
  add("/N", device.ProductString());
  add("/S", device.SerialNumberString());
  add("/M", device.ManufacturerString());
  // A byte string like every caption; the same cut applies when it is matched again.
  return ShortString(label + " = " + text);
}

std::string BuildHidStream(const Context& ctx, std::string_view cmd) {
  std::string data = ctx.HidFramed ? StuffedStreamData(ctx.FirmwareImage.DeviceType, cmd) : std::string{cmd};
  // The stream buffer holds 1024 bytes with the count: longer data is cut to what fits.
  if (data.size() > kHidStreamDataMax) data.resize(kHidStreamDataMax);
  std::string stream;
  stream.reserve(data.size() + 2);
  stream.push_back(static_cast<char>(static_cast<std::uint8_t>(data.size() >> 8)));
  stream.push_back(static_cast<char>(static_cast<std::uint8_t>(data.size() & 0xFFu)));
  stream += data;
  return stream;
}

void HidSendCommand(Context& ctx, std::string_view cmd) {
  // Unread reply bytes belong to an earlier command.
  ctx.HidRx.ReadPos = 0;
  ctx.HidRx.Count = 0;
  if (ctx.HidDevice == nullptr) return;
  if (HidStreamMode(ctx))
    SendStreamReports(ctx, *ctx.HidDevice, cmd);
  else
    SendSingleReport(ctx, *ctx.HidDevice, cmd);
}

void HidData(Context& ctx, std::uint8_t reportId, std::span<const std::uint8_t> data) {
  if (!HidLinkActive(ctx)) return;
  if (HidStreamMode(ctx))
    ReceiveStreamReport(ctx, reportId, data);
  else
    ReceiveSingleReport(ctx, reportId, data);
}

void HidSelect(Context& ctx, HidDeviceHandle* device) {
  if (!HidLinkActive(ctx) || device == nullptr) return;
  ctx.HidDevice = device;
  ctx.HidDeviceName = DeviceName(*device);
}

bool HidArrival(Context& ctx, HidDeviceHandle& device) {
  if (!HidLinkActive(ctx) || !ctx.HidReattach || DeviceName(device) != ctx.HidDeviceName) return false;
  ctx.HidReattach = false;
  ctx.HidDevice = &device;
  return true;
}

void HidRemoval(Context& ctx, const HidDeviceHandle& device) {
  if (ctx.HidDevice != &device) return;
  // The handle goes away with the device: never keep it, whatever link is current.
  ctx.HidDevice = nullptr;
  if (!HidLinkActive(ctx)) return;
  ctx.TimedOut = true;
  ctx.StopRequested = true;
}

}  // namespace quillon
