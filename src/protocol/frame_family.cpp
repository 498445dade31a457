// Which frame family each device type speaks.
#include <cstdint>
#include <initializer_list>

#include "app/helpers.h"
#include "app/settings.h"
#include "link/link_options.h"
#include "protocol/frame_codec.h"

namespace quillon {

namespace {

bool IsFamilyA(std::uint16_t framing) { return framing == 189 || (framing >= 193 && framing <= 207); }

bool IsFamilyC(std::uint16_t framing) {
  return TypeIn(framing, {{190, 190}, {217, 217}, {225, 226}, {286, 287}, {290, 291}, {294, 299}, {311, 311}});
}

bool IsFamilyD(std::uint16_t framing) { return framing >= 166 && framing <= 168; }

bool IsFamilyE(std::uint16_t framing) {
  return TypeIn(framing, {{208, 208}, {210, 214}, {228, 228}, {233, 238}, {249, 253}, {285, 285}, {288, 289},
                   {300, 300}, {313, 314}});
}

bool IsFamilyF(std::uint16_t type) { return type == 24 || type == 86; }
bool IsFamilyH(std::uint16_t type) { return type == 94 || type == 95 || type == 129; }

// Families A to E by framing type; None otherwise.
FrameFamily BinaryFamily(const Context& ctx) {
  const std::uint16_t framing = FramingType(ctx, ctx.Options);
  if (IsFamilyA(framing)) return FrameFamily::A;
  if (framing == 159) return FrameFamily::B;
  if (IsFamilyC(framing)) return FrameFamily::C;
  if (IsFamilyD(framing)) return FrameFamily::D;
  if (IsFamilyE(framing)) return FrameFamily::E;
  return FrameFamily::None;
}

}  // namespace

std::array<std::uint8_t, 3> MakerVendorCode() {
  constexpr std::uint32_t code = settings::kMakerVendorCode;
  return {static_cast<std::uint8_t>((code >> 16) & 0xFFu), static_cast<std::uint8_t>((code >> 8) & 0xFFu),
          static_cast<std::uint8_t>(code & 0xFFu)};
}

FrameFamily SendFamily(const Context& ctx) {
  const FrameFamily binary = BinaryFamily(ctx);
  if (binary != FrameFamily::None) return binary;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  if (IsFamilyF(type)) return FrameFamily::F;
  if (IsFamilyH(type) && !ctx.Options.DirectConnection) return FrameFamily::H;
  return FrameFamily::None;
}

FrameFamily ReplyFamily(const Context& ctx) {
  const FrameFamily binary = BinaryFamily(ctx);
  // The type-189 modules take A frames but answer raw.
  if (binary == FrameFamily::A && FramingType(ctx, ctx.Options) == 189) return FrameFamily::None;
  if (binary != FrameFamily::None) return binary;
  if (IsFamilyF(ctx.FirmwareImage.DeviceType)) return FrameFamily::F;
  return FrameFamily::None;
}

FrameFamily CommandFamily(const Context& ctx) {
  const FrameFamily binary = BinaryFamily(ctx);
  if (binary != FrameFamily::None) return binary;
  if (ctx.FirmwareImage.DeviceType == 310) return FrameFamily::None;
  return FrameFamily::G;
}

}  // namespace quillon
