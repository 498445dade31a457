// The common boot-loader path: the wake-up material some types need, then the
// synchronisation with the boot loader (the key exchange, the pattern, or the challenge
// answer of the "ISP" boot loaders).
#include "core/helpers.h"
#include "devices/frame_families.h"
#include "devices/shared_device_data.h"
#include "devices/stage_types.h"
#include "families/entry/wake_bytes.h"
#include "link/event_pump.h"
#include "devices/link_offers.h"
#include "protocol/link_speed.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/challenge_reader.h"
#include "protocol/tokens.h"
#include "families/entry/entry_procedures.h"
#include "core/stage_helpers.h"

namespace quillon {
namespace {

void Speed(Context& ctx, std::int32_t bps) { SetLinkSpeed(ctx, *ctx.Serial, bps, 'N'); }
void Send(Context& ctx, std::string_view bytes, std::uint16_t split = 0) { SendFrame(ctx, *ctx.Serial, bytes, split); }
void Clear(Context& ctx, std::uint16_t ms) { ctx.Serial->RSclear(ms); }

// Sends a message with the device's framing suspended.
void SendUnframed(Context& ctx, std::string_view bytes) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  ctx.FirmwareImage.DeviceType = 0;
  Send(ctx, bytes);
  ctx.FirmwareImage.DeviceType = type;
}

SyncOptions Sync(std::uint16_t divisor, bool keepSpeed, std::uint32_t waitMs) {
  SyncOptions options;
  options.FastDivisor = divisor;
  options.SyncDivisor = divisor;
  options.KeepSpeed = keepSpeed;
  options.SyncWaitMs = waitMs;
  return options;
}

// The "ISP" boot loaders send "ISP", an 8-byte challenge and CR, and take the same twelve
// bytes back with "isp" and the challenge transformed.
void AnswerChallenge(Context& ctx) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const bool byteFrames = ByteFrameEntryType(type);
  Speed(ctx, 115200);
  Clear(ctx, 100);
  ctx.Countdown = byteFrames ? 25000 : 0;
  ChallengeCollector collector;
  for (;;) {
    std::uint8_t b = 0;
    if (!AwaitByte(ctx, b)) return;
    if (collector.Take(b)) break;
  }
  const std::string answer = ChallengeAnswerText(collector.Challenge());
  ctx.Pump->Sleep(125);
  if (byteFrames) {
    for (std::size_t i = 0; i < answer.size(); ++i) {
      if (i != 0) ctx.Pump->Sleep(60);
      std::string frame{device_data::ByteFrameHead()};
      const auto b = static_cast<std::uint8_t>(answer[i]);
      frame.push_back(static_cast<char>(b));
      frame.push_back(static_cast<char>(ByteFrameCheck(b)));
      Send(ctx, frame);
    }
  } else {
    Send(ctx, answer);
  }
  SyncBootLoader(ctx, Sync(1, true, 1200));
}

}  // namespace

void EnterCommonPath(Context& ctx, std::uint16_t family, std::uint8_t entryRetries) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const bool restart = ctx.RunState.RestartMode;
  const bool direct199 = family == kDirect199Framing;

  // 1. Wake requests of types 94, 95 and 129 (also in restart mode).
  if (IsFamilyH(type)) {
    Speed(ctx, 115200);
    SendUnframed(ctx, device_data::FamilyHWakeRequest(type));
    ctx.Pump->Sleep(125);
  }
  if (!restart) {
    // 2. A burst of 0xFF, then a request.
    if (BurstWakeType(type)) {
      Speed(ctx, type == 79 ? 115200 : 9600);
      for (int n = 1; n <= 256; ++n) {
        Send(ctx, "\xFF");
        if (n >= 242 && n <= 254) Clear(ctx, 50);
        if (n >= 255) Clear(ctx, 200);
      }
      Send(ctx, device_data::BurstGroupRequest(), 50);
      Clear(ctx, 2);
      Clear(ctx, 2);
    }
    // 3. Two 0xFF, then a request.
    if (PairWakeType(type)) {
      if (type == 91) Speed(ctx, 9600);
      for (int n = 0; n < 2; ++n) {
        Send(ctx, "\xFF");
        Clear(ctx, 60);
      }
      Send(ctx, device_data::PairGroupRequest(), 200);
      Clear(ctx, 60);
    }
    // 4. The text request at 1200 bit/s.
    if (TextRequestType(type)) {
      Speed(ctx, 1200);
      for (int n = 0; n < 2; ++n) {
        Send(ctx, "\xFF");
        Clear(ctx, 60);
      }
      Send(ctx, device_data::StartTextRequest(type), 200);
      Clear(ctx, 60);
    }
    // 5. The entry string of the type.
    if (direct199 || EntryStringType(type)) {
      if (direct199 && entryRetries == 3) {
        Speed(ctx, 115200);
        Clear(ctx, 520);
        Send(ctx, device_data::Direct199LastRequest());
      } else {
        Speed(ctx, direct199 && entryRetries == 0 ? 19200 : direct199 && entryRetries == 1 ? 9600 : 4800);
        sendWakeBytes(ctx);
        Send(ctx, device_data::CommonPathEntryString(family), 200);
        Clear(ctx, 40);
      }
    }
  }
  if (ctx.TimedOut) return;

  // 6. Synchronisation with the boot loader. A jig, and a program nobody can see, do not wait
  // without limit for a power cycle that nobody makes.
  const bool bounded = ctx.FullAuto || ctx.OperatorAbsent;
  const bool limited = !restart || bounded;
  if (Sync24Type(type) && !direct199) {
    SyncBootLoader(ctx, Sync(24, false, bounded ? 6000 : 0));
  } else if (PatternSyncType(type) && !direct199) {
    SyncBootLoaderPattern(ctx, 24, 24, false, false, bounded ? 6000 : 0, false);
  } else if (type == 101 && !direct199) {
    SyncBootLoader(ctx, Sync(12, false, bounded ? 6000 : 0));
  } else if (Sync12At9600Type(type) && !direct199) {
    Speed(ctx, 9600);
    SyncBootLoader(ctx, Sync(12, true, 0));
  } else if (PairWakeType(type) && !direct199) {
    const std::uint16_t d = type == 91 ? 12 : 1;
    SyncBootLoader(ctx, limited ? Sync(d, true, 6000) : Sync(d, false, 0));
  } else if (direct199 || restart ||
             PromptSyncType(type)) {
    const bool slow = direct199 || SlowSyncType(type);
    const std::uint16_t d = slow ? 24 : 1;
    if (!limited) {
      SyncBootLoader(ctx, Sync(d, false, 0));
    } else if (!direct199 && TimedSyncType(type)) {
      SyncBootLoader(ctx, Sync(d, true, 6000));
    } else if (direct199) {
      SyncBootLoader(ctx, Sync(d, false, 1500));
    } else {
      SyncBootLoader(ctx, Sync(d, false, 6000));
    }
  } else {
    AnswerChallenge(ctx);
  }
}

}  // namespace quillon
