// The link scrambler of the stuffed frames.
#include "core/helpers.h"
#include "core/settings.h"
#include "protocol/frame_codec.h"

namespace quillon {

// Each plain byte is mixed with the four seed bytes by XOR and add. The seed then moves on using
// that plain byte, so every byte changes the key for the next one. With ScramblerOn false, the
// byte and the seed are left untouched.
std::uint8_t ScrambleByte(Context& ctx, std::uint8_t b) {
  if (!ctx.ScramblerOn) return b;
  std::uint32_t k = ctx.ScrambleSeed;
  std::uint8_t out = static_cast<std::uint8_t>(b ^ (k & 0xFFu));
  IncByte(out, (k >> 8) & 0xFFu);
  out = static_cast<std::uint8_t>(out ^ ((k >> 16) & 0xFFu));
  IncByte(out, (k >> 24) & 0xFFu);
  k = ~k;
  IncLong(k, settings::kScrambleKeyStep);
  k = (k << 3) | (k >> 29);
  IncLong(k, b);
  ctx.ScrambleSeed = k;
  return out;
}

}  // namespace quillon
