// Entry of the devices whose port goes away while they restart (the CRC-32 panels 166..168
// and type 179): the boot loader is found by asking "Y" until three equal answers of its
// length come in a row. Any other answer means the application is running: it is restarted
// into the boot loader (the panels after their guard challenge) and the polling goes on.
#include <string>

#include "core/stage_helpers.h"
#include "devices/link_offers.h"
#include "families/entry/entry_procedures.h"
#include "families/entry/reattach.h"
#include "families/query_module.h"
#include "link/event_pump.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr std::uint32_t kAnswerMs = 500;
constexpr int kEqualAnswers = 3;

// How a family is polled and restarted.
struct Polling {
  bool ViaIspSend;
  std::size_t AnswerLength;
  void (*Restart)(Context& ctx);
};

Polling PollingOf(std::uint16_t family) {
  if (IsCrc32Family(family)) return {false, 9, unlockAndReset};
  return {true, 7, resetWithFixedText};
}

}  // namespace

void EnterReattachPolling(Context& ctx, const EntryCall& call) {
  const Polling polling = PollingOf(call.Family);
  // Only Stop ends the polling of a device that never answers as its boot loader; in an
  // unattended run it ends after kUnattendedWaitLimitMs, restarts included.
  const std::uint32_t limit = BoundedWait(ctx, 0);
  const std::uint32_t started = ctx.Pump->TickCount();
  std::string previous;
  int same = 0;
  for (;;) {
    if (limit != 0 && ctx.Pump->TickCount() - started >= limit) {
      ctx.TimedOut = true;
      return;
    }
    const std::string reply = queryModule(ctx, "Y", polling.ViaIspSend, polling.AnswerLength, kAnswerMs, false);
    if (ctx.TimedOut) return;
    if (reply.size() != polling.AnswerLength) {
      same = 0;
      polling.Restart(ctx);
      if (ctx.TimedOut) return;
      continue;
    }
    if (reply != previous) same = 0;
    previous = reply;
    if (++same >= kEqualAnswers) {
      BoardStatus(ctx, "ok", 4, 0);
      return;
    }
  }
}

}  // namespace quillon
