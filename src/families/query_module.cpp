/*
 * Sends one request to a module and gathers the reply byte by byte from the link, driving IspTick
 * between reads and idling through IspIdle when nothing arrived. The shared ctx.Countdown sets how
 * long each collection lasts, and ctx.TimedOut ends everything with an empty result. With repeat,
 * the send-and-collect cycle loops until a reply of full length comes.
 */
#include "families/query_module.h"

#include <algorithm>

#include "devices/link_offers.h"
#include "link/event_pump.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {

std::string queryModule(Context& ctx, std::string_view request, bool viaIspSend, std::size_t expectedLength,
                        std::uint32_t timeoutMs, bool repeat) {
  if (ctx.TimedOut) return {};
  std::string message;
  if (!viaIspSend && ctx.ExpectFfEcho && IsCrc32Family(ctx.FirmwareImage.DeviceType)) message.push_back('\xFF');
  message.append(request);
  // Countdown is loaded with timeoutMs plus 200 because collection stops once it falls below 200;
  // the sum is clamped so that a timeoutMs near 0xFFFFFFFF does not wrap.
  const auto countdown =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{timeoutMs} + 200, 0xFFFFFFFFu));
  // Repeated requests go on until the answer is complete; in a program nobody can stop by
  // hand a module that never completes one ends them after kUnattendedWaitLimitMs.
  const std::uint32_t limit = repeat ? BoundedWait(ctx, 0) : 0;
  const std::uint32_t started = ctx.Pump->TickCount();
  for (;;) {
    if (viaIspSend) {
      IspSend(ctx, message, 0);
    } else {
      SendFrame(ctx, *ctx.Serial, message, 0);
    }
    std::string reply;
    ctx.Countdown = countdown;
    for (;;) {
      IspTick(ctx);
      bool got = false;
      std::uint8_t b = 0;
      // Reading stops at expectedLength, so any surplus bytes are left unread on the link.
      while (reply.size() < expectedLength && LinkGetByte(ctx, b)) {
        got = true;
        reply.push_back(static_cast<char>(b));
      }
      if (reply.size() == expectedLength || ctx.TimedOut || ctx.Countdown < 200) break;
      if (!got) IspIdle(ctx, ListeningLeft(ctx));
    }
    if (ctx.TimedOut) return {};
    if (!repeat || reply.size() == expectedLength) return reply;
    if (limit != 0 && ctx.Pump->TickCount() - started >= limit) {
      ctx.TimedOut = true;
      return {};
    }
  }
}

}  // namespace quillon
