/*
 * Writes eight 0xFF bytes through SendFrame on the serial link, passing the 200 ms split value.
 */
#include "families/entry/wake_bytes.h"

#include <string>

#include "protocol/frame_codec.h"

namespace quillon {

void sendWakeBytes(Context& ctx) {
  constexpr std::uint16_t kSplitMs = 200;
  SendFrame(ctx, *ctx.Serial, std::string(8, '\xFF'), kSplitMs);
}

}  // namespace quillon
