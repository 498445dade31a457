/*
 * Small building blocks shared by the inline entry procedures: a link-speed and a framed-send
 * wrapper, the rate and prompt wait an entry-table row gives for the run's mode, an entry string
 * with its parameter word appended, and a listening loop for the boot loader's "?".
 */
#include "families/entry/entry_steps.h"

#include "families/entry/entry_procedures.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {

void EntrySpeed(Context& ctx, std::int32_t bps) { SetLinkSpeed(ctx, *ctx.Serial, bps, 'N'); }

void EntryRate(Context& ctx, const EntryArgs& args) {
  EntrySpeed(ctx, ctx.RunState.RestartMode ? args.RestartBps : args.Bps);
  ctx.Serial->RSclear(100);
}

void EntryPromptWait(Context& ctx, const EntryArgs& args) {
  WaitForPrompt(ctx, ctx.RunState.RestartMode ? args.RestartPromptMs : args.PromptMs);
}

void EntrySend(Context& ctx, std::string_view bytes, std::uint16_t split) {
  SendFrame(ctx, *ctx.Serial, bytes, split);
}

std::string WithEntryWord(Context& ctx, std::string_view entry, std::uint16_t word) {
  ctx.RunState.EntryWord = word;
  std::string bytes{entry};
  // Low byte first: word 0x9832 appends 0x32, then 0x98.
  bytes.push_back(static_cast<char>(word & 0xFFu));
  bytes.push_back(static_cast<char>(word >> 8));
  return bytes;
}

bool ListenForPrompt(Context& ctx, std::uint32_t ms, bool firstByteOnly) {
  ctx.Countdown = ms;
  for (;;) {
    IspTick(ctx);
    if (ctx.TimedOut) return false;
    std::uint8_t b = 0;
    if (LinkGetByte(ctx, b)) {
      if (b == '?') return true;
      if (firstByteOnly) return false;
      continue;
    }
    // Gives up with false once less than 200 ms of the window is left, so a 1800 ms window listens
    // for about 1600 ms.
    if (ctx.Countdown < 200) return false;
    IspIdle(ctx, ListeningLeft(ctx));
  }
}

}  // namespace quillon
