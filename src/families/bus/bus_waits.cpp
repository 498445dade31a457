#include "families/bus/bus_waits.h"

#include <algorithm>

#include "core/helpers.h"
#include "link/event_pump.h"
#include "link/serial_link.h"
#include "protocol/isp.h"

namespace quillon::bus {
namespace {

// The listen idiom: the countdown starts here and the listen ends when it falls below 200.
constexpr std::uint32_t kListenCountdown = 280;
constexpr std::uint32_t kListenEnd = 200;
// Longest piece of a discard between two looks at TimedOut.
constexpr std::uint32_t kDiscardSliceMs = 50;

// Runs the listen countdown; take() reads what is there and says whether anything came.
template <typename Take>
void Listen(Context& ctx, Take take) {
  ctx.Countdown = kListenCountdown;
  for (;;) {
    IspTick(ctx);
    const bool got = take();
    if (ctx.TimedOut || ctx.Countdown < kListenEnd) return;
    if (!got) IspIdle(ctx, ListeningLeft(ctx));
  }
}

}  // namespace

bool StopChecked(Context& ctx) {
  ctx.Countdown = 0;
  IspTick(ctx);
  return ctx.TimedOut;
}

std::string ListenReplies(Context& ctx) {
  std::string reply;
  Listen(ctx, [&] {
    bool got = false;
    std::uint8_t b = 0;
    while (LinkGetByte(ctx, b)) {
      // A reply is a byte string: what a chattering bus sends beyond that is dropped.
      if (reply.size() < kByteStringMax) reply.push_back(static_cast<char>(b));
      got = true;
    }
    return got;
  });
  return reply;
}

bool ListenRaw(Context& ctx) {
  bool any = false;
  Listen(ctx, [&] {
    bool got = false;
    std::uint8_t b = 0;
    while (ctx.Serial->RSread(b)) got = true;
    any = any || got;
    return got;
  });
  return any;
}

void DiscardInput(Context& ctx, std::uint32_t ms) {
  ctx.Countdown = 0;
  while (ms > 0 && !StopChecked(ctx)) {
    const std::uint32_t slice = std::min(ms, kDiscardSliceMs);
    ctx.Serial->RSclear(static_cast<std::uint16_t>(slice));
    ms -= slice;
  }
}

RepeatLimit::RepeatLimit(Context& ctx)
    : ctx_(ctx), limit_(BoundedWait(ctx, 0)), started_(ctx.Pump->TickCount()) {}

bool RepeatLimit::Expired() {
  if (limit_ == 0 || ctx_.Pump->TickCount() - started_ < limit_) return false;
  ctx_.TimedOut = true;
  return true;
}

}  // namespace quillon::bus
