// Entry of the USB-serial device 310: its boot loader answers the identification. When it
// does not, the application is running: closing the port makes the device restart, its port
// goes away and comes back, and the identification is tried again; after the third failure
// the entry ends.
#include <string>

#include "core/stage_helpers.h"
#include "families/entry/entry_procedures.h"
#include "link/serial_link.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {
namespace {

constexpr int kFailuresToEnd = 3;
// A rate no port accepts: opening at it closes the open port and leaves it closed.
constexpr std::int32_t kNoRate = -2;
constexpr std::uint32_t kCloseSettleMs = 50;
constexpr int kCloses = 3;
// The port's presence is looked at every kPresencePollMs until it was the same kPollsInARow
// times in a row, or kPresencePolls passed.
constexpr std::uint32_t kPresencePollMs = 250;
constexpr int kPollsInARow = 3;
constexpr int kPresencePolls = 15;

// Waits until the port was present (or absent) in kPollsInARow polls in a row, at most
// kPresencePolls polls; false when TimedOut was set.
bool AwaitPresence(Context& ctx, bool present) {
  int inARow = 0;
  for (int polls = 0; polls < kPresencePolls && inARow < kPollsInARow; ++polls) {
    IspDelay(ctx, kPresencePollMs, false);
    if (ctx.TimedOut) return false;
    inARow = ctx.Serial->PortPresent(ctx.SelectedPort) == present ? inARow + 1 : 0;
  }
  return true;
}

}  // namespace

void EnterIdentifyPortCycle(Context& ctx, const EntryCall&) {
  PortMayVanishScope vanish(ctx);
  for (int failures = 0;;) {
    IspTick(ctx);
    if (ctx.TimedOut) return;
    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    if (IspIdentify(ctx, reply, typeWord, extra, 4, 2, 0, false)) {
      BoardStatus(ctx, "ok", 4, 0);
      return;
    }
    if (ctx.TimedOut) return;
    if (++failures >= kFailuresToEnd) {
      ctx.TimedOut = true;
      return;
    }
    SetLinkSpeed(ctx, *ctx.Serial, kNoRate, 'N');
    IspDelay(ctx, kCloseSettleMs, false);
    for (int close = 0; close < kCloses; ++close) ctx.Serial->RSdone();
    IspDelay(ctx, kCloseSettleMs, false);
    if (!AwaitPresence(ctx, false) || !AwaitPresence(ctx, true)) return;
    SetLinkSpeed(ctx, *ctx.Serial, 115200, 'N');
  }
}

}  // namespace quillon
