// Entry by identification polling: the boot loaders of these families start at power-on and
// are found by asking "Y" until three equal answers in a row come back.
#include "families/query_module.h"
#include "protocol/link_speed.h"
#include "families/entry/entry_procedures.h"
#include "core/stage_helpers.h"

namespace quillon {
namespace {

constexpr std::size_t kAnswerLength = 11;
constexpr std::uint32_t kAnswerMs = 400;
// Requests of the wait for a device that finishes its own update.
constexpr std::int32_t kSecondPassRequests = 150;

}  // namespace

void PollIdentification(Context& ctx) {
  const bool secondPass = ctx.RunState.SecondPass;
  BoardLine(ctx, secondPass ? "Waiting for end of programming" : "Power off and next power on the device");
  SetLinkSpeed(ctx, *ctx.Serial, 115200, 'N');
  std::string previous;
  int same = 0;
  for (std::int32_t requests = 0;; ++requests) {
    if (secondPass) {
      if (requests >= kSecondPassRequests) {
        ctx.TimedOut = true;
        return;
      }
      BoardProgress(ctx, requests, kSecondPassRequests);
    }
    const std::string reply = queryModule(ctx, "Y", false, kAnswerLength, kAnswerMs, false);
    if (ctx.TimedOut) return;
    if (reply.size() == kAnswerLength) {
      if (reply != previous) same = 0;
      previous = reply;
      ++same;
    } else {
      same = 0;
    }
    if (same >= 3) {
      BoardStatus(ctx, "ok", 4, 0);
      return;
    }
  }
}

}  // namespace quillon
