// A command answered by "+": its time-out, the attempts, and the operator's retry question.
#include <algorithm>
#include <initializer_list>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "devices/link_offers.h"
#include "devices/stage_types.h"
#include "link/serial_link.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

// Container lengths of the image groups whose long commands (erase, large writes) take longer.
constexpr std::int32_t kLongClassA[] = {0x63C8,   0x73C4,   0xD6C4,   0xE744,   0xF7C4,   0x1CE44,  0x1D684,
                                        0x1E004,  0x3DE44,  0x185CC8, 0x3FF44,  0x3FFC8,  0x143E44, 0x7FE44,
                                        0x81F44,  0xE80C4,  0x100CC4, 0x100C44, 0x103E44, 0x104EC4};
// Long commands of this group wait 30000 ms, the longest of the group timeouts except group D's
// 60000.
constexpr std::int32_t kLongClassB[] = {0x20BE44, 0x1354B4};
// The group whose retry question lists the bytes received.
constexpr std::int32_t kLongClassC[] = {0x194B, 0x214B, 0x886B, 0x19CCB, 0x203EB, 0x2188B, 0x844B, 0x1084B, 0x2104B};
constexpr std::int32_t kLongClassD[] = {0x80004};
// Unlike groups A to D, this group changes short commands too: 3000 ms instead of 1200, and 60000
// ms for long ones.
constexpr std::int32_t kClassE[] = {0x7004, 0xE004};

template <std::size_t N>
bool InClass(const Context& ctx, const std::int32_t (&lengths)[N]) {
  // An image without a size class is in no group; otherwise the enumerator's value is compared as
  // the container length.
  if (ctx.FirmwareImage.SizeClass == ImageSizeClass::None) return false;
  const auto length = static_cast<std::int32_t>(ctx.FirmwareImage.SizeClass);
  return std::find(std::begin(lengths), std::end(lengths), length) != std::end(lengths);
}

bool IsCrc32Panel(const Context& ctx) { return IsCrc32Family(ctx.FirmwareImage.DeviceType); }

constexpr int kAttempts = 4;
constexpr int kIdentifyRounds = 6;
// Calls of LinkGetByte that discard what a failed command left in the buffers.
constexpr int kDiscardReads = 65536;

// One attempt's wait for the acknowledgement; true when "+" came.
bool AwaitAcknowledge(Context& ctx, std::uint32_t timeout, bool longWait, std::string& errors) {
  ctx.Countdown = timeout;
  for (;;) {
    if (longWait) {
      // The min keeps passed from wrapping below zero, so the progress bar stays between 0 and
      // timeout.
      const std::uint32_t passed = timeout - std::min(ctx.Countdown, timeout);
      BoardProgress(ctx, static_cast<std::int32_t>(passed), static_cast<std::int32_t>(timeout));
    }
    IspTick(ctx);
    std::uint8_t b = 0;
    if (LinkGetByte(ctx, b)) {
      // Every received byte is logged, so group C's retry question can list what the device
      // answered.
      errors += " 0x" + HexText(b, 2);
      // Only the first byte decides: anything but '+' fails this attempt at once.
      return b == '+';
    }
    // The wait ends with 200 ms still on the countdown, the same end point ListeningLeft measures
    // to.
    if (ctx.TimedOut || ctx.Countdown < 200) return false;
    IspIdle(ctx, ListeningLeft(ctx));
  }
}

// The CRC-32 panels answer a long write of their second memory part only by identifying
// again once they are done.
bool AwaitIdentification(Context& ctx) {
  for (int round = 1; round <= kIdentifyRounds; ++round) {
    BoardProgress(ctx, round, kIdentifyRounds);
    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    // One try with one repeat: a single valid identification counts as the acknowledgement.
    if (IspIdentify(ctx, reply, typeWord, extra, 1, 1, 0, false)) return true;
    // Stop or a time-out ends the rounds at once rather than starting another identification.
    if (ctx.TimedOut) return false;
  }
  return false;
}

}  // namespace

std::uint32_t CommandTimeout(const Context& ctx, bool longWait) {
  std::uint32_t t = 1200;
  if (longWait && InClass(ctx, kLongClassA)) {
    t = 20000;
  } else if (longWait && InClass(ctx, kLongClassB)) {
    t = 30000;
  } else if (longWait && InClass(ctx, kLongClassC)) {
    t = 10000;
  } else if (longWait && InClass(ctx, kLongClassD)) {
    t = 60000;
  } else if (InClass(ctx, kClassE)) {
    t = longWait ? 60000 : 3000;
  }
  const std::uint8_t kind = ctx.FirmwareImage.ContainerKind;
  // Container kinds 1 and 2 override every group timeout above for long commands.
  if (longWait && (kind == 1 || kind == 2)) t = 18000;
  if (longWait && IsCrc32Panel(ctx) && ctx.RunState.MemoryPart == 0)
    t = (ctx.RunState.EraseSizeByte == 0 ? 256u : std::uint32_t{ctx.RunState.EraseSizeByte}) * 2000u;
  if (longWait && IsCrc32Panel(ctx) && ctx.RunState.MemoryPart == 2) t = 15000;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  // Checked last, so these types wait 4000 ms whatever the earlier rules chose.
  if (longWait && ShortEraseWaitType(type)) t = 4000;
  return t;
}

void IspCommand(Context& ctx, std::string_view cmd, bool longWait, std::uint8_t mode) {
  bool succeeded = false;
  do {
    std::string errors = "Errors:";
    int attempts = 0;
    do {
      // Attempts 2 to 4 resynchronise the scrambler first; the first attempt sends as is.
      if (attempts != 0) IspResync(ctx);
      ++attempts;
      IspSend(ctx, cmd, mode);
      const std::uint32_t timeout = CommandTimeout(ctx, longWait);
      // For memory part 1 of these panels, success is a fresh identification, not a '+'.
      if (longWait && IsCrc32Panel(ctx) && ctx.RunState.MemoryPart == 1) {
        succeeded = AwaitIdentification(ctx);
      } else {
        succeeded = AwaitAcknowledge(ctx, timeout, longWait, errors);
      }
    } while (!succeeded && !ctx.TimedOut && attempts < kAttempts);
    if (succeeded) break;
    if (!ctx.StopRequested) {
      std::string question = "Error - try again ?";
      if (InClass(ctx, kLongClassC)) question += "\n\n" + errors;
      // Without dialogs, or when the operator answers no, the run stops, and the set TimedOut also
      // ends the outer loop.
      if (ctx.Dialogs == nullptr || !AskContinue(*ctx.Dialogs, question, 1, ctx.RetryAutoYes)) {
        ctx.Countdown = 0;
        ctx.TimedOut = true;
        ctx.StopRequested = true;
      }
    }
    std::uint8_t dropped = 0;
    // LinkGetByte never waits, so this only empties leftover bytes and the next round's first byte
    // belongs to the new command.
    for (int i = 0; i < kDiscardReads; ++i) LinkGetByte(ctx, dropped);
  } while (!ctx.TimedOut);
}

}  // namespace quillon
