// Entry families that send an entry string or request to the running application and then
// exchange the link key with the boot loader: 26, 137, 160, 162, 232 and 305 (a 16-byte
// string whose last byte waits 200 ms), 157, 158, 218, 219, 256..259 and 301..304 (a 12-byte
// request), 161 (a 4-byte request) and 178 (a 24-byte reset request). In restart mode only the
// key exchange runs.
#include "core/stage_helpers.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/wake_bytes.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/link_speed.h"

namespace quillon {

void EnterThenSync(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  SyncOptions sync;
  sync.WatchLine = args.WatchLine;
  if (ctx.RunState.RestartMode) {
    // A device restarting after its update is given six seconds; at power-on there is no limit
    // (bounded when nobody is there to power it).
    sync.SyncWaitMs = ctx.RunState.SecondPass && !args.NoSecondPassWait ? 6000 : 0;
    SyncBootLoader(ctx, sync);
    return;
  }
  SetLinkSpeed(ctx, *ctx.Serial, args.Bps, 'N');
  if (args.Split == 0) ctx.Serial->RSclear(args.ClearMs);
  sendWakeBytes(ctx);
  if (ctx.TimedOut) return;
  SendFrame(ctx, *ctx.Serial, device_data::SyncEntryString(call.Family), args.Split);
  if (args.Split != 0) ctx.Serial->RSclear(args.ClearMs);
  if (ctx.TimedOut) return;
  sync.SyncWaitMs = 6000;
  SyncBootLoader(ctx, sync);
}

}  // namespace quillon
