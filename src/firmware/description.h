// The firmware's 64-byte description block, the legacy identification of old images by
// checksum, and the language tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/records.h"

namespace quillon {

inline constexpr std::size_t kDescriptionBlockSize = 64;
using DescriptionBlock = std::span<const std::uint8_t, kDescriptionBlockSize>;

// Parses a description block into image.Description, DescribedType and Language; clears
// and may set OwnName and OwnNote.
void ParseDescription(FirmwareImageRecord& image, DescriptionBlock block);

// Identifies an image without a description at the end: the block in front of the last 128
// bytes is parsed first; otherwise the checksum is looked up in the table of known builds.
void IdentifyLegacyImage(FirmwareImageRecord& image, DescriptionBlock block, std::uint16_t checksum);

// Sets language to the code of the last language name (in table order) found in the
// upper-cased text; leaves it when none is found.
void LanguageFromText(std::uint8_t& language, std::string_view text);

// The two-letter code of a language ("EN", "PL", ...); "" for 255 (unknown); a code
// outside the table gives "?? (" + the decimal code + ")".
std::string LanguageAbbrev(std::uint8_t code);

}  // namespace quillon
