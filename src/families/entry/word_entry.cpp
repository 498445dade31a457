// The word-entry families: the application firmware takes an entry string followed by its
// parameter word and starts the boot loader, which announces itself with "?".
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/entry_steps.h"
#include "families/entry/wake_bytes.h"
#include "link/event_pump.h"

namespace quillon {
namespace {

// Modems ahead of the device are first told to stop echoing.
void SendModemPreamble(Context& ctx) {
  constexpr std::uint32_t kPauseMs = 125;
  for (const std::string_view line : {std::string_view{"a"}, std::string_view{"ate0\r"}, std::string_view{"ate0\r"}}) {
    EntrySend(ctx, line);
    ctx.Pump->Sleep(kPauseMs);
  }
  ctx.Serial->RSclear(1);
}

}  // namespace

void EnterWordEntry(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  const bool restart = ctx.RunState.RestartMode;
  EntryRate(ctx, args);
  if (!restart || args.SendInRestart) {
    std::string entry{device_data::WordEntryString(call.Family)};
    if (args.TypeByte) entry.push_back(static_cast<char>(ctx.FirmwareImage.DeviceType & 0xFFu));
    const std::string bytes = WithEntryWord(ctx, entry, args.Word);
    if (args.ModemPreamble) SendModemPreamble(ctx);
    if (args.Wake) sendWakeBytes(ctx);
    if (args.BytePerFrame) {
      constexpr std::uint32_t kByteGapMs = 10;
      for (std::size_t i = 0; i < bytes.size() && !ctx.TimedOut; ++i) {
        if (i != 0) ctx.Pump->Sleep(kByteGapMs);
        EntrySend(ctx, bytes.substr(i, 1));
      }
    } else {
      EntrySend(ctx, bytes);
    }
  }
  if (ctx.TimedOut) return;
  EntryPromptWait(ctx, args);
}

}  // namespace quillon
