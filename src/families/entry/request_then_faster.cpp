// Family 10: a request at the row's rate (9600 bit/s), after which the boot loader talks at its
// restart rate (19200 bit/s), in restart mode too.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"

namespace quillon {

void EnterRequestThenFaster(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  const bool restart = ctx.RunState.RestartMode;
  EntrySpeed(ctx, args.Bps);
  ctx.Serial->RSclear(100);
  if (!restart) EntrySend(ctx, device_data::Type10Request());
  EntrySpeed(ctx, args.RestartBps);
  if (ctx.TimedOut) return;
  WaitForPrompt(ctx, restart ? args.RestartPromptMs : args.PromptMs);
}

}  // namespace quillon
