// The identification exchange: "Y" until the same valid reply has come often enough.
#include <algorithm>

#include "core/helpers.h"
#include "devices/firmware_types.h"
#include "devices/hid_types.h"
#include "devices/link_offers.h"
#include "protocol/link_speed.h"
#include "link/event_pump.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

// The identification buffer holds at most this many bytes; every reply form is shorter.
constexpr std::size_t kIdentifyBufferMax = 256;
constexpr std::uint32_t kIdentifyAnswerMs = 600;

std::uint8_t ByteAt(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The last byte is the 8-bit sum of all the others.
bool SumHolds(const std::string& s) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) IncByte(sum, ByteAt(s, i));
  return sum == ByteAt(s, s.size() - 1);
}

// Modules on the bus that answer a failed identification only after a reset byte.
bool NeedsResetByte(const Context& ctx) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  return FramingType(ctx, ctx.Options) == 199 || ResetByteExpanderType(type);
}

}  // namespace

IdentifyReply ClassifyIdentifyReply(const Context& ctx, std::string& buffer) {
  if (buffer == std::string_view{"\x31\x30\x33\x94", 4}) {
    buffer[0] = '-';
    return IdentifyReply::Valid;
  }
  if (HidLinkActive(ctx) && !HidStreamMode(ctx) && !buffer.empty() && buffer[0] == 'W' && buffer.size() > 7)
    buffer.resize(7);
  if (buffer.empty()) return IdentifyReply::Incomplete;
  const char form = buffer[0];
  const std::size_t n = buffer.size();
  const bool summed = (form == 'v' && n == 6) || (form == 'W' && n == 7) || (form == 'Y' && n == 8) ||
                      (form == 'L' && n == 9);
  const bool longForm = form == 'V' && n == 11;
  if (!summed && !longForm) return IdentifyReply::Incomplete;
  if (summed && !SumHolds(buffer)) return IdentifyReply::Invalid;
  // A version follows the letter: digit, point, two digits.
  if (!IsDigit(ByteAt(buffer, 1)) || buffer[2] != '.' || !IsDigit(ByteAt(buffer, 3)) || !IsDigit(ByteAt(buffer, 4)))
    return IdentifyReply::Invalid;
  if (longForm) {
    if ((ByteAt(buffer, 7) ^ ByteAt(buffer, 9)) != 0xFF || (ByteAt(buffer, 8) ^ ByteAt(buffer, 10)) != 0xFF)
      return IdentifyReply::Invalid;
    buffer.replace(7, 4, std::string_view{"\x00\x00\xFF\xFF", 4});
  }
  return IdentifyReply::Valid;
}

bool IspIdentify(Context& ctx, std::string& reply, std::uint16_t& typeWord, std::uint8_t& extra,
                 std::uint8_t tries, std::uint8_t repeats, std::uint8_t mode, bool waitMode) {
  if (tries == 0 || repeats == 0) {
    tries = 16;
    repeats = 3;
  }
  ctx.Type156Seen = false;
  reply.assign(kIdentifyBufferMax, '\0');
  typeWord = 0;
  extra = 0xFF;
  std::string previous;
  unsigned same = 0;
  unsigned attempts = 0;
  // Waiting for a device that comes back has no end of its own; nobody can press Stop on a
  // jig, so there the wait gives up after the unattended limit, as a time-out.
  const std::uint32_t waitLimitMs = waitMode ? BoundedWait(ctx, 0) : 0;
  const std::uint32_t waitStart = ctx.Pump->TickCount();
  for (;;) {
    if (waitLimitMs != 0 && ctx.Pump->TickCount() - waitStart >= waitLimitMs) {
      ctx.TimedOut = true;
      return false;
    }
    ctx.Serial->RSclear(60);
    if (!waitMode) {
      ++attempts;
      if (attempts > tries) return false;
    }
    IspSend(ctx, "Y", mode);
    ctx.Countdown = kIdentifyAnswerMs;
    std::string buffer;
    IdentifyReply result = IdentifyReply::Incomplete;
    for (;;) {
      IspTick(ctx);
      std::uint8_t b = 0;
      bool got = false;
      // Byte by byte, so that trailing bytes cannot hide a complete reply.
      while (result == IdentifyReply::Incomplete && LinkGetByte(ctx, b)) {
        got = true;
        if (buffer.size() < kIdentifyBufferMax) buffer.push_back(static_cast<char>(b));
        result = ClassifyIdentifyReply(ctx, buffer);
      }
      if (ctx.Countdown < 200 || ctx.TimedOut || result != IdentifyReply::Incomplete) break;
      if (!got) IspIdle(ctx, ListeningLeft(ctx));
    }
    if (result != IdentifyReply::Valid && NeedsResetByte(ctx)) {
      const std::uint16_t address = ctx.BusAddress;
      if (ctx.FirmwareImage.DeviceType == 200) ctx.BusAddress = 1024;
      SendFrame(ctx, *ctx.Serial, "\xA4", 0);
      ctx.BusAddress = address;
      ctx.Serial->RSclear(120);
    }
    if (result == IdentifyReply::Valid) {
      if (buffer != previous) same = 0;
      previous = buffer;
      ++same;
    }
    if (ctx.Countdown < 200) same = 0;
    if (same == 0 && waitMode) {
      ctx.Serial->RSdone();
      IspDelay(ctx, 600, false);
      if (ctx.TimedOut) return false;
      SetLinkSpeed(ctx, *ctx.Serial, 115200, 'N');
    }
    if (same >= repeats || ctx.TimedOut) break;
  }
  if (same < repeats) return false;
  reply = previous;
  const auto at = [&reply](std::size_t i) -> std::uint16_t {
    return i < reply.size() ? static_cast<std::uint8_t>(reply[i]) : 0;
  };
  switch (reply[0]) {
    case 'W': typeWord = at(5); break;
    case 'L':
    case 'V':
    case 'Y': typeWord = static_cast<std::uint16_t>(at(5) * 256 + at(6)); break;
    default: break;
  }
  if (reply[0] == 'L') extra = static_cast<std::uint8_t>(at(7));
  if (typeWord == 156) {
    typeWord = 131;
    ctx.Type156Seen = true;
  }
  return true;
}

}  // namespace quillon
