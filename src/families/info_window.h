// The firmware information window's text: one line per firmware the program carries, with
// the version columns aligned, and for a wireless system controller's firmware the versions
// of the wireless devices whose firmware it carries inside its image. No display here: the
// window only shows the text and sizes itself from the longest line and the line count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/context.h"
#include "core/image_buffer.h"

namespace quillon {

// One fixed place in a wireless controller's image that holds a wireless device's version
// record: device code, major version (0..9), minor version (BCD), year (two BCD bytes, high
// part first), month (BCD), day (BCD).
struct EmbeddedVersionSlot {
  std::uint32_t Offset;
  std::uint8_t ExpectedCode;  // the code byte found at Offset when the record is there
  std::uint8_t NameCode;      // the wireless device code whose name the line shows
};

inline constexpr std::size_t kEmbeddedRecordSize = 7;
inline constexpr std::size_t kEmbeddedSlotCount = 40;
// Name code of a slot whose code byte does not match: shown as "???".
inline constexpr std::uint8_t kUnknownWirelessCode = 255;

// The 40 record places of a wireless controller image, in slot order.
const std::array<EmbeddedVersionSlot, kEmbeddedSlotCount>& EmbeddedVersionSlots();

// One line for the record at offset: the name of nameCode ("???" without a name) and a
// blank, blanks in front until it is at least width long, then "v", the major digit, ".",
// the minor byte, a blank, the year bytes, "-", month, "-", day, each byte as two upper-case
// hexadecimal digits (so BCD reads as "v1.05 2012-03-01"). Record bytes beyond the end of
// bytes read as 0. The line is a byte string (at most 255 bytes).
std::string formatEmbeddedVersion(std::span<const std::uint8_t> bytes, std::uint32_t offset, int width,
                                  std::uint8_t nameCode);
std::string formatEmbeddedVersion(const ImageBuffer& bytes, std::uint32_t offset, int width,
                                  std::uint8_t nameCode);

struct FirmwareInfoText {
  std::string Text;      // every line ends with "\r\n"; empty when no firmware is carried
  std::size_t Longest = 0;  // length of the longest line, without its line end
  std::size_t Lines = 0;    // number of lines, the empty separator line included
};

// Builds the information text from the firmware list and the loaded image of ctx.
FirmwareInfoText BuildFirmwareInfoText(const Context& ctx);

}  // namespace quillon
