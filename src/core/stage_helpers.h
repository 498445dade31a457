// What every stage and device family uses: the status-board lines and the run's random
// numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/context.h"

namespace quillon {

// Adds a line to the status board, shows a status on it, shows progress (each only when
// the run has a board).
void BoardLine(Context& ctx, std::string_view text);
void BoardStatus(Context& ctx, std::string_view text, int width, std::uint8_t attribute);
void BoardProgress(Context& ctx, std::int32_t value, std::int32_t total);
void BoardReplaceLine(Context& ctx, std::string_view text);
// A random number 0..limit - 1 from the run's generator.
std::uint32_t RunRandom(Context& ctx, std::uint32_t limit);

// For its lifetime the device's port may vanish without ending the run (PortMayVanish);
// the previous state comes back when it ends.
class PortMayVanishScope {
 public:
  explicit PortMayVanishScope(Context& ctx) : ctx_(ctx), was_(ctx.PortMayVanish) { ctx.PortMayVanish = true; }
  ~PortMayVanishScope() { ctx_.PortMayVanish = was_; }
  PortMayVanishScope(const PortMayVanishScope&) = delete;
  PortMayVanishScope& operator=(const PortMayVanishScope&) = delete;

 private:
  Context& ctx_;
  bool was_;
};

}  // namespace quillon
