// The boot loaders' synchronisations: the prompt wait, the key exchange that agrees the
// link scrambler's key, and the pattern synchronisation of the older boot loaders.
#include "core/helpers.h"
#include "core/settings.h"
#include "link/event_pump.h"
#include "protocol/link_speed.h"
#include "link/serial_link.h"
#include "protocol/isp.h"
#include "families/entry/entry_procedures.h"
#include "core/stage_helpers.h"

namespace quillon {
namespace {

constexpr std::int32_t kBaseRate = 115200;

// The divisor divides 115200, and a divisor of 0 is taken as 1 so it can never divide by zero: 6
// gives 19200 bit/s, 4 gives 28800, and 0 gives 115200.
std::int32_t RateOf(std::uint16_t divisor) { return kBaseRate / (divisor == 0 ? 1 : divisor); }

// Discards input for 50 to 99 ms.
void ShortRandomClear(Context& ctx) {
  ctx.Serial->RSclear(static_cast<std::uint16_t>(50 + RunRandom(ctx, 50)));
}

// Recovery after a line error while waiting for the prompt: sixteen 50 ms turns, the last of
// which reopens the port.
void RecoverLine(Context& ctx, std::uint16_t syncDivisor, std::string& collected, bool& firstRecovery) {
  for (int turn = 1; turn <= 16 && !ctx.TimedOut; ++turn) {
    IspDelay(ctx, 50, false);
    collected.clear();
    // The 4000 ms extension is granted once per sync, and only to an armed countdown, because the
    // caller's flag stays false after the first recovery turn.
    if (firstRecovery && ctx.Countdown != 0) IncLong(ctx.Countdown, 4000);
    firstRecovery = false;
    // After fifteen 50 ms pauses the port is closed and reopened at the sync rate, which leaves
    // the line in its starting state.
    if (turn == 16) {
      ctx.Serial->RSdone();
      SetLinkSpeed(ctx, *ctx.Serial, RateOf(syncDivisor), 'N');
    }
  }
}

}  // namespace

void WaitForPrompt(Context& ctx, std::uint32_t timeoutMs) {
  // Clearing input first keeps a "?" left from before the wait from ending it; callers learn of
  // failure only through TimedOut.
  ctx.Serial->RSclear(0);
  ctx.Countdown = BoundedWait(ctx, timeoutMs);
  for (;;) {
    IspTick(ctx);
    std::uint8_t b = 0;
    const bool got = LinkGetByte(ctx, b);
    if ((got && b == '?') || ctx.TimedOut) return;
    if (!got) IspIdle(ctx, kIdleSliceMs);
  }
}

// AwaitByte has no deadline of its own: only the countdown checked by IspTick, or Stop, can end
// it.
bool AwaitByte(Context& ctx, std::uint8_t& b) {
  for (;;) {
    IspTick(ctx);
    if (ctx.TimedOut) return false;
    if (LinkGetByte(ctx, b)) return true;
    IspIdle(ctx, kIdleSliceMs);
  }
}

void SyncBootLoader(Context& ctx, const SyncOptions& options) {
  if (options.SkipSync) {
    if (!options.KeepSpeed) SetLinkSpeed(ctx, *ctx.Serial, RateOf(options.FastDivisor), 'N');
  } else {
    if (!options.KeepSpeed) SetLinkSpeed(ctx, *ctx.Serial, RateOf(options.SyncDivisor), 'N');
    ctx.Countdown = BoundedWait(ctx, options.SyncWaitMs);
    if (!options.PromptSeen) {
      // The boot loader announces itself with "????????".
      std::string last;
      bool firstRecovery = true;
      for (;;) {
        IspTick(ctx);
        if (ctx.TimedOut) return;
        std::uint8_t b = 0;
        const bool got = LinkGetByte(ctx, b);
        if (got) {
          last.push_back(static_cast<char>(b));
          if (last.size() > 8) last.erase(0, last.size() - 8);
          if (last == "????????") break;
        }
        // A nonzero line status starts recovery, and continue skips the idle because the recovery
        // has already paused.
        if (options.WatchLine && ctx.Serial->LastStatus() != 0) {
          RecoverLine(ctx, options.SyncDivisor, last, firstRecovery);
          if (ctx.TimedOut) return;
          continue;
        }
        if (!got) IspIdle(ctx, kIdleSliceMs);
      }
    }
    ShortRandomClear(ctx);
    // The key message: a tick byte and the low three bytes of the seed, then "????", sent
    // under the starting key both sides know.
    std::string key;
    key.push_back(static_cast<char>(ctx.Pump->TickCount() & 0xFFu));
    for (int shift = 0; shift < 24; shift += 8) key.push_back(static_cast<char>((ctx.ScrambleSeed >> shift) & 0xFFu));
    key += "????";
    // The seed's bytes must be read into the message before the seed is replaced by the starting
    // key.
    ctx.ScrambleSeed = settings::kSyncStartKey;
    ctx.ScramblerOn = true;
    IspSend(ctx, key, 0);
    ctx.Countdown = 1200;
    std::string reply;
    while (reply.size() < 8) {
      IspTick(ctx);
      if (ctx.TimedOut) return;
      std::uint8_t b = 0;
      if (LinkGetByte(ctx, b)) {
        reply.push_back(static_cast<char>(b));
      } else {
        IspIdle(ctx, kIdleSliceMs);
      }
    }
    std::uint32_t newKey = 0;
    // Only reply bytes 4 to 7 form the new key, lowest first: 01 02 03 04 gives 0x04030201. Bytes
    // 0 to 3 are ignored.
    for (int i = 7; i >= 4; --i) newKey = (newKey << 8) | static_cast<std::uint8_t>(reply[static_cast<std::size_t>(i)]);
    ctx.ScrambleSeed = newKey;
    // The confirmation goes out after the seed holds the agreed key.
    IspSend(ctx, "????????", 0);
  }
  WaitForPrompt(ctx, options.NoPromptTimeout ? 0 : 1200);
}

// Unlike SyncBootLoader, a single "?" ends the wait, and no key is exchanged.
void SyncBootLoaderPattern(Context& ctx, std::uint16_t fastDivisor, std::uint16_t syncDivisor, bool skipSync,
                           bool keepSpeed, std::uint32_t waitMs, bool noPromptTimeout) {
  if (skipSync) {
    if (!keepSpeed) SetLinkSpeed(ctx, *ctx.Serial, RateOf(fastDivisor), 'N');
  } else {
    if (!keepSpeed) SetLinkSpeed(ctx, *ctx.Serial, RateOf(syncDivisor), 'N');
    ctx.Countdown = BoundedWait(ctx, waitMs);
    for (;;) {
      IspTick(ctx);
      if (ctx.TimedOut) return;
      std::uint8_t b = 0;
      const bool got = LinkGetByte(ctx, b);
      if (got && b == '?') break;
      if (!got) IspIdle(ctx, kIdleSliceMs);
    }
    ShortRandomClear(ctx);
    // The scrambler is switched off before the pattern, so the sixteen bytes 0x00 to 0x0F go out
    // unscrambled.
    ctx.ScramblerOn = false;
    std::string pattern;
    for (char c = 0; c < 16; ++c) pattern.push_back(c);
    IspSend(ctx, pattern, 0);
  }
  WaitForPrompt(ctx, noPromptTimeout ? 0 : 1200);
}

}  // namespace quillon
