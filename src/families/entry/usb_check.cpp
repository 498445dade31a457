// Entry of the network devices 39, 100 and 308 on USB: every 3 s the check request, then the
// identification of the framed boot loader. A device that does not answer three times is
// left as it is: the run restarts it without writing anything.
#include <string>

#include "core/stage_helpers.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "link/event_pump.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr int kTries = 3;
constexpr std::uint32_t kTryEveryMs = 3000;
constexpr std::uint32_t kCheckSettleMs = 125;
// The countdown each loop turn starts with; a try never lasts that long.
constexpr std::uint32_t kTurnMs = 32000;

}  // namespace

void EnterUsbCheck(Context& ctx, const EntryCall& call) {
  int tries = 0;
  std::uint32_t lastTry = 0;
  for (;;) {
    ctx.Countdown = kTurnMs;
    IspTick(ctx);
    if (ctx.TimedOut) return;
    const std::uint32_t now = ctx.Pump->TickCount();
    if (tries > 0 && now - lastTry < kTryEveryMs) {
      IspIdle(ctx, kTryEveryMs - (now - lastTry), false);
      continue;
    }
    lastTry = now;
    ++tries;
    ctx.HidFramed = false;
    IspSend(ctx, device_data::UsbCheckRequest(), 0);
    ctx.HidFramed = true;
    IspDelay(ctx, kCheckSettleMs, true);
    if (ctx.TimedOut) return;
    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    if (IspIdentify(ctx, reply, typeWord, extra, 2, 1, 0, false)) {
      BoardStatus(ctx, "ok", 4, 0);
      return;
    }
    if (ctx.TimedOut) return;
    if (tries >= kTries) {
      BoardStatus(ctx, "not found", 4, 0);
      ctx.HidFramed = false;
      call.RestartWithoutWriting = true;
      return;
    }
  }
}

}  // namespace quillon
