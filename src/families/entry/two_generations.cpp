// Entry families 135, 140, 271 and 292. Their boot loaders come in two generations: the older
// answers a reset with single "?" characters, the newer with "????????" and takes the key
// exchange. The entry tries three requests in turn, listens for either prompt, and switches
// to the firmware of the generation that answered when the program carries it.
#include <string>

#include "devices/firmware_types.h"
#include "devices/stage_types.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "firmware/loader.h"
#include "link/event_pump.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {
namespace {

constexpr int kTries = 12;
// The firmware of the older generation; the newer ones are NewerGenerationType, tried in the
// order of their firmware family.
constexpr std::uint16_t kOlderGeneration = 135;

enum class Answer { None, SinglePrompt, LongPrompt };

void Speed(Context& ctx, std::int32_t bps) { SetLinkSpeed(ctx, *ctx.Serial, bps, 'N'); }

// One try's request: A at 19200 bit/s, or B or C at 115200 with the answer awaited at 19200.
void SendRequest(Context& ctx, int attempt) {
  const int kind = attempt % 3;
  if (kind == 0) {
    Speed(ctx, 19200);
    ctx.Serial->RSclear(60);
    SendFrame(ctx, *ctx.Serial, device_data::TwoGenerationRequest(0), 50);
    return;
  }
  Speed(ctx, 115200);
  ctx.Serial->RSclear(60);
  SendFrame(ctx, *ctx.Serial, device_data::TwoGenerationRequest(kind), 50);
  ctx.Pump->Sleep(125);
  Speed(ctx, 19200);
  ctx.Serial->RSclear(60);
}

// Listens for the prompts: any byte other than "?" empties what was collected; a "?" arms
// a disarmed countdown with 600 ms, or caps a running one at 600 ms.
Answer Listen(Context& ctx) {
  std::string got;
  for (;;) {
    IspTick(ctx);
    if (ctx.TimedOut) return Answer::None;
    std::uint8_t b = 0;
    if (LinkGetByte(ctx, b)) {
      if (b != '?') {
        got.clear();
        continue;
      }
      if (got.size() < 8) got.push_back('?');
      if (ctx.Countdown == 0 || ctx.Countdown > 600) ctx.Countdown = 600;
      if (got == "????????") return Answer::LongPrompt;
      continue;
    }
    if (ctx.Countdown != 0 && ctx.Countdown < 200) return got == "?" ? Answer::SinglePrompt : Answer::None;
    IspIdle(ctx, kIdleSliceMs);
  }
}

bool Carries(const Context& ctx, std::uint16_t type) { return ctx.PresentTypes.Get(type); }

// The firmware of the generation that answered, when the program carries it. A newer
// generation's prompt loads each newer firmware the program carries in family order, so the
// last of them is the one written.
void SwitchFirmware(Context& ctx, Answer answer) {
  if (answer == Answer::SinglePrompt) {
    if (NewerGenerationType(ctx.FirmwareImage.DeviceType) && Carries(ctx, kOlderGeneration))
      OpenFile(ctx, {}, 0, kOlderGeneration);
    return;
  }
  for (const std::uint16_t candidate : FirmwareFamilyMembers('E')) {
    if (ctx.TerminateRequested) return;
    if (NewerGenerationType(candidate) && ctx.FirmwareImage.DeviceType != candidate && Carries(ctx, candidate))
      OpenFile(ctx, {}, 0, candidate);
  }
}

}  // namespace

void SyncAfterLongPrompt(Context& ctx) {
  SyncOptions sync;
  sync.FastDivisor = 6;
  sync.SyncDivisor = 6;
  sync.KeepSpeed = true;
  sync.SyncWaitMs = 6000;
  sync.PromptSeen = true;
  SyncBootLoader(ctx, sync);
}

void EnterTwoGenerations(Context& ctx, const EntryCall& call) {
  (void)call;
  Answer answer = Answer::None;
  if (ctx.RunState.RestartMode) {
    Speed(ctx, 19200);
    // No limit of its own: a "?" arms it. A run nobody attends is bounded.
    ctx.Countdown = BoundedWait(ctx, 0);
    answer = Listen(ctx);
  } else {
    for (int t = 0; t < kTries && answer == Answer::None && !ctx.TimedOut; ++t) {
      SendRequest(ctx, t);
      ctx.Countdown = 1800 + 400 * static_cast<std::uint32_t>(t / 3);
      answer = Listen(ctx);
    }
  }
  if (ctx.TimedOut) return;
  if (answer == Answer::None) {
    ctx.TimedOut = true;
    return;
  }
  SwitchFirmware(ctx, answer);
  if (ctx.TerminateRequested) return;
  if (answer == Answer::LongPrompt) {
    SyncAfterLongPrompt(ctx);
    if (ctx.TimedOut) return;
  }
  IspDelay(ctx, 60, true);
}

}  // namespace quillon
