// The restart through a vanishing USB-serial port, and the guard challenge that precedes it
// on the CRC-32 panels.
#include "families/entry/reattach.h"

#include <algorithm>
#include <string>

#include "core/stage_helpers.h"
#include "devices/shared_device_data.h"
#include "families/query_module.h"
#include "link/event_pump.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {
namespace {

// The countdown the progress bar runs through while the port comes and goes. The pauses of
// the cycle keep raising the countdown, so it never ends the cycle itself.
constexpr std::uint32_t kShownMs = 24000;
// The three pauses after the reset text, before the port is first closed.
constexpr int kSettlePauses = 3;
constexpr std::uint32_t kSettlePauseMs = 200;
// The pauses after closing and after opening the port.
constexpr std::uint32_t kPortPauseMs = 350;
// Opens in a row that show the port gone (failed) and back (succeeded).
constexpr int kGoneOpens = 4;
constexpr int kBackOpens = 3;

constexpr std::size_t kGuardChallengeBytes = 4;
constexpr std::uint32_t kGuardAnswerMs = 500;
constexpr std::uint8_t kGuardReplyCode = 0xFE;
constexpr std::uint32_t kAfterAnswerMs = 200;

// Closes and reopens the port until `opens` opens in a row came out as `opened`. False when
// TimedOut is set: by Stop, or in an unattended run once the cycle has run for
// kUnattendedWaitLimitMs (a port that never goes, or never comes back, would otherwise be
// cycled until someone came to press Stop).
bool CyclePort(Context& ctx, bool opened, int opens) {
  const std::uint32_t limit = BoundedWait(ctx, 0);
  const std::uint32_t started = ctx.Pump->TickCount();
  int inARow = 0;
  while (inARow < opens) {
    BoardProgress(ctx, static_cast<std::int32_t>(kShownMs - std::min(ctx.Countdown, kShownMs)),
                  static_cast<std::int32_t>(kShownMs));
    IspTick(ctx);
    if (ctx.TimedOut) return false;
    if (limit != 0 && ctx.Pump->TickCount() - started >= limit) {
      ctx.TimedOut = true;
      return false;
    }
    ctx.Serial->RSdone();
    IspDelay(ctx, kPortPauseMs, false);
    const bool open = SetLinkSpeed(ctx, *ctx.Serial, 115200, 'N');
    inARow = open == opened ? inARow + 1 : 0;
    IspDelay(ctx, kPortPauseMs, false);
  }
  return true;
}

}  // namespace

void resetAndReattach(Context& ctx, std::string_view text) {
  PortMayVanishScope vanish(ctx);
  ctx.Countdown = kShownMs;
  SendFrame(ctx, *ctx.Serial, text, 0);
  for (int pause = 0; pause < kSettlePauses; ++pause) {
    IspTick(ctx);
    if (ctx.TimedOut) return;
    ctx.Pump->Sleep(kSettlePauseMs);
  }
  ctx.Countdown = kShownMs;
  if (!CyclePort(ctx, false, kGoneOpens)) return;
  CyclePort(ctx, true, kBackOpens);
}

void resetWithFixedText(Context& ctx) { resetAndReattach(ctx, device_data::kFixedResetText); }

void unlockAndReset(Context& ctx) {
  ctx.ExpectFfEcho = false;
  // The code is set by each reply of more than one byte: one left from an earlier reply (or
  // a challenge pieced together from one-byte replies) must not pass for the challenge's.
  ctx.LastReplyCode = 0;
  const std::string challenge = queryModule(ctx, device_data::kGuardRequest, false, kGuardChallengeBytes,
                                            kGuardAnswerMs, false);
  ctx.ExpectFfEcho = true;
  if (ctx.TimedOut || challenge.size() != kGuardChallengeBytes || ctx.LastReplyCode != kGuardReplyCode) return;
  SendFrame(ctx, *ctx.Serial, device_data::GuardAnswer(challenge), 0);
  IspDelay(ctx, kAfterAnswerMs, true);
  // After Stop the panel is not restarted.
  if (ctx.TimedOut) return;
  resetAndReattach(ctx, device_data::kGuardRequest);
}

}  // namespace quillon
