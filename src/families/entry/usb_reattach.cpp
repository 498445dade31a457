// Entry of the USB devices that restart into their boot loader as another USB device (41,
// 105, 141, 142, 165, 261, 262, 307): the identification answers when the boot loader runs
// already; otherwise the application is asked to restart, the device leaves the bus, and the
// device list selects it again when it comes back under its caption.
#include <string>

#include "core/stage_helpers.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr int kTries = 3;
// How long the application's answer to the restart request is listened for.
constexpr std::uint32_t kAnswerMs = 600;
// The device leaves, enumerates again and starts its boot loader within this time.
constexpr std::uint32_t kSettleMs = 500;
constexpr std::uint32_t kReturnMs = 14700;
// No reply is longer than what the reply bytes can hold.
constexpr std::size_t kAnswerMax = 1024;

}  // namespace

bool AwaitUsbReturn(Context& ctx, std::uint32_t settleMs, std::uint32_t waitMs) {
  // The leaving device is no longer the run's; the arrival handler selects it again when it
  // comes back under the same caption.
  ctx.HidDevice = nullptr;
  ctx.HidReattach = true;
  if (settleMs != 0) IspDelay(ctx, settleMs, false);
  ctx.Countdown = waitMs;
  while (ctx.HidDevice == nullptr && !ctx.TimedOut && ctx.Countdown >= 200) {
    IspTick(ctx);
    if (ctx.HidDevice == nullptr && !ctx.TimedOut) IspIdle(ctx, ListeningLeft(ctx), false);
  }
  ctx.HidReattach = false;
  if (ctx.HidDevice == nullptr) {
    ctx.TimedOut = true;
    return false;
  }
  return true;
}

void EnterUsbReattach(Context& ctx, const EntryCall& call) {
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kTries) {
      ctx.TimedOut = true;
      return;
    }
    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    if (IspIdentify(ctx, reply, typeWord, extra, 16, 3, 0, false)) {
      BoardStatus(ctx, "ok", 4, 0);
      return;
    }
    if (ctx.TimedOut) return;
    // The application runs: it restarts into the boot loader on its request.
    IspSend(ctx, device_data::UsbRestartRequest(call.Family), 0);
    IspReadReply(ctx, kAnswerMax, kAnswerMs, kIspReadyAnswer);
    if (ctx.HidDevice == nullptr) {
      // The device left the bus while its answer was awaited: it restarts, as it was asked to.
      // The removal handler took that for a pulled cable and stopped the run; the wait for its
      // return below decides instead (a Stop pressed meanwhile is taken back with it).
      ctx.TimedOut = false;
      ctx.StopRequested = false;
    }
    if (ctx.TimedOut) return;
    if (!AwaitUsbReturn(ctx, kSettleMs, kReturnMs)) return;
    IspDelay(ctx, kSettleMs, false);
    if (ctx.TimedOut) return;
  }
}

}  // namespace quillon
