// The boot-request families (5, 34, 99, 231): two 0xFF and the boot request, sent as a command,
// make the application start its boot loader.
#include <string>

#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"
#include "protocol/isp.h"

namespace quillon {

void EnterBootRequest(Context& ctx, const EntryCall& call) {
  EntryRate(ctx, call.Row.Args);
  if (!ctx.RunState.RestartMode) IspSend(ctx, std::string("\xFF\xFF") + std::string(device_data::BootRequest()), 0);
  if (ctx.TimedOut) return;
  EntryPromptWait(ctx, call.Row.Args);
}

}  // namespace quillon
