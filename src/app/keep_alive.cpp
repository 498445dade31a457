/*
 * Counts timer ticks and, at 46 (601 for device types 166 to 168), disarms the countdown, sends
 * "Y", drains replies and restarts at 1 (551); 0 means off.
 */
#include "app/keep_alive.h"

namespace quillon {

void KeepAliveTick(Context& ctx, KeepAliveLink& link) {
  if (ctx.KeepAliveCounter == 0) return;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const bool slowPanel = type >= 166 && type <= 168;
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
