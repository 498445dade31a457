// Entry families that send a request of their own and leave finding the boot loader to the
// ready handshake that follows: 116 (a 16-byte request) and 117 (nothing), 50 and 62 (a
// 4-byte request, then thirty single 0xFF bytes), and the USB-serial devices 43, 87, 96, 98
// and 130 (a 13-byte request, after which their port goes away and comes back). Nothing is
// sent in restart mode.
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {
namespace {

// Sets the entry's rate and clears input; false in restart mode, where nothing is sent.
bool Prepare(Context& ctx, const EntryArgs& args) {
  SetLinkSpeed(ctx, *ctx.Serial, args.Bps, 'N');
  if (ctx.RunState.RestartMode) return false;
  ctx.Serial->RSclear(args.ClearMs);
  return !ctx.TimedOut;
}

}  // namespace

void EnterPlainRequest(Context& ctx, const EntryCall& call) {
  const std::string_view request = device_data::PlainRequest(call.Family);
  if (request.empty()) {
    SetLinkSpeed(ctx, *ctx.Serial, call.Row.Args.Bps, 'N');
    return;
  }
  if (!Prepare(ctx, call.Row.Args)) return;
  SendFrame(ctx, *ctx.Serial, request, 0);
}

void EnterFfBurst(Context& ctx, const EntryCall& call) {
  if (!Prepare(ctx, call.Row.Args)) return;
  SendFrame(ctx, *ctx.Serial, device_data::FfBurstRequest(call.Family), 0);
  for (int n = 0; n < 30 && !ctx.TimedOut; ++n) {
    ctx.Serial->RSclear(50);
    SendFrame(ctx, *ctx.Serial, "\xFF", 0);
  }
  ctx.Countdown = 1200;
}

void EnterUsbSerialRequest(Context& ctx, const EntryCall& call) {
  if (!Prepare(ctx, call.Row.Args)) return;
  SendFrame(ctx, *ctx.Serial, device_data::UsbSerialRequest(call.Family), 0);
}

}  // namespace quillon
