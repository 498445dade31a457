// Feeds arbitrary 64-byte description blocks and checksums to the description parser and
// the legacy identification, and traps when a result breaks what the rest of the program
// relies on. Input: 64 block bytes, then the checksum, high byte first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "firmware/catalogue.h"
#include "firmware/description.h"
#include "core/records.h"

namespace {

using namespace quillon;

// Traps on a failed check so that the fuzzer records the input as a crash at the exact rule it
// broke.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True for a NUL anywhere in the text, or for a space at either end; an empty string gives false.
bool HasOuterBlankOrNul(const std::string& text) {
  if (text.find('\0') != std::string::npos) return true;
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

// The parsed description keeps the low byte of DescribedType in byte 0 and a marker in byte 1. The
// unknown marker must come with the stale name, note, type and language all reset, not merely
// overwritten in part.
void CheckParsed(const FirmwareImageRecord& image, DescriptionBlock block) {
  const std::string& d = image.Description;
  Require(d.size() >= 2 && d.size() <= 255);
  Require(d[1] == kMarkerUnknown || d[1] == kMarkerDescribed);
  if (d[1] == kMarkerUnknown) {
    Require(d == std::string("\0\x01unknown", 9));
    Require(image.DescribedType == 0 && image.Language == 255);
    Require(image.OwnName.empty() && image.OwnNote.empty());
    return;
  }
  // A described result is only accepted for a block whose first byte is 1 to 6; values 1 and 2
  // still give no type and no language.
  Require(block[0] >= 1 && block[0] <= 6);
  Require(static_cast<std::uint8_t>(d[0]) == (image.DescribedType & 0xFFu));
  Require(d.size() > 2 && IsDigit(d[2]));
  Require(d.back() != ' ' && d.back() != '\0');
  if (block[0] <= 2) Require(image.DescribedType == 0 && image.Language == 255);
  Require(image.OwnName.size() <= 32 && image.OwnNote.size() <= 32);
  Require(!HasOuterBlankOrNul(image.OwnName) && !HasOuterBlankOrNul(image.OwnNote));
  // An own name or note may only come with a nonzero type that the catalogue does not already
  // know.
  if (!image.OwnName.empty() || !image.OwnNote.empty())
    Require(image.DescribedType != 0 && !CatalogueKnows(image.DescribedType));
  // LookupDevice gets a copy of the type, so the second check catches a lookup that rewrote it.
  if (!image.OwnName.empty()) {
    std::uint16_t type = image.DescribedType;
    Require(LookupDevice(type, image.OwnName).Name == image.OwnName);
    Require(type == image.DescribedType);
  }
  // Language 255 means no language: the abbreviation must be empty exactly then.
  const std::string abbrev = LanguageAbbrev(image.Language);
  Require(image.Language == 255 ? abbrev.empty() : !abbrev.empty());
}

// Each marker after legacy identification fixes the whole text. The described marker keeps the
// parser's text. The legacy marker gives 12 bytes, ending at offset 6 in " 24MHz" or " 12MHz".
// Only the described marker may carry a language or a type.
void CheckIdentified(const FirmwareImageRecord& image, const std::string& parsed) {
  const std::string& d = image.Description;
  Require(d.size() >= 2 && d.size() <= 255);
  Require(image.Language == 255 || d[1] == kMarkerDescribed);
  switch (d[1]) {
    case kMarkerDescribed:
      // The block in front of the checksummed bytes describes the image.
      Require(d == parsed);
      break;
    case kMarkerLegacy:
      Require(d.size() == 12 && d[0] == 0 && d[3] == '.');
      Require(d.substr(6) == " 24MHz" || d.substr(6) == " 12MHz");
      break;
    case kMarkerPrototype:
      Require(d == std::string("\0\0prototype", 11));
      break;
    case kMarkerUnknown:
      Require(d == std::string("\0\x01unknown", 9));
      break;
    default:
      Require(false);
  }
  if (d[1] != kMarkerDescribed) Require(image.DescribedType == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input needs the whole block plus the two checksum bytes; shorter inputs are skipped.
  if (size < kDescriptionBlockSize + 2) return 0;
  const DescriptionBlock block(data, kDescriptionBlockSize);
  // The checksum is taken high byte first, so the bytes 0x12 0x34 give 0x1234.
  const auto checksum =
      static_cast<std::uint16_t>((data[kDescriptionBlockSize] << 8) | data[kDescriptionBlockSize + 1]);

  // The record is filled with leftovers before parsing, so CheckParsed can tell whether the parser
  // reset every field.
  FirmwareImageRecord image;
  // Leftovers of an earlier firmware must not leak into the result.
  image.OwnName = "stale name";
  image.OwnNote = "stale note";
  image.Language = 7;
  image.DescribedType = 1234;
  ParseDescription(image, block);
  CheckParsed(image, block);
  // The first parse is saved to check that a second parse repeats it, and to compare against after
  // legacy identification.
  const std::string parsed = image.Description;
  const std::uint16_t parsedType = image.DescribedType;
  const std::uint8_t parsedLanguage = image.Language;

  // Parsing the same block again gives the same result.
  ParseDescription(image, block);
  Require(image.Description == parsed && image.DescribedType == parsedType &&
          image.Language == parsedLanguage);

  // Identification runs on the record that was already parsed, so the described case must leave
  // the parsed text unchanged.
  IdentifyLegacyImage(image, block, checksum);
  CheckIdentified(image, parsed);
  return 0;
}
