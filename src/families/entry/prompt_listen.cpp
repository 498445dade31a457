// Listening for the boot loader's "?" inside a window that ends before the countdown runs out.
#include <algorithm>

#include "families/entry/entry_procedures.h"
#include "protocol/isp.h"

namespace quillon {

bool ListenForPrompt(Context& ctx, std::uint32_t windowMs, std::uint32_t floorMs) {
  // The window starts now: the time spent sending is not charged to it.
  ctx.Countdown = 0;
  IspTick(ctx);
  ctx.Countdown = windowMs;
  for (;;) {
    if (ctx.TimedOut) return false;
    std::uint8_t b = 0;
    const bool got = LinkGetByte(ctx, b);
    IspTick(ctx);
    if (got && b == '?') return true;
    if (ctx.TimedOut) return false;
    const bool armed = ctx.Countdown != 0;
    if (floorMs != 0 && armed && ctx.Countdown < floorMs) return false;
    if (!got) IspIdle(ctx, floorMs != 0 && armed ? std::min(ctx.Countdown - floorMs + 1, kIdleSliceMs) : kIdleSliceMs);
  }
}

}  // namespace quillon
