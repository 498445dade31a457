// Which frame family each device type speaks.
#include <cstdint>

#include "core/helpers.h"
#include "core/settings.h"
#include "devices/frame_families.h"
#include "devices/link_offers.h"
#include "protocol/frame_codec.h"

namespace quillon {

namespace {

// Families A to E by framing type; None otherwise.
FrameFamily BinaryFamily(const Context& ctx) {
  // The checks run from A to E in order, so a framing type that matches several families gets the
  // first one.
  const std::uint16_t framing = FramingType(ctx, ctx.Options);
  if (IsFamilyA(framing)) return FrameFamily::A;
  if (IsFamilyB(framing)) return FrameFamily::B;
  if (IsFamilyC(framing)) return FrameFamily::C;
  if (IsFamilyD(framing)) return FrameFamily::D;
  if (IsFamilyE(framing)) return FrameFamily::E;
  return FrameFamily::None;
}

}  // namespace

// Splits the vendor code setting into three bytes, most significant first.
std::array<std::uint8_t, 3> MakerVendorCode() {
  constexpr std::uint32_t code = settings::kMakerVendorCode;
  return {static_cast<std::uint8_t>((code >> 16) & 0xFFu), static_cast<std::uint8_t>((code >> 8) & 0xFFu),
          static_cast<std::uint8_t>(code & 0xFFu)};
}

// A binary family wins. Otherwise the loaded image's device type selects F, or selects H unless
// DirectConnection is set.
FrameFamily SendFamily(const Context& ctx) {
  const FrameFamily binary = BinaryFamily(ctx);
  if (binary != FrameFamily::None) return binary;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  if (IsFamilyF(type)) return FrameFamily::F;
  if (IsFamilyH(type) && !ctx.Options.DirectConnection) return FrameFamily::H;
  return FrameFamily::None;
}

// H never appears here, so replies from H devices reach the ring raw.
FrameFamily ReplyFamily(const Context& ctx) {
  const FrameFamily binary = BinaryFamily(ctx);
  // The type-189 modules take A frames but answer raw.
  if (binary == FrameFamily::A && RawReplyFraming(FramingType(ctx, ctx.Options))) return FrameFamily::None;
  if (binary != FrameFamily::None) return binary;
  if (IsFamilyF(ctx.FirmwareImage.DeviceType)) return FrameFamily::F;
  return FrameFamily::None;
}

// Every device type outside A to E and outside the unframed types gets the stuffed G framing. G is
// only ever a command family, never a send or reply family.
FrameFamily CommandFamily(const Context& ctx) {
  const FrameFamily binary = BinaryFamily(ctx);
  if (binary != FrameFamily::None) return binary;
  if (UnframedCommandType(ctx.FirmwareImage.DeviceType)) return FrameFamily::None;
  return FrameFamily::G;
}

}  // namespace quillon
