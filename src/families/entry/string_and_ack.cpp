// String and acknowledge: the entry string and two parameter bytes go out at the rates and
// parities of the type's attempts, until the boot loader acknowledges with "?". A boot loader
// entered with parity answers without it, so the port is reopened without parity to listen.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/wake_bytes.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {
namespace {

// The listening of an attempt ends when less than this is left of its window.
constexpr std::uint32_t kWindowFloorMs = 200;
// The restart-mode wait of an unattended run.
constexpr std::uint32_t kFullAutoRestartMs = 5000;

}  // namespace

void enterStringAndAck(Context& ctx, std::string_view entry, std::int32_t restartBps,
                       std::span<const AckAttempt> attempts) {
  if (ctx.RunState.RestartMode) {
    SetLinkSpeed(ctx, *ctx.Serial, restartBps, 'N');
    ListenForPrompt(ctx, BoundedWait(ctx, ctx.FullAuto ? kFullAutoRestartMs : 0), 0);
    return;
  }
  bool answered = false;
  for (const AckAttempt& a : attempts) {
    ctx.Countdown = 0;  // the previous attempt's window is over
    SetLinkSpeed(ctx, *ctx.Serial, a.Bps, a.Parity);
    ctx.Serial->RSclear(100);
    ctx.RunState.EntryWord = static_cast<std::uint16_t>(a.High << 8 | a.Low);
    sendWakeBytes(ctx);
    std::string message{entry};
    message.push_back(static_cast<char>(a.High));
    message.push_back(static_cast<char>(a.Low));
    SendFrame(ctx, *ctx.Serial, message, 200);
    if (a.Parity != 'N') {
      ctx.Serial->RSclear(60);
      ctx.Serial->RSdone();
      ctx.Serial->RSclear(60);
      SetLinkSpeed(ctx, *ctx.Serial, a.Bps, 'N');
    }
    if (ctx.TimedOut) return;
    answered = ListenForPrompt(ctx, 1800, kWindowFloorMs);
    if (answered || ctx.TimedOut) break;
  }
  if (!answered) ctx.TimedOut = true;
}

void EnterStringAndAck(Context& ctx, const EntryCall& call) {
  enterStringAndAck(ctx, device_data::AckEntryString(call.Family), call.Row.Args.RestartBps, call.Row.Args.Attempts);
}

}  // namespace quillon
