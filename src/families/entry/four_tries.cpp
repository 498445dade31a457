// Family 240: a request at 57600 bit/s, up to four tries with a longer wait each time.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"
#include "protocol/isp.h"

namespace quillon {

void EnterFourTries(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  if (ctx.RunState.RestartMode) {
    EntryRate(ctx, args);
    EntryPromptWait(ctx, args);
  } else {
    constexpr std::uint32_t kTries = 4;
    bool answered = false;
    for (std::uint32_t attempt = 0; attempt < kTries && !answered; ++attempt) {
      EntrySpeed(ctx, args.Bps);
      ctx.Serial->RSclear(60);
      EntrySend(ctx, device_data::Type240Request());
      // Each try listens longer than the one before: 1800, 2400, 3000, then 3600 ms.
      answered = ListenForPrompt(ctx, 1800 + 600 * attempt);
      if (ctx.TimedOut) return;
    }
    if (!answered) {
      // ListenForPrompt returns false without setting TimedOut, so four unanswered tries are
      // turned into TimedOut here.
      ctx.TimedOut = true;
      return;
    }
  }
  if (ctx.TimedOut) return;
  // Both paths reach this only with the prompt seen, and then pause for 60 ms.
  IspDelay(ctx, 60, true);
}

}  // namespace quillon
