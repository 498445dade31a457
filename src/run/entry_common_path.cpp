// The common boot-loader path: the wake-up material some types need, then the
// synchronisation with the boot loader (the key exchange, the pattern, or the challenge
// answer of the "ISP" boot loaders).
#include "app/helpers.h"
#include "app/shared_device_data.h"
#include "families/wake_bytes.h"
#include "link/event_pump.h"
#include "link/link_options.h"
#include "link/link_speed.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/tokens.h"
#include "run/entry.h"
#include "run/stages.h"

namespace quillon {
namespace {

void Speed(Context& ctx, std::int32_t bps) { SetLinkSpeed(ctx, *ctx.Serial, bps, 'N'); }
void Send(Context& ctx, std::string_view bytes, std::uint16_t split = 0) { SendFrame(ctx, *ctx.Serial, bytes, split); }
void Clear(Context& ctx, std::uint16_t ms) { ctx.Serial->RSclear(ms); }

// Sends a message with the device's framing suspended.
void SendUnframed(Context& ctx, std::string_view bytes) {
  // The type is saved and put back around the send, so SendFrame sees type 0 for this one message
  // only, and anything that reads DeviceType afterwards gets the real type again.
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  ctx.FirmwareImage.DeviceType = 0;
  Send(ctx, bytes);
  ctx.FirmwareImage.DeviceType = type;
}

// The fast and sync divisors always get the same value here; KeepSpeed and the wait in ms come
// straight from the caller.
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
  const bool byteFrames = type == 95 || type == 129;
  Speed(ctx, 115200);
  Clear(ctx, 100);
  // Only types 95 and 129 wait for the challenge with a countdown of 25000; the others start it at
  // 0.
  ctx.Countdown = byteFrames ? 25000 : 0;
  std::string got;
  for (;;) {
    IspTick(ctx);
    if (ctx.TimedOut) return;
    std::uint8_t b = 0;
    if (!LinkGetByte(ctx, b)) {
      IspIdle(ctx, kIdleSliceMs);
      continue;
    }
    got.push_back(static_cast<char>(b));
    while (got.size() >= 3 && got.compare(0, 3, "ISP") != 0) got.erase(0, 1);
    // A 12-byte buffer holds "ISP", eight challenge bytes and, if well formed, CR at index 11; any
    // other last byte discards the whole buffer and the search starts over.
    if (got.size() == 12) {
      if (got[11] == '\r') break;
      got.clear();
    }
  }
  std::uint8_t challenge[8];
  for (std::size_t i = 0; i < 8; ++i) challenge[i] = static_cast<std::uint8_t>(got[3 + i]);
  // ChallengeAnswer rewrites the eight bytes of the array, so afterwards challenge holds the
  // answer.
  ChallengeAnswer(challenge);
  std::string answer = "isp";
  for (const std::uint8_t c : challenge) answer.push_back(static_cast<char>(c));
  answer.push_back('\r');
  ctx.Pump->Sleep(125);
  // Types 95 and 129 get each of the twelve answer bytes in a frame of its own: the byte-frame
  // head, the byte and its check byte, with 60 ms between frames.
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
  // After the answer, synchronisation uses divisor 1 with KeepSpeed set at the 115200 bit/s chosen
  // above, and a 1200 ms wait.
  SyncBootLoader(ctx, Sync(1, true, 1200));
}

}  // namespace

void EnterCommonPath(Context& ctx, std::uint16_t family, std::uint8_t entryRetries) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const bool restart = ctx.RunState.RestartMode;
  const bool direct199 = family == kDirect199Framing;

  // 1. Wake requests of types 94, 95 and 129 (also in restart mode).
  if (type == 94 || type == 95 || type == 129) {
    Speed(ctx, 115200);
    SendUnframed(ctx, type == 94 ? device_data::Type94Request() : device_data::Type95Request());
    ctx.Pump->Sleep(125);
  }
  // In restart mode only the wake requests above run; steps 2 to 5 are skipped and synchronisation
  // follows at once.
  if (!restart) {
    // 2. A burst of 0xFF, then a request.
    if (TypeIn(type, {{76, 79}, {111, 111}, {119, 122}, {124, 125}, {136, 136}, {150, 150}, {239, 239}})) {
      Speed(ctx, type == 79 ? 115200 : 9600);
      // Sends 256 single 0xFF bytes; sends 242 to 254 are each followed by a 50 ms clear, and
      // sends 255 and 256 by a 200 ms clear.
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
    if (TypeIn(type, {{91, 91}, {94, 94}, {113, 113}, {128, 128}, {133, 133}})) {
      // Only type 91 sets a speed here; type 94 stays at the 115200 bit/s set in step 1, and the
      // other types of this group keep whatever speed the link already has.
      if (type == 91) Speed(ctx, 9600);
      for (int n = 0; n < 2; ++n) {
        Send(ctx, "\xFF");
        Clear(ctx, 60);
      }
      Send(ctx, device_data::PairGroupRequest(), 200);
      Clear(ctx, 60);
    }
    // 4. The text request at 1200 bit/s.
    if (type == 67 || type == 89) {
      Speed(ctx, 1200);
      for (int n = 0; n < 2; ++n) {
        Send(ctx, "\xFF");
        Clear(ctx, 60);
      }
      Send(ctx, type == 67 ? "Start ISP mode" : "Start-ISP-mode", 200);
      Clear(ctx, 60);
    }
    // 5. The entry string of the type.
    if (direct199 || TypeIn(type, {{90, 90}, {93, 93}, {112, 112}, {126, 126}, {132, 132}, {143, 143}, {149, 149}})) {
      if (direct199 && entryRetries == 3) {
        Speed(ctx, 115200);
        Clear(ctx, 520);
        Send(ctx, device_data::Direct199LastRequest());
      } else {
        // With the direct-199 framing the speed falls with each retry: 0 gives 19200, 1 gives
        // 9600, and 2 or above 3 give 4800, while retry 3 takes the branch above. Every other type
        // always uses 4800.
        Speed(ctx, direct199 && entryRetries == 0 ? 19200 : direct199 && entryRetries == 1 ? 9600 : 4800);
        sendWakeBytes(ctx);
        Send(ctx, device_data::CommonPathEntryString(family), 200);
        Clear(ctx, 40);
      }
    }
  }
  // A time-out during the wake material ends the entry before any synchronisation.
  if (ctx.TimedOut) return;

  // 6. Synchronisation with the boot loader. A jig, and a program nobody can see, do not wait
  // without limit for a power cycle that nobody makes.
  const bool bounded = ctx.FullAuto || ctx.OperatorAbsent;
  // limited is false only in restart mode when neither FullAuto nor OperatorAbsent is set; the
  // branches below then use their unbounded form.
  const bool limited = !restart || bounded;
  if (TypeIn(type, {{81, 82}, {97, 97}}) && !direct199) {
    SyncBootLoader(ctx, Sync(24, false, bounded ? 6000 : 0));
  } else if (type == 109 && !direct199) {
    SyncBootLoaderPattern(ctx, 24, 24, false, false, bounded ? 6000 : 0, false);
  } else if (type == 101 && !direct199) {
    SyncBootLoader(ctx, Sync(12, false, bounded ? 6000 : 0));
  } else if ((type == 114 || type == 115) && !direct199) {
    Speed(ctx, 9600);
    SyncBootLoader(ctx, Sync(12, true, 0));
  } else if (TypeIn(type, {{91, 91}, {94, 94}, {113, 113}, {128, 128}, {133, 133}}) && !direct199) {
    const std::uint16_t d = type == 91 ? 12 : 1;
    SyncBootLoader(ctx, limited ? Sync(d, true, 6000) : Sync(d, false, 0));
  } else if (direct199 || restart ||
             TypeIn(type, {{28, 28},   {38, 38},   {67, 67},   {76, 80},   {88, 90},   {93, 93},
                           {111, 112}, {119, 122}, {124, 126}, {132, 132}, {136, 136}, {143, 143},
                           {149, 150}, {176, 176}, {239, 239}})) {
    // Types 118, 134, 151 and 230 are in the slow list but not in the condition above, so they get
    // divisor 24 only in restart mode or with the direct-199 framing.
    const bool slow = direct199 || TypeIn(type, {{28, 28},   {38, 38},   {90, 90},   {93, 93},   {112, 112},
                                                 {118, 118}, {126, 126}, {132, 132}, {134, 134}, {143, 143},
                                                 {149, 149}, {151, 151}, {176, 176}, {230, 230}});
    const std::uint16_t d = slow ? 24 : 1;
    if (!limited) {
      SyncBootLoader(ctx, Sync(d, false, 0));
    } else if (!direct199 && (type == 93 || type == 132)) {
      SyncBootLoader(ctx, Sync(d, true, 6000));
    } else if (direct199) {
      // The direct-199 framing gets the shortest wait, 1500 ms, against 6000 ms for the other
      // limited types.
      SyncBootLoader(ctx, Sync(d, false, 1500));
    } else {
      SyncBootLoader(ctx, Sync(d, false, 6000));
    }
  } else {
    // Any type that none of the lists matches, outside restart mode and the direct-199 framing, is
    // handled as an "ISP" boot loader.
    AnswerChallenge(ctx);
  }
}

}  // namespace quillon
