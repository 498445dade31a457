// Entry family 51: nothing goes to the application; the boot loader starts at power-on. In
// restart mode it is found by its prompt at 19200 bit/s, otherwise by the key exchange at
// 57600 bit/s; neither wait has a limit of its own (a run nobody attends is bounded).
#include "families/entry/entry_procedures.h"

namespace quillon {

void EnterKeyExchangeOnly(Context& ctx, const EntryCall& call) {
  (void)call;
  SyncOptions sync;
  sync.FastDivisor = 6;
  sync.SyncDivisor = 2;
  if (ctx.RunState.RestartMode) {
    sync.SkipSync = true;
    sync.NoPromptTimeout = true;
  }
  SyncBootLoader(ctx, sync);
}

}  // namespace quillon
