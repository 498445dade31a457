// The group scan of the keypad and expander buses: the 1024 addresses are split in halves,
// quarters, ... down to single addresses; a group is asked only while it can still hold a
// module, and a group that stays silent three times is marked empty.
#include <cstdint>
#include <string>

#include "core/stage_helpers.h"
#include "families/bus/bus_procedures.h"
#include "families/bus/bus_waits.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr int kGroupTries = 3;
constexpr std::int32_t kLevels = 10;

// Whether some address of the group value..value + size - 1 may still hold a module.
bool GroupMayAnswer(const BusModuleTableRecord& table, std::uint16_t value, std::uint16_t size) {
  for (std::uint32_t a = value; a < std::uint32_t{value} + size && a < kBusAddresses; ++a)
    if (table[static_cast<std::uint16_t>(a)].Type != kModuleAbsent) return true;
  return false;
}

char High(std::uint16_t v) { return static_cast<char>((v >> 8) & 0xFFu); }
char Low(std::uint16_t v) { return static_cast<char>(v & 0xFFu); }

}  // namespace

void groupScan(Context& ctx, std::string_view title, BusModuleTableRecord& table, std::uint8_t command) {
  table.Reset(kModuleUnread);
  BoardLine(ctx, title);
  std::uint16_t mask = 0x200;
  std::uint16_t step = 0x200;
  for (std::int32_t level = 0; step != 0; ++level) {
    BoardProgress(ctx, level, kLevels);
    for (std::uint32_t value = 0; value < kBusAddresses; value += step) {
      const auto group = static_cast<std::uint16_t>(value);
      if (!GroupMayAnswer(table, group, step)) continue;
      bool answered = false;
      for (int attempt = 0; attempt < kGroupTries && !answered; ++attempt) {
        if (bus::StopChecked(ctx)) return;
        const std::string request{static_cast<char>(command), High(mask), Low(mask), High(group), Low(group)};
        SendFrame(ctx, *ctx.Serial, request, 0);
        IspTick(ctx);
        if (ctx.TimedOut) return;
        bus::ListenReplies(ctx);
        if (ctx.TimedOut) return;
        // Several modules answering at once garble each other; any bytes at all count.
        answered = ctx.RxCount > 1;
      }
      if (!answered) {
        for (std::uint32_t a = group; a < value + step; ++a) table[static_cast<std::uint16_t>(a)].Type = kModuleAbsent;
      }
    }
    mask = static_cast<std::uint16_t>(mask | (mask >> 1));
    step = static_cast<std::uint16_t>(step >> 1);
  }
  BoardProgress(ctx, 100, 100);
}

}  // namespace quillon
