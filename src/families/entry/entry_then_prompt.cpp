// Entry families 63 and 64: an entry string to the running application, then the boot
// loader's prompt; in restart mode the key exchange instead.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/wake_bytes.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/link_speed.h"

namespace quillon {

void EnterThenPrompt(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  if (ctx.RunState.RestartMode) {
    SyncBootLoader(ctx, SyncOptions{});
    return;
  }
  SetLinkSpeed(ctx, *ctx.Serial, args.Bps, 'N');
  ctx.Serial->RSclear(args.ClearMs);
  sendWakeBytes(ctx);
  if (ctx.TimedOut) return;
  SendFrame(ctx, *ctx.Serial, device_data::PromptEntryString(call.Family), 0);
  if (ctx.TimedOut) return;
  WaitForPrompt(ctx, args.PromptMs);
}

}  // namespace quillon
