/*
 * Hands the run's chosen port straight to the link's RSinitbps.
 */
#include "protocol/link_speed.h"

namespace quillon {

bool SetLinkSpeed(Context& ctx, SerialLink& link, std::int32_t bps, char parity) {
  return link.RSinitbps(ctx.SelectedPort, bps, parity);
}

}  // namespace quillon
