#include "families/option_registers.h"

#include <algorithm>

#include "app/helpers.h"

namespace quillon {

bool HasOptionRegisters(const Context& ctx) {
  static constexpr std::int32_t kClasses[] = {0x194B,  0x214B,  0x886B,  0x19CCB,  0x203EB,  0x2188B,
                                              0x2104B, 0x844B,  0x1084B, 0xD6C4,   0x3FF44,  0x3FFC8,
                                              0x143E44, 0x185CC8, 0xE80C4, 0x100C44, 0x103E44, 0x104EC4,
                                              0x20BE44};
  if (TypeIn(ctx.FirmwareImage.DeviceType, {{28, 28}, {38, 38}, {101, 101}, {176, 176}})) return false;
  const auto length = static_cast<std::int32_t>(ctx.FirmwareImage.SizeClass);
  return std::find(std::begin(kClasses), std::end(kClasses), length) != std::end(kClasses);
}

std::uint8_t checkOptionRegisters(Context& ctx, bool write) {
  if (!HasOptionRegisters(ctx)) return 0;
  // Reading and writing the option registers of these chips is not part of this version:
  // without a check, the device counts as needing an update, and a write is refused.
  (void)write;
  return 2;
}

}  // namespace quillon
