/*
 * Turns a firmware's 64-byte description block into the fields of a FirmwareImageRecord. ReadBlock
 * chooses the layout by the format byte block[0], which runs from 1 to 6. Each layout is accepted
 * only when its text matches a digit pattern and an 8-bit sum of fixed bytes equals the stored sum
 * byte. ParseDescription then builds the description string: the low byte of the type, a marker
 * character, the text, then either the raw name field or the firmware's own note, with padding
 * trimmed and a language abbreviation added. IdentifyLegacyImage tries this parse first and falls
 * back to the table of legacy builds keyed by checksum.
 */
#include "firmware/description.h"

#include <optional>

#include "core/helpers.h"
#include "firmware/catalogue.h"
#include "firmware/data/product_data.h"

namespace quillon {
namespace {

// This value marks "no language". It cannot collide with a real code because the language table
// has only 31 entries. LanguageAbbrev gives an empty string for it, and ParseDescription searches
// the text for a language only while the value is still set.
constexpr std::uint8_t kLanguageUnknown = 255;
// Formats 3, 4 and 6 keep this field at bytes 18..49. Format 5 keeps it at 20..51, because its
// type takes two bytes and its text starts at offset 4.
constexpr std::size_t kNameFieldSize = 32;

// Layout patterns of the block's text fields: '9' stands for any ASCII digit, every other
// character must be present as it is.
constexpr std::string_view kVersionPattern = "9.99";
// This is the 15-character text of format 2. The next pattern is the same text plus one closing
// blank, used by formats 3 to 5.
constexpr std::string_view kVersionDatePattern = "9.99 9999-99-99";
constexpr std::string_view kVersionDateBlankPattern = "9.99 9999-99-99 ";
constexpr std::string_view kBuildDigitsPattern = "99999999999999";
// The end of a text that closes with a date.
constexpr std::string_view kTrailingDatePattern = " 9999-99-99";

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The lengths must be equal, so a shorter or longer text never matches. For example, "1.23"
// matches "9.99", while "1,23" fails at the '.' position. Because '9' is a wildcard, a pattern
// cannot demand a literal 9.
bool MatchesPattern(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (pattern[i] == '9' ? !IsDigit(c) : text[i] != pattern[i]) return false;
  }
  return true;
}

// Copies the raw bytes as characters, NULs included. offset + count must stay within the 64 bytes,
// and the largest use here is 20 + 32 = 52.
std::string BlockText(DescriptionBlock block, std::size_t offset, std::size_t count) {
  const auto part = block.subspan(offset, count);
  return std::string(part.begin(), part.end());
}

bool BlockMatches(DescriptionBlock block, std::size_t offset, std::string_view pattern) {
  return MatchesPattern(BlockText(block, offset, pattern.size()), pattern);
}

// 8-bit sum of the bytes first..last.
std::uint8_t BlockSum(DescriptionBlock block, std::size_t first, std::size_t last) {
  std::uint8_t sum = 0;
  for (std::size_t i = first; i <= last; ++i) IncByte(sum, block[i]);
  return sum;
}

// The first byte is the high byte. For example, the bytes 0x01 0x2D give type 0x012D, which is
// 301.
std::uint16_t BigEndianType(DescriptionBlock block, std::size_t offset) {
  return static_cast<std::uint16_t>((block[offset] << 8) | block[offset + 1]);
}

// Version, build number and date of a format-6 block, spelled out from its 14 digits:
// d4 "." d5 d6 "." d7 d8 d9 blank d10 d11 d12 d13 "-" d14 d15 "-" d16 d17.
std::string BuildDigitsText(DescriptionBlock block) {
  // For the digits 1,2,3,4,5,6,7,8,9,0,1,2,3,4 at offsets 4..17, the result is the 19-character
  // "1.23.456 7890-12-34".
  const auto d = [&](std::size_t offset) { return static_cast<char>(block[offset]); };
  return std::string{d(4),  '.',   d(5),  d(6),  '.', d(7),  d(8),  d(9),  ' ', d(10),
                     d(11), d(12), d(13), '-',   d(14), d(15), '-', d(16), d(17)};
}

// Removes only spaces. NULs and other characters at either end stay.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The first character is only the low byte of the type, so type 0x012D gives 0x2D. A type of 0
// puts a NUL in front of the marker.
std::string MarkedText(char typeLowByte, char marker, std::string_view text) {
  std::string result{typeLowByte, marker};
  result += text;
  return ShortString(result);
}

std::string UnknownDescription() { return MarkedText(0, kMarkerUnknown, "unknown"); }

// The defaults cover formats 1 and 2, which carry neither a type nor a language byte.
struct BlockContent {
  std::uint16_t Type = 0;
  std::uint8_t Language = kLanguageUnknown;
  std::string Text;
};

// Reads the block's format; nullopt when the layout or the sum does not hold. The name
// field of formats 3 to 6 is copied whether or not the rest of the block is valid.
std::optional<BlockContent> ReadBlock(DescriptionBlock block, std::string& nameField) {
  // Formats 0 and 7..255 fall to the default case. They leave nameField empty, which later stops
  // any use of the name field.
  switch (block[0]) {
    // Format 1: the text is "9.99" at bytes 1..4 and its sum is stored at byte 5.
    case 1:
      if (BlockMatches(block, 1, kVersionPattern) && BlockSum(block, 1, 4) == block[5])
        return BlockContent{0, kLanguageUnknown, BlockText(block, 1, 4)};
      break;
    // Format 2: the version and date are at bytes 1..15 and their sum is stored at byte 16.
    case 2:
      if (BlockMatches(block, 1, kVersionDatePattern) && BlockSum(block, 1, 15) == block[16])
        return BlockContent{0, kLanguageUnknown, BlockText(block, 1, 15)};
      break;
    // Format 3: a one-byte type is at byte 1 and the 16-character text at bytes 2..17. The sum
    // covers the type and the text and is stored at byte 50, just past the name field.
    case 3:
      nameField = BlockText(block, 18, kNameFieldSize);
      if (BlockMatches(block, 2, kVersionDateBlankPattern) && BlockSum(block, 1, 17) == block[50])
        return BlockContent{block[1], kLanguageUnknown, BlockText(block, 2, 16)};
      break;
    // Format 4 is format 3 plus a language byte at 50. That byte is added into the sum, so the sum
    // moves to byte 51.
    case 4: {
      nameField = BlockText(block, 18, kNameFieldSize);
      std::uint8_t sum = BlockSum(block, 1, 17);
      IncByte(sum, block[50]);
      if (BlockMatches(block, 2, kVersionDateBlankPattern) && sum == block[51])
        return BlockContent{block[1], block[50], BlockText(block, 2, 16)};
      break;
    }
    // Format 5: language at byte 1, big-endian type at bytes 2..3, text at bytes 4..19. This sum
    // starts at the format byte itself and is stored at byte 52.
    case 5:
      nameField = BlockText(block, 20, kNameFieldSize);
      if (BlockMatches(block, 4, kVersionDateBlankPattern) && BlockSum(block, 0, 19) == block[52])
        return BlockContent{BigEndianType(block, 2), block[1], BlockText(block, 4, 16)};
      break;
    // Format 6 keeps format 5's language and type bytes but holds 14 bare digits at bytes 4..17.
    // BuildDigitsText spells them out, and their sum, again from byte 0, is stored at byte 50.
    case 6:
      nameField = BlockText(block, 18, kNameFieldSize);
      if (BlockMatches(block, 4, kBuildDigitsPattern) && BlockSum(block, 0, 17) == block[50])
        return BlockContent{BigEndianType(block, 2), block[1], BuildDigitsText(block)};
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Takes the 4-bit nibble at the given shift and shows values above 9 as '?'. For example, code
// 0x8123 gives '1', '2' and '3' for shifts 8, 4 and 0, because the mask drops the 0x8 in bits
// 12..15.
char VersionDigit(std::uint16_t code, unsigned shift) {
  const auto digit = static_cast<std::uint8_t>((static_cast<unsigned>(code) >> shift) & 0xFu);
  return digit <= 9 ? static_cast<char>('0' + digit) : '?';
}

}  // namespace

// Every field is reset first, so a block that fails its layout or sum leaves the "unknown"
// description, type 0 and no language.
void ParseDescription(FirmwareImageRecord& image, DescriptionBlock block) {
  image.Description = UnknownDescription();
  image.DescribedType = 0;
  image.Language = kLanguageUnknown;
  image.OwnName.clear();
  image.OwnNote.clear();
  std::string nameField;

  if (const auto content = ReadBlock(block, nameField)) {
    image.Description =
        MarkedText(static_cast<char>(content->Type & 0xFFu), kMarkerDescribed, content->Text);
    image.DescribedType = content->Type;
    image.Language = content->Language;
    // Format 3 carries no language byte; its text may name the language.
    if (block[0] == 3) LanguageFromText(image.Language, image.Description);
  }

  // nameField has 32 characters only for formats 3 to 6. The type is still the reset value 0
  // unless ReadBlock accepted the block, so a name field from a block that failed its sum is never
  // used.
  if (nameField.size() == kNameFieldSize && image.DescribedType != 0) {
    // LookupDevice receives a copy of the type because it may change it. An unchanged value takes
    // the first branch, and any change takes the second.
    std::uint16_t type = image.DescribedType;
    LookupDevice(type, image.OwnName);
    if (type == image.DescribedType) {
      // Appends all 32 raw bytes of the field. Blanks and NULs at its end are removed by the
      // padding loop below.
      image.Description = ShortString(image.Description + nameField);
      if (image.Language == kLanguageUnknown) LanguageFromText(image.Language, image.Description);
    } else {
      // A model the catalogue lacks: the field holds the firmware's own name and a note,
      // each closed by a NUL.
      const std::string_view field = nameField;
      // With no NUL, substr(0, npos) keeps the whole field as the name and the note stays empty.
      // For example, "KP\0fast\0..." gives the name "KP" and the note "fast".
      const std::size_t nameEnd = field.find('\0');
      std::string_view note;
      if (nameEnd != std::string_view::npos) {
        note = field.substr(nameEnd + 1);
        note = note.substr(0, note.find('\0'));
      }
      image.OwnName = std::string(TrimBlanks(field.substr(0, nameEnd)));
      image.OwnNote = std::string(TrimBlanks(note));
      image.Description = ShortString(image.Description + image.OwnNote);
    }
  }

  // Blanks and NULs at the end are padding; the type byte and the marker always stay.
  while (image.Description.size() > 2 &&
         (image.Description.back() == ' ' || image.Description.back() == '\0'))
    image.Description.pop_back();

  // Checking size > 10 ensures the description has at least the 11 characters taken by substr, so
  // the start position cannot underflow. The language is added only to a known language whose
  // description ends in a date.
  const std::string_view description = image.Description;
  if (description.size() > 10 && image.Language != kLanguageUnknown &&
      MatchesPattern(description.substr(description.size() - kTrailingDatePattern.size()),
                     kTrailingDatePattern))
    image.Description = ShortString(image.Description + " " + LanguageAbbrev(image.Language));
}

// ParseDescription resets the record itself, including OwnName and OwnNote.
void IdentifyLegacyImage(FirmwareImageRecord& image, DescriptionBlock block, std::uint16_t checksum) {
  image.Language = kLanguageUnknown;
  ParseDescription(image, block);
  // A marker of kMarkerDescribed at index 1 means the description block was accepted, and the
  // checksum is then ignored.
  if (image.Description.size() >= 2 && image.Description[1] == kMarkerDescribed) return;

  // In every fallback below, Language stays unknown and the type byte in front of the marker is 0.
  const std::optional<std::uint16_t> code = LegacyBuildCode(checksum);
  if (!code) {
    image.Description = UnknownDescription();
  } else if (*code == kPrototypeBuildCode) {
    image.Description = MarkedText(0, kMarkerPrototype, "prototype");
  } else {
    // For example, code 0x8123 gives "1.23 24MHz", and 0x0205 gives "2.05 12MHz".
    const std::string version{VersionDigit(*code, 8u), '.', VersionDigit(*code, 4u),
                              VersionDigit(*code, 0u)};
    const bool fast = (*code & kBuild24MHz) != 0;
    image.Description = MarkedText(0, kMarkerLegacy, version + (fast ? " 24MHz" : " 12MHz"));
  }
}

// Every entry is tried and each match overwrites the last one. So a text naming both POLISH (0)
// and ENGLISH (1) yields 1. Empty names are skipped because an empty string matches any text and
// would always set code 28.
void LanguageFromText(std::uint8_t& language, std::string_view text) {
  const std::string upper = UpperText(text);
  const std::span<const LanguageEntry> table = LanguageTable();
  for (std::size_t code = 0; code < table.size(); ++code) {
    const std::string_view name = table[code].Name;
    if (!name.empty() && upper.find(name) != std::string::npos)
      language = static_cast<std::uint8_t>(code);
  }
}

std::string LanguageAbbrev(std::uint8_t code) {
  if (code == kLanguageUnknown) return {};
  const std::span<const LanguageEntry> table = LanguageTable();
  if (code < table.size()) return std::string(table[code].Abbrev);
  return "?? (" + std::to_string(code) + ")";
}

}  // namespace quillon
