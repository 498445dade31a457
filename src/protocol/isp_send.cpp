// The command sender, the scrambler resynchronisation and the keep-alive's link.
#include <initializer_list>

#include "core/helpers.h"
#include "core/settings.h"
#include "devices/frame_families.h"
#include "devices/link_offers.h"
#include "link/event_pump.h"
#include "devices/hid_types.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/hid_transport.h"
#include "protocol/isp.h"

namespace quillon {
namespace {


// The wait for '+' after a key stops once the countdown falls below 200, which leaves roughly 1000
// ms of listening.
constexpr std::uint32_t kResyncAnswerMs = 1200;
constexpr int kResyncTries = 4;

}  // namespace

// True for the HID link or for a type that UnscrambledLinkType accepts; IspResync leaves the
// scrambler off for these.
bool PlainLinkType(const Context& ctx) {
  if (HidLinkActive(ctx)) return true;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  return UnscrambledLinkType(type);
}

void IspSend(Context& ctx, std::string_view cmd, std::uint8_t mode) {
  // A count of zero means the keep-alive is disarmed and stays that way; an armed count starts
  // again from 1, so KeepAliveTick sends "Y" only after a quiet spell.
  if (ctx.KeepAliveCounter != 0) ctx.KeepAliveCounter = 1;
  // For container kind 2, the caller's mode is replaced by the memory part being worked on.
  if (ctx.FirmwareImage.ContainerKind == 2) mode = ctx.RunState.MemoryPart;
  if (HidLinkActive(ctx)) {
    HidSendCommand(ctx, cmd);
    return;
  }
  SendCommandFrames(ctx, *ctx.Serial, cmd, mode);
}

void IspResync(Context& ctx) {
  ctx.ScramblerOn = true;
  if (PlainLinkType(ctx)) {
    ctx.ScramblerOn = false;
    return;
  }
  const std::string_view sync{"\x00\x00\x01\x00\xBA", 5};
  for (int attempt = 0; attempt < kResyncTries; ++attempt) {
    // The sync frames and the key go out unscrambled; the scrambler is switched back on only after
    // the loop, whatever the answer was.
    ctx.ScramblerOn = false;
    for (int i = 0; i < 3; ++i) {
      SendFrame(ctx, *ctx.Serial, sync, 0);
      if (IsFamilyH(ctx.FirmwareImage.DeviceType)) ctx.Pump->Sleep(125);
    }
    IncLong(ctx.ScrambleSeed, settings::kResyncKeyStep);
    std::string key{"\xC4"};
    // The seed bytes follow 0xC4 low byte first, so seed 0x11223344 gives C4 44 33 22 11.
    for (int shift = 0; shift < 32; shift += 8) key.push_back(static_cast<char>((ctx.ScrambleSeed >> shift) & 0xFFu));
    IspSend(ctx, key, 0);
    ctx.Countdown = kResyncAnswerMs;
    bool answered = false;
    std::uint8_t b = 0;
    for (;;) {
      IspTick(ctx);
      answered = LinkGetByte(ctx, b);
      if (answered || ctx.TimedOut || ctx.Countdown < 200) break;
      IspIdle(ctx, ListeningLeft(ctx));
    }
    // Any other byte, or silence, starts a new attempt with a stepped seed; after four attempts
    // the function returns anyway, and the caller is not told.
    if ((answered && b == '+') || ctx.TimedOut) break;
  }
  ctx.ScramblerOn = true;
}

void IspKeepAliveLink::Send(std::string_view command) { IspSend(ctx_, command, 0); }

void IspKeepAliveLink::DrainReplies(unsigned milliseconds) {
  // Runs inside the window's timer, possibly in the middle of a wait: it reads the clock
  // itself and leaves the countdown alone.
  const std::uint32_t start = ctx_.Pump->TickCount();
  for (;;) {
    std::uint8_t dropped = 0;
    const bool got = LinkGetByte(ctx_, dropped);
    std::uint32_t elapsed = ctx_.Pump->TickCount();
    DecLong(elapsed, start);
    if (elapsed >= milliseconds) return;
    // A byte that was just read skips the idle, so a burst is consumed without waiting; otherwise
    // the idle is capped at the time left.
    if (!got) IspIdle(ctx_, milliseconds - elapsed);
  }
}

}  // namespace quillon
