// The enciphered handshake: the application answers an enciphered request at 19200 bit/s,
// takes its own answer back as the go-ahead and starts its boot loader, with which the key
// exchange follows.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/wake_bytes.h"
#include "link/event_pump.h"
#include "link/serial_link.h"
#include "protocol/cipher_frames.h"
#include "protocol/link_speed.h"

namespace quillon {
namespace {

constexpr int kTries = 3;
constexpr std::uint32_t kPauseMs = 125;
constexpr std::uint32_t kSyncWaitMs = 6000;
constexpr std::int32_t kBaseRate = 115200;

SyncOptions AtRate(std::int32_t bps, std::uint32_t waitMs) {
  SyncOptions options;
  const auto divisor = static_cast<std::uint16_t>(kBaseRate / (bps <= 0 ? kBaseRate : bps));
  options.FastDivisor = divisor;
  options.SyncDivisor = divisor;
  options.SyncWaitMs = waitMs;
  return options;
}

}  // namespace

void EnterCipherHandshake(Context& ctx, const EntryCall& call) {
  const EntryArgs& args = call.Row.Args;
  // In restart mode the boot loader starts at power-on. A second pass finds the device
  // restarted from its update into its boot loader, as in restart mode; it does not wait for
  // it without limit.
  if (ctx.RunState.RestartMode || ctx.RunState.SecondPass) {
    SyncBootLoader(ctx, AtRate(args.RestartBps, ctx.RunState.SecondPass ? kSyncWaitMs : 0));
    return;
  }
  SetLinkSpeed(ctx, *ctx.Serial, args.Bps, 'N');
  ctx.Serial->RSclear(args.ClearMs);
  sendWakeBytes(ctx);
  const std::string_view request = device_data::CipherHandshakeRequest();
  std::string answer;
  bool answered = false;
  for (int t = 0; t < kTries && !answered; ++t) {
    if (ctx.TimedOut) return;
    sendCipherFrame(ctx, request);
    answer = receiveCipherFrame(ctx);
    answered = answer.size() == request.size() && static_cast<std::uint8_t>(answer[0]) == 0xFF;
  }
  // Without an answer the ready handshake that follows finds no boot loader.
  if (!answered || ctx.TimedOut) return;
  ctx.Pump->Sleep(kPauseMs);
  sendCipherFrame(ctx, answer);
  ctx.Pump->Sleep(kPauseMs);
  SyncBootLoader(ctx, AtRate(args.RestartBps, kSyncWaitMs));
}

}  // namespace quillon
