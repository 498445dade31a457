#include "firmware/catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "firmware/data/product_data.h"
#include "firmware/description.h"

namespace quillon {
namespace {

using namespace std::string_literals;

// Codes from 1 to 314 that the catalogue has no model for.
bool IsCatalogueGap(std::uint16_t code) {
  constexpr std::array<std::uint16_t, 14> kSingles = {5,   145, 155, 156, 164, 177, 192,
                                                      221, 222, 260, 293, 306, 309, 312};
  for (const std::uint16_t single : kSingles)
    if (single == code) return true;
  return (code >= 106 && code <= 108) || (code >= 180 && code <= 188) || (code >= 268 && code <= 284);
}

TEST(Catalogue, KnowsExactlyTheCodesOneTo314OutsideTheGaps) {
  std::set<std::string> names;
  for (std::uint16_t code = 0; code <= 512; ++code) {
    const bool expected = code >= 1 && code <= kCatalogueLastCode && !IsCatalogueGap(code);
    ASSERT_EQ(CatalogueKnows(code), expected) << code;
    if (!expected) continue;
    const std::string name = CatalogueDisplayName(code);
    EXPECT_FALSE(name.empty()) << code;
    EXPECT_LE(name.size(), 255u) << code;
    EXPECT_NE(name, "???") << code;
    names.insert(name);
  }
  // Every name belongs to one model only.
  EXPECT_EQ(names.size(), 271u);
}

TEST(Catalogue, KnownCodeKeepsItsValueAndGetsItsName) {
  std::uint16_t code = 146;
  const DeviceName device = LookupDevice(code, "ignored own name");
  EXPECT_EQ(code, 146);
  EXPECT_EQ(device.Name, CatalogueDisplayName(146));
  EXPECT_EQ(device.ChipSuffix, "");
}

TEST(Catalogue, CodeZeroIsUnknownEvenWithAnOwnName) {
  std::uint16_t code = 0;
  const DeviceName device = LookupDevice(code, "Own name");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(device.Name, "???");
}

TEST(Catalogue, CodesAboveTheTableBecomeZero) {
  for (const std::uint16_t code : std::initializer_list<std::uint16_t>{315, 400, 512, 65535}) {
    std::uint16_t looked = code;
    EXPECT_EQ(LookupDevice(looked, "").Name, "???") << code;
    EXPECT_EQ(looked, 0) << code;
    EXPECT_FALSE(CatalogueKnows(code)) << code;
  }
  // A gap inside the table behaves the same.
  std::uint16_t gap = 180;
  EXPECT_EQ(LookupDevice(gap, "").Name, "???");
  EXPECT_EQ(gap, 0);
}

TEST(Catalogue, ChipSuffixes) {
  struct Case {
    std::uint16_t Code;
    std::string_view Suffix;
  };
  const Case cases[] = {
      {19, " (W78E058B)"},         {36, " (W78E365)"},  {56, " (W78E365)"},
      {57, " (W78E365)"},          {58, " (W78E365)"},  {61, " (W78E365)"},
      {67, " (STM8S105/205/207)"}, {89, " (STM8S103)"}, {93, " (STM8S105)"},
      {104, " (Nuvoton W78E058)"}, {1, ""},             {20, ""},
  };
  for (const Case& c : cases) {
    std::uint16_t code = c.Code;
    EXPECT_EQ(LookupDevice(code, "").ChipSuffix, c.Suffix) << c.Code;
  }
}

TEST(Catalogue, ChipSuffixDoesNotCarryOverToTheNextLookup) {
  std::uint16_t code = 19;
  EXPECT_EQ(LookupDevice(code, "").ChipSuffix, " (W78E058B)");
  code = 1;
  const DeviceName next = LookupDevice(code, "");
  EXPECT_EQ(next.ChipSuffix, "");
  EXPECT_EQ(next.Name, CatalogueDisplayName(1));
}

TEST(Catalogue, GsmModulesNameTheirModem) {
  for (const std::uint16_t code : std::initializer_list<std::uint16_t>{27, 33, 40, 61}) {
    std::uint16_t looked = code;
    EXPECT_NE(LookupDevice(looked, "").Name.find("SIM300/SIM900"), std::string::npos) << code;
  }
}

// A format-5 block for type 5, which the catalogue lacks, with the given name field.
std::array<std::uint8_t, kDescriptionBlockSize> SelfNamingBlock(std::string_view nameField) {
  std::array<std::uint8_t, kDescriptionBlockSize> block{};
  const std::string head = "\x05\x01\x00\x05"s "2.00 2023-04-05 ";
  std::string field(nameField);
  field.resize(32, ' ');
  const std::string text = head + field;
  unsigned sum = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    block[i] = static_cast<std::uint8_t>(text[i]);
    if (i <= 19) sum += block[i];
  }
  block[52] = static_cast<std::uint8_t>(sum & 0xFFu);
  return block;
}

TEST(Catalogue, SelfNamedFirmwareNamesItsTypeUntilTheNextParse) {
  FirmwareImageRecord image;
  ParseDescription(image, SelfNamingBlock("Signal horn SH-5\0battery"s));
  ASSERT_EQ(image.DescribedType, 5);
  EXPECT_EQ(image.OwnName, "Signal horn SH-5");

  std::uint16_t code = 5;
  EXPECT_EQ(LookupDevice(code, image.OwnName).Name, "Signal horn SH-5");
  EXPECT_EQ(code, 5);

  // The next firmware brings no name of its own.
  ParseDescription(image, std::array<std::uint8_t, kDescriptionBlockSize>{});
  EXPECT_EQ(LookupDevice(code, image.OwnName).Name, "???");
  EXPECT_EQ(code, 0);
}

TEST(FamilyHeadings, EveryGroupHasItsOwnHeading) {
  std::set<std::string> headings;
  for (int group = static_cast<int>(FamilyGroup::Expanders); group <= static_cast<int>(FamilyGroup::M);
       ++group) {
    const std::string heading = FamilyHeading(static_cast<FamilyGroup>(group));
    EXPECT_FALSE(heading.empty()) << group;
    EXPECT_LE(heading.size(), 255u) << group;
    headings.insert(heading);
  }
  EXPECT_EQ(headings.size(), 14u);
}

}  // namespace
}  // namespace quillon
