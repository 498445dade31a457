// The boot-request families (5, 34, 99, 231): two 0xFF and the boot request, sent as a command,
// make the application start its boot loader.
#include <string>

#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"
#include "protocol/isp.h"

namespace quillon {

void EnterBootRequest(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  const bool restart = ctx.RunState.RestartMode;
  EntrySpeed(ctx, restart ? args.RestartBps : args.Bps);
  ctx.Serial->RSclear(100);
  if (!restart) IspSend(ctx, std::string("\xFF\xFF") + std::string(device_data::BootRequest()), 0);
  if (ctx.TimedOut) return;
  WaitForPrompt(ctx, restart ? args.RestartPromptMs : args.PromptMs);
}

}  // namespace quillon
