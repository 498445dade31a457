// Feeds arbitrary bytes through the receive side of every frame family, and traps when a
// frame whose check fails delivers anything, when a ring index leaves the ring, or when the
// frame buffer grows past its limit. Input: the first byte selects the device type, the rest
// are the received wire bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/checks.h"
#include "protocol/frame_codec.h"
#include "protocol/memory_link.h"

namespace {

using namespace quillon;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// One type of each family (and raw types), with address-less S replies and both echo modes.
constexpr std::array<std::uint16_t, 10> kTypes = {193, 189, 159, 190, 166, 208, 24, 1, 95, 310};

// True when bytes ends with a complete, correctly checked frame of the family; used to tell
// whether a delivery may have come from this byte.
bool EndsWithCheckedFrame(FrameFamily family, const std::string& frame) {
  const std::size_t len = frame.size();
  const auto at = [&frame](std::size_t i) { return static_cast<std::uint8_t>(frame[i]); };
  switch (family) {
    case FrameFamily::A:
    case FrameFamily::E: {
      const std::size_t first = family == FrameFamily::A ? 2 : 0;
      if (len < first + 3) return false;
      std::uint16_t x = kAddRotStart;
      for (std::size_t i = first; i + 2 < len; ++i) AddRotStep16(x, at(i));
      return at(len - 2) == (x >> 8) && at(len - 1) == (x & 0xFF);
    }
    case FrameFamily::B: {
      if (len < 2) return false;
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i + 1 < len; ++i) sum = static_cast<std::uint8_t>((sum + at(i)) & 0xFF);
      return sum == at(len - 1);
    }
    case FrameFamily::C: {
      if (len < 3) return false;
      std::uint16_t crc = kCrc16Start;
      for (std::size_t i = 0; i + 2 < len; ++i) Crc16Step(crc, at(i));
      return at(len - 2) == (crc & 0xFF) && at(len - 1) == (crc >> 8);
    }
    case FrameFamily::D: {
      if (len < 5) return false;
      std::uint32_t crc = kCrc32Start;
      for (std::size_t i = 0; i + 4 < len; ++i) Crc32Step(crc, at(i));
      for (std::size_t k = 0; k < 4; ++k)
        if (at(len - 4 + k) != ((crc >> (24 - 8 * k)) & 0xFF)) return false;
      return true;
    }
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto ctx = std::make_unique<Context>();
  ctx->FirmwareImage.DeviceType = kTypes[data[0] % kTypes.size()];
  ctx->LinkChoice = 1;
  ctx->ExpectFfEcho = (data[0] & 0x80) != 0;
  ctx->ExpectPrefix = static_cast<std::uint8_t>((data[0] >> 4) & 0x03);
  const FrameFamily family = ReplyFamily(*ctx);
  MemoryLink link;
  for (std::size_t i = 1; i < size; ++i) {
    const std::string before = ctx->RxFrame + static_cast<char>(data[i]);
    FeedReplyByte(*ctx, data[i]);
    Require(ctx->RxFrame.size() <= kFrameMax);
    Require(ctx->RxRing.Head < ReplyRing::kSize && ctx->RxRing.Tail < ReplyRing::kSize);
    Require(ctx->HexRx.Count <= HexReplyBuffer::kSize);
    const bool delivered = ctx->RxRing.Head != ctx->RxRing.Tail;
    if (delivered && family != FrameFamily::None && family != FrameFamily::F) {
      // A binary frame delivers only when it completes with a correct check: the bytes it was
      // assembled from (after synchronisation dropped some) end in that check.
      bool checked = false;
      for (std::size_t drop = 0; drop < before.size() && !checked; ++drop)
        checked = EndsWithCheckedFrame(family, before.substr(drop));
      Require(checked);
    }
    std::uint8_t b = 0;
    while (TakeReplyByte(*ctx, b)) {
    }
  }
  // The same bytes through the serial path must not crash either.
  link.QueueInput(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::uint8_t b = 0;
  for (std::size_t i = 0; i < size + 2; ++i) LinkGetByte(*ctx, link, b);
  return 0;
}
