// Families 254 and 255: the application listens at one of three rates, each with its own
// parameter word; the entry cycles through them, up to six tries.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"
#include "families/entry/wake_bytes.h"

namespace quillon {

void EnterWordCycle(Context& ctx, const EntryCall& call) {
  const std::span<const RateWord> steps = WordCycleSteps(call.Family);
  if (steps.empty()) {
    ctx.TimedOut = true;
    return;
  }
  if (ctx.RunState.RestartMode) {
    EntrySpeed(ctx, call.Row.Args.RestartBps);
    WaitForPrompt(ctx, call.Row.Args.RestartPromptMs);
    return;
  }
  constexpr int kTries = 6;
  std::size_t step = WordCycleFirstStep(call.Family);
  for (int attempt = 0; attempt < kTries; ++attempt, step = (step + 1) % steps.size()) {
    const std::string bytes = WithEntryWord(ctx, device_data::WordCycleEntryString(call.Family), steps[step].Word);
    EntrySpeed(ctx, steps[step].Bps);
    ctx.Serial->RSclear(100);
    sendWakeBytes(ctx);
    EntrySend(ctx, bytes);
    ctx.Serial->RSclear(0);
    if (ListenForPrompt(ctx, 1200) || ctx.TimedOut) return;
  }
  // No "?" after the last try: the device is not reached.
  ctx.TimedOut = true;
}

}  // namespace quillon
