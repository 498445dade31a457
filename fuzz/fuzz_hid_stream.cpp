// Feeds arbitrary input reports through the USB HID receive side, in stream and in single
// mode, with commands sent in between, and traps when the read position or count leaves the
// reply buffer, when a reply yields a byte that no report of it carried, or when an output
// report has the wrong length.
//
// Input: a mode byte (bit 0 set: the stream-mode type, else the single-report type), then a
// sequence of records. Record: op byte, then
//   op bit 0 clear: an input report: ID byte (below 192 means report ID 1, else ID byte - 192),
//                   size byte (128 and above mean 63), the data (cut where the input ends),
//                   then a byte saying how many reply bytes to read (255: all);
//   op bit 0 set:   a command: length byte, then its bytes, sent to a device whose output
//                   report length is the next byte.
// Op bit 2 sets HidFramed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"
#include "link/hid_device.h"
#include "protocol/frame_codec.h"
#include "protocol/hid_transport.h"
#include "protocol/memory_link.h"

namespace {

using namespace quillon;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr std::uint16_t kStreamType = 131;
constexpr std::uint16_t kSingleType = 189;
// LinkGetByte hands out buffer positions below this one.
constexpr std::size_t kReadableEnd = 1023;

class CheckingDevice final : public HidDeviceHandle {
 public:
  std::uint16_t OutputLength = 0;
  bool Stream = false;

  std::uint16_t VendorId() const override { return 1; }
  std::uint16_t ProductId() const override { return kStreamType; }
  std::string ProductString() const override { return {}; }
  std::string SerialNumberString() const override { return {}; }
  std::string ManufacturerString() const override { return {}; }
  std::uint16_t OutputReportLength() const override { return OutputLength; }
  void SetInputBuffers(int) override {}
  int WriteReport(std::span<const std::uint8_t> report) override {
    const std::size_t expected = Stream ? kHidStreamReportSize : std::max<std::size_t>(OutputLength, 1);
    Require(report.size() == expected);
    Require(report[0] == 1 || (!Stream && report[0] == 2));
    return 0;
  }
  std::string ErrorText(int) const override { return {}; }
};

// What the receive side must deliver: the reply bytes not yet read.
struct Model {
  std::string Pending;
  std::size_t Consumed = 0;
  std::uint32_t Sequence = 0;
  std::vector<std::string> Parts;

  void Replace(std::string bytes) {
    Pending = std::move(bytes);
    Consumed = 0;
  }

  void StreamReport(std::uint8_t id, std::span<const std::uint8_t> data) {
    if (id != 1 || data.size() != 63) return;
    const std::uint32_t number = data[0] & 0x7Fu;
    if (Sequence > 2 || number == 0) {
      Sequence = 0;
      Parts.clear();
    }
    if (number != Sequence) return;
    Replace({});
    Parts.resize(number);
    Parts.emplace_back(data.begin() + 1, data.end());
    if ((data[0] & 0x80u) == 0) {
      ++Sequence;
      return;
    }
    Sequence = 0;
    std::string reply;
    for (const std::string& part : Parts) reply += part;
    Parts.clear();
    const std::size_t announced = static_cast<std::uint8_t>(reply[0]) * 256u + static_cast<std::uint8_t>(reply[1]);
    Replace(reply.substr(2, announced));
  }

  void SingleReport(std::uint8_t id, std::span<const std::uint8_t> data) {
    std::string reply(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 1024)));
    if (id == 1) reply.resize(32, '\0');
    if (id == 2) reply.resize(132, '\0');
    Replace(std::move(reply));
  }
};

void CheckBuffer(const Context& ctx, const Model& model) {
  const HidReplyBuffer& rx = ctx.HidRx;
  Require(rx.ReadPos <= HidReplyBuffer::kSize && rx.Count <= HidReplyBuffer::kSize - rx.ReadPos);
  Require(rx.Count == model.Pending.size() - model.Consumed);
  Require(ctx.HidStreamSequence <= 3);
}

void Read(Context& ctx, MemoryLink& link, Model& model, std::size_t wanted) {
  for (std::size_t i = 0; i < wanted; ++i) {
    std::uint8_t b = 0;
    const bool got = LinkGetByte(ctx, link, b);
    if (model.Consumed >= model.Pending.size()) {
      Require(!got);
      return;
    }
    Require(got == (model.Consumed < kReadableEnd));
    if (got) Require(b == static_cast<std::uint8_t>(model.Pending[model.Consumed]));
    ++model.Consumed;
    CheckBuffer(ctx, model);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto ctx = std::make_unique<Context>();
  CheckingDevice device;
  ctx->LinkChoice = 0;
  ctx->HidDevice = &device;
  MemoryLink link;
  Model model;
  std::size_t pos = 0;
  const auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
  const bool stream = (next() & 0x01u) != 0;
  ctx->FirmwareImage.DeviceType = stream ? kStreamType : kSingleType;
  device.Stream = stream;
  while (pos < size) {
    const std::uint8_t op = next();
    ctx->HidFramed = (op & 0x04u) != 0;
    if ((op & 0x01u) != 0) {
      const std::size_t length = std::min<std::size_t>(next(), size - pos);
      const std::string cmd(reinterpret_cast<const char*>(data + pos), length);
      pos += length;
      device.OutputLength = next();
      HidSendCommand(*ctx, cmd);
      model.Replace({});
      CheckBuffer(*ctx, model);
      continue;
    }
    // Most reports are well-formed stream reports, so that whole replies get built.
    const std::uint8_t idByte = next();
    const std::uint8_t id = idByte < 192 ? 1 : static_cast<std::uint8_t>(idByte - 192);
    const std::uint8_t sizeByte = next();
    const std::size_t reportSize = std::min<std::size_t>(sizeByte >= 128 ? 63 : sizeByte, size - pos);
    const std::span<const std::uint8_t> report{data + pos, reportSize};
    pos += reportSize;
    HidData(*ctx, id, report);
    if (stream)
      model.StreamReport(id, report);
    else
      model.SingleReport(id, report);
    // A stream reply never yields more than its three reports carried.
    Require(!stream || ctx->HidRx.Count <= 3 * kHidStreamChunk - 2);
    CheckBuffer(*ctx, model);
    const std::uint8_t wanted = next();
    Read(*ctx, link, model, wanted == 255 ? HidReplyBuffer::kSize + 2 : wanted);
  }
  return 0;
}
