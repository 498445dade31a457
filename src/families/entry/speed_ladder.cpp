// The speed ladder of families 3 and 8: the application listens at one rate the updater does
// not know, so the entry string goes out at 19200, 9600, 4800, 2400 and 1200 bit/s in turn;
// the boot loader always answers at 28800 bit/s.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"
#include "families/entry/wake_bytes.h"

namespace quillon {

void EnterSpeedLadder(Context& ctx, const EntryCall& call) {
  constexpr std::int32_t kBaseRate = 115200;
  constexpr std::int32_t kAnswerRate = 28800;
  constexpr std::int32_t kFirstDivisor = 6;
  constexpr std::int32_t kLastDivisor = 96;
  if (ctx.RunState.RestartMode) {
    // The boot loader is already starting: nothing goes to the application.
    EntrySpeed(ctx, kAnswerRate);
    WaitForPrompt(ctx, 0);
    return;
  }
  for (std::int32_t divisor = kFirstDivisor;; divisor *= 2) {
    const std::string bytes = WithEntryWord(ctx, device_data::WordEntryString(call.Family), call.Row.Args.Word);
    EntrySpeed(ctx, kBaseRate / divisor);
    ctx.Serial->RSclear(100);
    sendWakeBytes(ctx);
    EntrySend(ctx, bytes);
    EntrySpeed(ctx, kAnswerRate);
    ctx.Serial->RSclear(0);
    if (ListenForPrompt(ctx, 1200, true) || ctx.TimedOut) return;
    if (divisor * 2 > kLastDivisor) {
      // No rung answered: the device is not reached.
      ctx.TimedOut = true;
      return;
    }
    ctx.Serial->RSdone();
  }
}

}  // namespace quillon
