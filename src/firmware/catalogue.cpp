#include "firmware/catalogue.h"

#include <array>

#include "core/helpers.h"
#include "firmware/data/product_data.h"

namespace quillon {
namespace {

struct ChipSuffixRow {
  std::uint16_t Code;
  const char* Suffix;
};

// Models whose name is shown with the microcontroller they carry.
constexpr std::array<ChipSuffixRow, 10> kChipSuffixes = {{
    {19, " (W78E058B)"},
    {36, " (W78E365)"},
    {56, " (W78E365)"},
    {57, " (W78E365)"},
    {58, " (W78E365)"},
    {61, " (W78E365)"},
    {67, " (STM8S105/205/207)"},
    {89, " (STM8S103)"},
    {93, " (STM8S105)"},
    {104, " (Nuvoton W78E058)"},
}};

const char* ChipSuffixOf(std::uint16_t code) {
  for (const ChipSuffixRow& row : kChipSuffixes)
    if (row.Code == code) return row.Suffix;
  return "";
}

}  // namespace

DeviceName LookupDevice(std::uint16_t& code, std::string_view ownName) {
  DeviceName result;
  if (const char* name = CatalogueDisplayName(code)) {
    result.Name = name;
    result.ChipSuffix = ChipSuffixOf(code);
    return result;
  }
  // A firmware of a model the catalogue lacks may have named itself.
  if (!ownName.empty() && code != 0) {
    result.Name = ShortString(ownName);
    return result;
  }
  code = 0;
  result.Name = "???";
  return result;
}

bool CatalogueKnows(std::uint16_t code) { return CatalogueDisplayName(code) != nullptr; }

}  // namespace quillon
