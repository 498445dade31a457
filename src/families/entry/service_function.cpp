// The service-function families: nothing is sent; the operator starts the boot loader from the
// device's keypad, and the run waits up to three minutes for its "?".
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"

namespace quillon {

void EnterServiceFunction(Context& ctx, const EntryCall& call) {
  EntryRate(ctx, call.Row.Args);
  EntryPromptWait(ctx, call.Row.Args);
}

}  // namespace quillon
