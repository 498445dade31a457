/*
 * Forwards status-board output to the run's board only when the Context holds one, so stages can
 * report without checking for it, and draws bounded numbers from the run's generator.
 */
#include "core/stage_helpers.h"

#include <random>

#include "core/status_board.h"

namespace quillon {

void BoardLine(Context& ctx, std::string_view text) {
  if (ctx.Board != nullptr) ctx.Board->AddLine(text);
}

void BoardStatus(Context& ctx, std::string_view text, int width, std::uint8_t attribute) {
  if (ctx.Board != nullptr) ctx.Board->ShowStatus(text, width, attribute);
}

void BoardProgress(Context& ctx, std::int32_t value, std::int32_t total) {
  if (ctx.Board != nullptr) ctx.Board->ShowProgress(value, total, 1);
}

void BoardReplaceLine(Context& ctx, std::string_view text) {
  if (ctx.Board != nullptr) ctx.Board->ReplaceLine(text);
}

std::uint32_t RunRandom(Context& ctx, std::uint32_t limit) {
  // A limit of 0 returns 0 at once: otherwise limit - 1 would wrap to the largest uint32 and allow
  // any value.
  if (limit == 0) return 0;
  std::uniform_int_distribution<std::uint32_t> pick(0, limit - 1);
  return pick(ctx.RunState.Random);
}

}  // namespace quillon
