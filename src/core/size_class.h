// The size classes of kind-0 firmware containers: the container length fixes where the
// description block lies in the payload.
#pragma once

#include <cstdint>

namespace quillon {

// Size classes of kind-0 containers, named by their container length L in hex.
enum class ImageSizeClass : std::int32_t {
  None = 0,
  C8004 = 0x8004, C10004 = 0x10004, C80004 = 0x80004, C7004 = 0x7004, CE004 = 0xE004,
  C1E004 = 0x1E004,
  // Description block in the last 64 payload bytes.
  C63C8 = 0x63C8, C73C4 = 0x73C4, CD6C4 = 0xD6C4, CE744 = 0xE744, CF7C4 = 0xF7C4,
  C1CE44 = 0x1CE44, C1D684 = 0x1D684, C3DE44 = 0x3DE44, C185CC8 = 0x185CC8, C3FF44 = 0x3FF44,
  C3FFC8 = 0x3FFC8, C143E44 = 0x143E44, C7FE44 = 0x7FE44, C81F44 = 0x81F44, CE80C4 = 0xE80C4,
  C100CC4 = 0x100CC4, C100C44 = 0x100C44, C103E44 = 0x103E44, C104EC4 = 0x104EC4,
  C20BE44 = 0x20BE44, C1354B4 = 0x1354B4,
  // Description block 71 bytes before the end of the payload.
  C194B = 0x194B, C214B = 0x214B, C886B = 0x886B, C19CCB = 0x19CCB, C203EB = 0x203EB,
  C2188B = 0x2188B, C844B = 0x844B, C1084B = 0x1084B, C2104B = 0x2104B,
};

}  // namespace quillon
