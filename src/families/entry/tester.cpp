// The testers: the tester string and the word F3 FF at 57600 bit/s, then the prompt. In
// restart mode the tester's boot loader is already waiting at 19200 bit/s.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/wake_bytes.h"
#include "protocol/frame_codec.h"
#include "protocol/link_speed.h"

namespace quillon {

void enterTester(Context& ctx, std::string_view entry) {
  const bool restart = ctx.RunState.RestartMode;
  if (!restart) {
    ctx.RunState.EntryWord = 0xFFF3;
    SetLinkSpeed(ctx, *ctx.Serial, 57600, 'N');
    ctx.Serial->RSclear(100);
    sendWakeBytes(ctx);
    std::string message{entry};
    message.push_back(static_cast<char>(ctx.RunState.EntryWord & 0xFFu));
    message.push_back(static_cast<char>(ctx.RunState.EntryWord >> 8));
    SendFrame(ctx, *ctx.Serial, message, 0);
  }
  SetLinkSpeed(ctx, *ctx.Serial, restart ? 19200 : 57600, 'N');
  WaitForPrompt(ctx, restart ? 0 : 1200);
}

void EnterTester(Context& ctx, const EntryCall& call) { enterTester(ctx, device_data::TesterEntryString(call.Family)); }

}  // namespace quillon
