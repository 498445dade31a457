// Entry of the network modules on USB (131, 144, 154, 191). Phase 1 finds the module's boot
// loader: it answers "ISP" to an empty request; a module that runs its application is asked
// to start the boot loader and comes back as another USB device. Phase 2 identifies the
// framed boot loader, and between failed identifications asks it for its ISP mode the way
// the serial boot loaders are asked.
#include <string>

#include "core/stage_helpers.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr int kFindTries = 4;
constexpr int kIdentifyTries = 16;
constexpr std::int32_t kProgressSteps = 20;
constexpr std::uint32_t kStartMs = 500;
constexpr std::uint32_t kAnswerMs = 600;
constexpr std::uint32_t kReturnMs = 12200;
constexpr std::uint32_t kBootSettleMs = 1300;
constexpr std::size_t kAnswerMax = 1024;
constexpr std::string_view kBootLoaderAnswer = "ISP";
constexpr std::string_view kStartText = "Start ISP mode\r\n";

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Phase 1: true when the boot loader answered; false with TimedOut set otherwise.
bool FindBootLoader(Context& ctx) {
  for (int attempt = 1;; ++attempt) {
    if (attempt > kFindTries) {
      ctx.TimedOut = true;
      return false;
    }
    BoardProgress(ctx, attempt, kProgressSteps);
    IspSend(ctx, "", 0);
    if (EndsWith(IspReadReply(ctx, kAnswerMax, kAnswerMs, kBootLoaderAnswer), kBootLoaderAnswer)) return true;
    if (ctx.TimedOut) return false;
    IspSend(ctx, device_data::NetworkModuleRequest(), 0);
    const std::string answer = IspReadReply(ctx, kAnswerMax, kAnswerMs, kIspReadyAnswer);
    if (ctx.TimedOut) return false;
    // The module restarts into its boot loader and enumerates again.
    if (EndsWith(answer, kIspReadyAnswer) && !AwaitUsbReturn(ctx, 0, kReturnMs)) return false;
  }
}

// The waits of an identification try: longer from the third try of every four on, and
// longer again from the ninth try.
void TryWaits(int attempt, std::uint32_t& promptMs, std::uint32_t& readyMs) {
  const bool shortPair = (attempt - 1) % 4 <= 1;
  promptMs = shortPair ? 2400 : 5400;
  readyMs = shortPair ? 4200 : 7200;
  if (attempt >= 9) {
    promptMs += 2000;
    readyMs += 2000;
  }
}

}  // namespace

void EnterNetworkModule(Context& ctx, const EntryCall&) {
  IspDelay(ctx, kStartMs, false);
  if (ctx.TimedOut || !FindBootLoader(ctx)) return;
  IspDelay(ctx, kBootSettleMs, false);
  if (ctx.TimedOut) return;
  for (int attempt = 1;; ++attempt) {
    if (attempt > kIdentifyTries) {
      ctx.TimedOut = true;
      return;
    }
    BoardProgress(ctx, kFindTries + attempt, kProgressSteps);
    ctx.HidFramed = true;
    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    if (IspIdentify(ctx, reply, typeWord, extra, 0, 0, 0, false)) {
      BoardStatus(ctx, "ok", 4, 0);
      return;
    }
    if (ctx.TimedOut) return;
    ctx.HidFramed = false;
    std::uint32_t promptMs = 0;
    std::uint32_t readyMs = 0;
    TryWaits(attempt, promptMs, readyMs);
    IspSend(ctx, "\xFF\xFF" + std::string(device_data::BootRequest()), 0);
    IspReadReply(ctx, kAnswerMax, promptMs, "?");
    if (ctx.TimedOut) return;
    IspSend(ctx, kStartText, 0);
    IspReadReply(ctx, kAnswerMax, readyMs, kIspReadyAnswer);
    if (ctx.TimedOut) return;
  }
}

}  // namespace quillon
