// Entry families 24 and 86, whose boot loaders answer in FF frames: a 2-byte request to the
// running application (not in restart mode), the line "sent", the prompt, and the line
// "recd = " with the byte that answered.
#include <string>

#include "core/stage_helpers.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {

void EnterFfRequest(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  SetLinkSpeed(ctx, *ctx.Serial, args.Bps, 'N');
  ctx.Serial->RSclear(args.ClearMs);
  if (!ctx.RunState.RestartMode) SendFrame(ctx, *ctx.Serial, device_data::FfRequest(), 0);
  if (ctx.TimedOut) return;
  BoardLine(ctx, "sent");
  WaitForPrompt(ctx, ctx.RunState.RestartMode ? args.RestartPromptMs : args.PromptMs);
  if (ctx.TimedOut) return;
  BoardLine(ctx, "recd = " + std::to_string(static_cast<unsigned>('?')) + " =");
}

}  // namespace quillon
