// The product tables of the firmware subsystem: the catalogue's display names, the
// language table, the table of legacy builds identified by checksum, and the headings of
// the firmware family groups. Each table lives in its own source file of this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillon {

// ---- Device catalogue (catalogue_names.cpp) ----

// Display name of a device type code; nullptr for a code the catalogue does not know
// (0, the gaps of the code range, and every code above kCatalogueLastCode).
const char* CatalogueDisplayName(std::uint16_t code);

// ---- Languages (languages.cpp) ----

struct LanguageEntry {
  // Name searched in upper-cased firmware texts; empty when the language has none.
  std::string_view Name;
  // Two-letter code shown behind a firmware's date.
  std::string_view Abbrev;
};

// Languages indexed by their code (0 .. size - 1).
std::span<const LanguageEntry> LanguageTable();

// ---- Legacy builds (legacy_builds.cpp) ----

struct LegacyBuild {
  std::uint16_t Checksum;
  // Bit 15: 24 MHz clock; bits 8-11, 4-7, 0-3: version digits x, y, z of x.yz.
  std::uint16_t Code;
};

// Build code of the prototype firmware.
inline constexpr std::uint16_t kPrototypeBuildCode = 0xFFFF;
// Build code bit marking a 24 MHz build.
inline constexpr std::uint16_t kBuild24MHz = 0x8000;

// All known builds, sorted ascending by checksum, every checksum once.
std::span<const LegacyBuild> LegacyBuildTable();

// Build code of the build with that checksum; nullopt for an unknown checksum.
std::optional<std::uint16_t> LegacyBuildCode(std::uint16_t checksum);

// ---- Family group headings (family_headings.cpp) ----

// The family groups of firmware sets; Expanders is the bus expander set of the
// second-generation panels, A to M the other groups.
enum class FamilyGroup { Expanders, A, B, C, D, E, F, G, H, I, J, K, L, M };

// Heading shown in the version label in place of a single firmware's name.
const char* FamilyHeading(FamilyGroup group);

}  // namespace quillon
