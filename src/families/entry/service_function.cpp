// The service-function families: nothing is sent; the operator starts the boot loader from the
// device's keypad, and the run waits up to three minutes for its "?".
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"

namespace quillon {

void EnterServiceFunction(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  const bool restart = ctx.RunState.RestartMode;
  EntrySpeed(ctx, restart ? args.RestartBps : args.Bps);
  ctx.Serial->RSclear(100);
  WaitForPrompt(ctx, restart ? args.RestartPromptMs : args.PromptMs);
}

}  // namespace quillon
