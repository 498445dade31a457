/*
 * Maps each language code to a name and a two-letter abbreviation, with the array index as the
 * code. description.cpp uses the names to find a language in upper-cased firmware text and uses
 * the abbreviations to mark a dated description. The table has 31 entries, so only codes 0 to 30
 * have an abbreviation. Entry 28 has an empty name, so a text search can never return it, but
 * LanguageAbbrev still gives "AL" for it.
 */
#include <array>

#include "firmware/data/product_data.h"

namespace quillon {
namespace {

// By language code. Code 28 has no name of its own: firmware texts never name it.
constexpr std::array<LanguageEntry, 31> kLanguages = {{
    {"POLISH", "PL"},      // 0
    {"ENGLISH", "EN"},     // 1
    {"UKRAINIAN", "UA"},   // 2
    {"RUSSIAN", "RU"},     // 3
    {"GERMAN", "DE"},      // 4
    {"SLOVAK", "SK"},      // 5
    {"ITALIAN", "IT"},     // 6
    {"CZECH", "CZ"},       // 7
    {"HUNGARIAN", "HU"},   // 8
    {"DUTCH", "NL"},       // 9
    {"IRELAND", "IE"},     // 10
    {"NORWEGIAN", "NO"},   // 11
    {"DANISH", "DK"},      // 12
    {"ICELANDIC", "IS"},   // 13
    {"GREEK", "GR"},       // 14
    {"FRENCH", "FR"},      // 15
    {"SPANISH", "ES"},     // 16
    {"PORTUGUESE", "PT"},  // 17
    {"FINNISH", "FI"},     // 18
    {"SLOVENIAN", "SI"},   // 19
    {"SWEDISH", "SE"},     // 20
    {"TURKISH", "TR"},     // 21
    {"ROMANIAN", "RO"},    // 22
    {"ESTONIAN", "EE"},    // 23
    {"BULGARIAN", "BG"},   // 24
    {"LATVIAN", "LV"},     // 25
    {"MACEDONIAN", "MK"},  // 26
    {"SERBIAN", "RS"},     // 27
    {"", "AL"},            // 28
    {"AUSTRALIAN", "AU"},  // 29
    {"LITHUANIAN", "LT"},  // 30
}};

}  // namespace

std::span<const LanguageEntry> LanguageTable() { return kLanguages; }

}  // namespace quillon
