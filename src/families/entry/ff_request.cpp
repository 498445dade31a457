// Family F (24, 86): the application takes a 2-byte request, sent in the hex text frame of
// these types, and starts its boot loader, which announces itself with "?". The board shows
// "sent" once the request is out (in restart mode, where nothing is sent, too) and, after the
// prompt, the byte that ended the wait.
#include <string>

#include "core/stage_helpers.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"

namespace quillon {

void EnterFfRequest(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  EntryRate(ctx, args);
  if (!ctx.RunState.RestartMode) EntrySend(ctx, device_data::FamilyFRequest());
  if (ctx.TimedOut) return;
  BoardLine(ctx, "sent");
  EntryPromptWait(ctx, args);
  if (ctx.TimedOut) return;
  // The prompt wait ends on nothing but the boot loader's "?" or TimedOut.
  constexpr std::uint8_t kPrompt = '?';
  BoardLine(ctx, "recd = " + std::to_string(kPrompt) + " =");
}

}  // namespace quillon
