// The cards on the 4800 bit/s even-parity bus, addresses 0..15: a request is the address byte
// and a three-letter token, the card at that address answers its address byte and the reply
// token, then starts its boot loader. With the search address 255 every address is asked in
// turn (each first with the alternate token when the type has one); a fixed address is asked
// until its card answers. Every request follows a listening window in which the bus was quiet.
#include <algorithm>
#include <string>

#include "core/stage_helpers.h"
#include "families/entry/entry_procedures.h"
#include "link/event_pump.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"

namespace quillon {
namespace {

constexpr std::int32_t kBaseRate = 115200;
constexpr std::uint8_t kSearch = 255;
constexpr std::uint8_t kCards = 16;
// A started answer is over after this much quiet; an unanswered window after the longer one.
constexpr std::uint16_t kAnswerQuietMs = 150;
constexpr std::uint16_t kWindowMs = 600;

std::string Addressed(std::uint8_t addr, std::string_view token) {
  std::string text(1, static_cast<char>(addr));
  text += token;
  return text;
}

// Listens to the bus until the card's answer (either of the two) is complete, an answer has
// gone quiet, or the window passes in silence. Bytes above the highest address cannot start
// an answer and are dropped. Empty with TimedOut set on Stop.
std::string ListenToBus(Context& ctx, const std::string& answer, const std::string& altAnswer) {
  std::string buffer;
  std::uint16_t last = static_cast<std::uint16_t>(ctx.Pump->TickCount());
  for (;;) {
    IspTick(ctx);
    if (ctx.TimedOut) return {};
    std::uint8_t b = 0;
    const bool got = LinkGetByte(ctx, b);
    const auto now = static_cast<std::uint16_t>(ctx.Pump->TickCount());
    if (got) {
      buffer.push_back(static_cast<char>(b));
      last = now;
    }
    while (!buffer.empty() && static_cast<std::uint8_t>(buffer.front()) >= kCards) buffer.erase(0, 1);
    const auto elapsed = static_cast<std::uint16_t>(now - last);
    if (buffer == answer || (!altAnswer.empty() && buffer == altAnswer)) return buffer;
    const std::uint16_t limit = buffer.empty() ? kWindowMs : kAnswerQuietMs;
    if (elapsed > limit) return buffer;
    // A babbling bus cannot grow the buffer without bound: only its tail can still match.
    if (buffer.size() > 255) buffer.erase(0, buffer.size() - answer.size());
    if (!got) IspIdle(ctx, std::min<std::uint32_t>(limit - elapsed + 1u, kIdleSliceMs));
  }
}

}  // namespace

void enterAddressedCard(Context& ctx, const CardTokens& tokens, std::uint16_t divisor, std::uint16_t restartDivisor) {
  const bool restart = ctx.RunState.RestartMode;
  const bool alternate = !tokens.AltRequest.empty();
  // The search is bounded only where nobody could stop a fixed address asked for ever.
  ctx.Countdown = BoundedWait(ctx, 0);
  if (!restart) {
    SetLinkSpeed(ctx, *ctx.Serial, 4800, 'E');
    ctx.Serial->RSclear(100);
    const bool search = ctx.BusAddress == kSearch;
    auto addr = static_cast<std::uint8_t>(ctx.BusAddress & 0xFFu);
    bool advance = true;
    bool sent = false;
    bool nextMain = false;
    bool mayMove = false;
    bool found = false;
    while (!ctx.TimedOut) {
      if (advance && search && (!alternate || addr == kSearch || mayMove)) addr = static_cast<std::uint8_t>(addr + 1);
      if (addr >= kCards) break;
      if (search) BoardStatus(ctx, "#" + std::to_string(addr), 4, 0);
      const std::string answer = Addressed(addr, tokens.Reply);
      const std::string altAnswer = alternate ? Addressed(addr, tokens.AltReply) : std::string{};
      const std::string heard = ListenToBus(ctx, answer, altAnswer);
      if (ctx.TimedOut) return;
      advance = false;
      if (!heard.empty() && (heard == answer || heard == altAnswer)) {
        found = true;
        break;
      }
      if (!heard.empty()) {
        // Something that is not the answer: the card is told to say it again.
        SendFrame(ctx, *ctx.Serial, std::string{heard.front(), '!'}, 0);
      } else if (sent) {
        advance = true;
        sent = false;
      } else {
        SendFrame(ctx, *ctx.Serial, Addressed(addr, alternate && !nextMain ? tokens.AltRequest : tokens.Request), 0);
        mayMove = nextMain;
        nextMain = !nextMain;
        sent = true;
      }
    }
    if (ctx.TimedOut) return;
    if (!found) {
      ctx.Countdown = 1200;
      return;
    }
    ctx.BusAddress = addr;
  }
  SetLinkSpeed(ctx, *ctx.Serial, kBaseRate / std::max<std::uint16_t>(restart ? restartDivisor : divisor, 1), 'N');
  WaitForPrompt(ctx, restart ? 0 : 1200);
  // A card found without a prompt is left to the ready handshake; Stop still ends the run.
  if (!ctx.StopRequested) ctx.TimedOut = false;
}

void EnterAddressedCard(Context& ctx, const EntryCall& call) {
  const EntryArgs& a = call.Row.Args;
  enterAddressedCard(ctx, CardTokens{a.Request, a.Reply, a.AltRequest, a.AltReply}, a.Divisor, a.RestartDivisor);
}

}  // namespace quillon
