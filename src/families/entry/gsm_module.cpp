// The GSM modules: the entry string goes out at 19200, 9600 and 4800 bit/s in turn, twice,
// until the module's boot loader answers "?". The count-mode modules take a count byte in
// place of the parameter word and answer at 19200 bit/s whatever rate carried the string.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/wake_bytes.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {
namespace {

struct GsmAttempt {
  std::int32_t Bps;
  std::uint8_t Count;
  std::uint16_t Word;
};

constexpr GsmAttempt kGsmAttempts[] = {
    {19200, 0, 0x9832}, {9600, 3, 0x3066}, {4800, 3, 0x9832}, {19200, 0, 0x9832}, {9600, 12, 0x3066}, {4800, 12, 0x9832},
};

constexpr std::int32_t kAnswerBps = 19200;
// The listening of an attempt ends when less than this is left of its window.
constexpr std::uint32_t kWindowFloorMs = 100;

}  // namespace

void enterGsmModule(Context& ctx, std::string_view entry, bool countMode) {
  if (ctx.RunState.RestartMode) {
    // The module's boot loader starts at power-on: listen without limit (bounded where
    // nobody could stop it).
    SetLinkSpeed(ctx, *ctx.Serial, kAnswerBps, 'N');
    ListenForPrompt(ctx, BoundedWait(ctx, 0), 0);
    return;
  }
  for (const GsmAttempt& a : kGsmAttempts) {
    ctx.Countdown = 0;  // the previous attempt's window is over
    SetLinkSpeed(ctx, *ctx.Serial, a.Bps, 'N');
    ctx.Serial->RSclear(60);
    sendWakeBytes(ctx);
    ctx.RunState.EntryWord = a.Word;
    std::string message{entry};
    std::uint32_t window = 1200;
    if (!countMode) {
      message.push_back(static_cast<char>(a.Word & 0xFFu));
      message.push_back(static_cast<char>(a.Word >> 8));
      SendFrame(ctx, *ctx.Serial, message, 0);
    } else {
      message.push_back(static_cast<char>(a.Count));
      SendFrame(ctx, *ctx.Serial, message, static_cast<std::uint16_t>(a.Count * 20u));
      window = a.Count * 150u + 500u;
      if (a.Count != 0) {
        ctx.Serial->RSclear(60);
        SetLinkSpeed(ctx, *ctx.Serial, kAnswerBps, 'N');
      }
    }
    if (ctx.TimedOut) return;
    if (ListenForPrompt(ctx, window, kWindowFloorMs) || ctx.TimedOut) return;
  }
  // Six attempts without an answer: the ready handshake finds no boot loader.
}

void EnterGsmModule(Context& ctx, const EntryCall& call) {
  enterGsmModule(ctx, device_data::GsmEntryString(call.Family), call.Row.Args.CountMode);
}

}  // namespace quillon
