/*
 * Builds the firmware information text without any display work. Each carried firmware's list text
 * becomes one line, padded so that every " v" version part starts in the same column. When the
 * first entry names a wireless system controller, an empty line follows. Then comes one line for
 * each of the 40 fixed record slots in the loaded image, formatted by formatEmbeddedVersion and
 * sorted by name. AppendLine keeps the length of the longest line and the line count that the
 * window sizes itself from.
 */
#include "families/info_window.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "families/data/wireless_names.h"
#include "firmware/catalogue.h"

namespace quillon {
namespace {

// Device types of the wireless system controllers whose image carries the wireless
// devices' firmware.
constexpr std::uint16_t kWirelessControllerTypes[] = {157, 158};

// Filled at compile time; the 21 computed slots and the 19 listed ones exactly fill all 40 places.
constexpr std::array<EmbeddedVersionSlot, kEmbeddedSlotCount> MakeSlots() {
  std::array<EmbeddedVersionSlot, kEmbeddedSlotCount> slots{};
  // Codes 0..20 lie in one run of equally spaced records.
  for (std::uint8_t k = 0; k <= 20; ++k) slots[k] = {0x64830u + k * 0x7020u, k, k};
  // The last two entries show a name code that differs from the code byte they expect.
  constexpr EmbeddedVersionSlot kRest[] = {
      {0xFFAD0, 21, 21},  {0x10CB30, 24, 24}, {0x11AB50, 25, 25}, {0x121B90, 27, 27},
      {0x128BB0, 28, 28}, {0x12FBD0, 29, 29}, {0x136BF0, 30, 30}, {0x13DC10, 31, 31},
      {0x144C30, 32, 32}, {0x14BC50, 33, 33}, {0x152C70, 34, 34}, {0x159C90, 35, 35},
      {0x160CB0, 36, 36}, {0x167CD0, 37, 37}, {0x175CF0, 38, 38}, {0x17CD30, 40, 40},
      {0x183D50, 41, 41}, {0x4E3F0, 28, 252}, {0x5D810, 38, 246},
  };
  // The listed slots follow the computed ones, starting at slot 21.
  std::size_t k = 21;
  for (const EmbeddedVersionSlot& slot : kRest) slots[k++] = slot;
  return slots;
}

constexpr std::array<EmbeddedVersionSlot, kEmbeddedSlotCount> kSlots = MakeSlots();

// Reads past the end of the image as 0, so a short image still yields a line for each slot.
std::uint8_t ByteAt(std::span<const std::uint8_t> bytes, std::size_t index) {
  return index < bytes.size() ? bytes[index] : std::uint8_t{0};
}

std::string_view WithoutLeadingBlanks(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : line.substr(first);
}

// Only controller types the catalogue knows are tested; LookupDevice is given a copy of the type
// in code.
bool NamesWirelessController(std::string_view text) {
  for (std::uint16_t type : kWirelessControllerTypes) {
    // A catalogue without the model would answer "???"; that names nothing.
    if (!CatalogueKnows(type)) continue;
    std::uint16_t code = type;
    const DeviceName name = LookupDevice(code, {});
    if (!name.Name.empty() && text.find(name.Name) != std::string_view::npos) return true;
  }
  return false;
}

// Longest counts the line without its "\r\n" ending.
void AppendLine(FirmwareInfoText& info, const std::string& line) {
  info.Text += line;
  info.Text += "\r\n";
  info.Longest = std::max(info.Longest, line.size());
  ++info.Lines;
}

}  // namespace

const std::array<EmbeddedVersionSlot, kEmbeddedSlotCount>& EmbeddedVersionSlots() { return kSlots; }

std::string formatEmbeddedVersion(std::span<const std::uint8_t> bytes, std::uint32_t offset, int width,
                                  std::uint8_t nameCode) {
  const char* name = WirelessDeviceName(nameCode);
  std::string line = name != nullptr ? name : "???";
  line += ' ';
  if (width > 0 && line.size() < static_cast<std::size_t>(width))
    line.insert(0, static_cast<std::size_t>(width) - line.size(), ' ');
  // Record byte at+0 is the code byte checked by the caller; the version bytes start at at+1.
  const std::size_t at = offset;
  // The major byte passes through IncByte with 0x30 before it is written as the character after
  // "v".
  std::uint8_t majorDigit = ByteAt(bytes, at + 1);
  IncByte(majorDigit, 0x30);
  line += 'v';
  line += static_cast<char>(majorDigit);
  line += '.';
  line += HexText(ByteAt(bytes, at + 2), 2);
  line += ' ';
  line += HexText(ByteAt(bytes, at + 3), 2);
  line += HexText(ByteAt(bytes, at + 4), 2);
  line += '-';
  line += HexText(ByteAt(bytes, at + 5), 2);
  line += '-';
  line += HexText(ByteAt(bytes, at + 6), 2);
  return ShortString(line);
}

std::string formatEmbeddedVersion(const ImageBuffer& bytes, std::uint32_t offset, int width,
                                  std::uint8_t nameCode) {
  return formatEmbeddedVersion(bytes.span(), offset, width, nameCode);
}

FirmwareInfoText BuildFirmwareInfoText(const Context& ctx) {
  FirmwareInfoText info;
  // Clamped so that a negative or oversized Count never reads outside Entries.
  const std::size_t count =
      static_cast<std::size_t>(std::clamp(ctx.FirmwareList.Count, 0, kFirmwareListMax));
  if (count == 0) return info;

  // The version column: the rightmost start of " v" over all entries (1-based).
  std::size_t width = 0;
  // Width is the 1-based column of the "v" in the longest prefix: for "Abc v1.0" (at 3) and
  // "Abcdef v2" (at 6), width is 7.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = ctx.FirmwareList.Entries[i].Text.find(" v");
    if (at != std::string::npos) width = std::max(width, at + 1);
  }

  for (std::size_t i = 0; i < count; ++i) {
    const std::string& text = ctx.FirmwareList.Entries[i].Text;
    const std::size_t at = text.find(" v");
    if (at == std::string::npos) {
      AppendLine(info, ShortString(text));
      continue;
    }
    std::string line = text.substr(0, at);
    // Pads "Abc v1.0" with 3 blanks to "Abc    v1.0", so its "v" lands at index 7, like the one in
    // "Abcdef v2".
    line.append(width - (at + 1), ' ');
    line.append(text, at);
    AppendLine(info, ShortString(line));
  }

  // Only the first entry's text decides whether the embedded versions are listed.
  if (!NamesWirelessController(ctx.FirmwareList.Entries[0].Text)) return info;

  AppendLine(info, {});
  const std::span<const std::uint8_t> bytes = ctx.FirmwareImage.Bytes.span();
  std::vector<std::string> lines;
  lines.reserve(kEmbeddedSlotCount);
  for (const EmbeddedVersionSlot& slot : kSlots) {
    const bool present = ByteAt(bytes, slot.Offset) == slot.ExpectedCode;
    lines.push_back(formatEmbeddedVersion(bytes, slot.Offset, static_cast<int>(width),
                                          present ? slot.NameCode : kUnknownWirelessCode));
  }
  // Ascending by the text after the leading blanks, so that names of any length sort by name.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    for (std::size_t j = i + 1; j < lines.size(); ++j)
      if (WithoutLeadingBlanks(lines[j]) < WithoutLeadingBlanks(lines[i])) std::swap(lines[i], lines[j]);
  // Embedded lines are padded to the same width, so their "v" lines up with the list above.
  for (const std::string& line : lines) AppendLine(info, line);
  return info;
}

}  // namespace quillon
