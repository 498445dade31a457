/*
 * Counts timer ticks since the last command and, once the type's limit is reached, sends "Y"
 * through the KeepAliveLink and drains the answer; a count of zero keeps the keep-alive off.
 */
#include "protocol/keep_alive.h"

#include "devices/link_offers.h"

namespace quillon {

void KeepAliveTick(Context& ctx, KeepAliveLink& link) {
  if (ctx.KeepAliveCounter == 0) return;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const bool slowPanel = IsCrc32Family(type);
  const std::uint16_t limit = slowPanel ? 601 : 46;
  const std::uint16_t restart = slowPanel ? 551 : 1;
  if (ctx.KeepAliveCounter < limit) ++ctx.KeepAliveCounter;
  if (ctx.KeepAliveCounter < limit) return;
  ctx.Countdown = 0;
  link.Send("Y");
  ctx.KeepAliveCounter = restart;
  link.DrainReplies(80);
}

}  // namespace quillon
