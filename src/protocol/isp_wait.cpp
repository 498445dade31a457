// Time base, waits, the Stop command and the input flush of the device link.
#include <csignal>
#include <algorithm>
#include <string>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "link/event_pump.h"
#include "devices/hid_types.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

// A gone device and a signal end the run as Stop does, whatever stage it is in; both stay in
// force for the rest of the run, so a stage that clears the Stop flags (a new write attempt
// does) cannot carry on.
void ObeyEndConditions(Context& ctx) {
  if (!ctx.PortLostSeen && !ctx.PortMayVanish && ctx.Serial != nullptr && ctx.Serial->PortLost()) {
    ctx.PortLostSeen = true;
    BoardLine(ctx, "Port " + ctx.Serial->OpenPort() + " lost: the device is gone");
    BoardStatus(ctx, "ERROR", 0, kAttrRed | kAttrBold);
  }
  if (ctx.InterruptSignal != 0 && !ctx.InterruptReported) {
    ctx.InterruptReported = true;
    BoardLine(ctx, std::string("Run interrupted by ") + SignalName(ctx.InterruptSignal));
    BoardStatus(ctx, "STOP", 0, kAttrRed | kAttrBold);
  }
  if (ctx.PortLostSeen || ctx.InterruptSignal != 0) IspStop(ctx);
}

}  // namespace

void IspTick(Context& ctx) {
  ctx.Pump->ProcessMessages();
  ObeyEndConditions(ctx);
  const std::uint32_t now = ctx.Pump->TickCount();
  std::uint32_t elapsed = now;
  DecLong(elapsed, ctx.LastTick);
  // A long pause outside the waits (a modal question, say) is charged as one tick at most.
  elapsed = std::min(elapsed, kTickCapMs);
  if (elapsed > 0 && ctx.Countdown != 0) {
    if (ctx.Countdown > elapsed) {
      ctx.Countdown -= elapsed;
    } else {
      ctx.Countdown = 1;
      ctx.TimedOut = true;
    }
  }
  ctx.LastTick = now;
}

void IspIdle(Context& ctx, std::uint32_t ms, bool watchPort) {
  const std::uint32_t slice = std::clamp<std::uint32_t>(ms, 1, kIdleSliceMs);
  // HID replies come as window events, so the HID link waits on those alone.
  if (watchPort && !HidLinkActive(ctx)) {
    ctx.Serial->WaitInput(slice);
  } else {
    ctx.Pump->WaitReadable(-1, slice);
  }
}

std::uint32_t ListeningLeft(const Context& ctx) { return ctx.Countdown > 200 ? ctx.Countdown - 199 : 1; }

bool LinkGetByte(Context& ctx, std::uint8_t& b) { return LinkGetByte(ctx, *ctx.Serial, b); }

void IspDelay(Context& ctx, std::uint32_t ms, bool drain) {
  const std::uint64_t raised = std::uint64_t{ms} + 120;
  if (ctx.Countdown < raised) ctx.Countdown = static_cast<std::uint32_t>(std::min<std::uint64_t>(raised, 0xFFFFFFFFu));
  const std::uint32_t start = ctx.Countdown;
  for (;;) {
    IspTick(ctx);
    bool got = false;
    if (drain) {
      std::uint8_t dropped = 0;
      got = LinkGetByte(ctx, dropped);
    }
    // The countdown only falls while the delay runs (a Stop sets TimedOut).
    const std::uint32_t fallen = ctx.Countdown <= start ? start - ctx.Countdown : 0;
    if (fallen >= ms || ctx.TimedOut) return;
    if (!got) IspIdle(ctx, ms - fallen, drain);
  }
}

std::string IspReadReply(Context& ctx, std::size_t count, std::uint32_t ms, std::string_view until) {
  ctx.Countdown = ms;
  std::string got;
  while (got.size() < count) {
    IspTick(ctx);
    if (ctx.TimedOut || ctx.Countdown < 200) break;
    std::uint8_t b = 0;
    if (!LinkGetByte(ctx, b)) {
      IspIdle(ctx, ListeningLeft(ctx));
      continue;
    }
    got.push_back(static_cast<char>(b));
    if (!until.empty() && got.size() >= until.size() &&
        got.compare(got.size() - until.size(), until.size(), until) == 0)
      break;
  }
  return got;
}

std::uint32_t BoundedWait(const Context& ctx, std::uint32_t ms) {
  return ms == 0 && (ctx.FullAuto || ctx.OperatorAbsent) ? kUnattendedWaitLimitMs : ms;
}

void IspStop(Context& ctx) {
  ctx.Countdown = 0;
  ctx.TimedOut = true;
  ctx.StopRequested = true;
}

void LinkFlush(Context& ctx) {
  ctx.Countdown = 1000;
  for (;;) {
    IspTick(ctx);
    std::uint8_t b = 0;
    const bool got = ctx.Serial->RSread(b);
    if (got) ctx.Countdown = 1000;
    if (ctx.Countdown < 200 || ctx.TimedOut) break;
    if (!got) IspIdle(ctx, ListeningLeft(ctx));
  }
  ClearReceiveState(ctx);
}

}  // namespace quillon
