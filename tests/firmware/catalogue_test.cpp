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

// Every code the catalogue knows has a name of its own that a label can hold; codes outside
// 1..kCatalogueLastCode are unknown.
TEST(Catalogue, KnownCodesHaveDistinctNamesAndNothingOutsideTheTableIsKnown) {
  std::set<std::string> names;
  int known = 0;
  // Walks all 65536 codes; the counter is uint32_t because a uint16_t one would wrap to 0 and
  // never get past 0xFFFF.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    if (!CatalogueKnows(static_cast<std::uint16_t>(code))) continue;
    ASSERT_GE(code, 1u);
    ASSERT_LE(code, kCatalogueLastCode);
    ++known;
    const std::string name = CatalogueDisplayName(static_cast<std::uint16_t>(code));
    EXPECT_FALSE(name.empty()) << code;
    EXPECT_LE(name.size(), 255u) << code;
    EXPECT_NE(name, "???") << code;
    names.insert(name);
  }
  // The set has one entry per known code only if no two codes share a name.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(known));
}

// The ends of the table and of some of its gaps.
TEST(Catalogue, BoundariesOfTheTableAndItsGaps) {
  struct Case {
    std::uint16_t Code;
    bool Known;
  };
  // Triples such as 4/5/6 and 106/108/109 pin each side of a gap, so an off-by-one at either end
  // of a range fails here.
  const Case cases[] = {
      {0, false},   {1, true},    {4, true},    {5, false},   {6, true},    {105, true},  {106, false},
      {108, false}, {109, true},  {179, true},  {180, false}, {188, false}, {189, true},  {313, true},
      {314, true},  {315, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CatalogueKnows(c.Code), c.Known) << c.Code;
    std::uint16_t code = c.Code;
    EXPECT_EQ(LookupDevice(code, "").Name == "???", !c.Known) << c.Code;
    // The lookup resets an unknown code to 0 and returns a known one unchanged.
    EXPECT_EQ(code, c.Known ? c.Code : 0) << c.Code;
  }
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
  // The own name is not used for code 0, so an image without a described type never takes a name
  // from its text.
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

// The first and the last model shown with its microcontroller, one of several sharing a
// suffix, and their neighbours, which have none.
TEST(Catalogue, ChipSuffixes) {
  struct Case {
    std::uint16_t Code;
    std::string_view Suffix;
  };
  // The suffix keeps its leading blank and parentheses, apart from the name it goes with.
  const Case cases[] = {
      {18, ""}, {19, " (W78E058B)"}, {20, ""}, {57, " (W78E365)"}, {103, ""}, {104, " (Nuvoton W78E058)"}, {105, ""},
  };
  for (const Case& c : cases) {
    std::uint16_t code = c.Code;
    const DeviceName device = LookupDevice(code, "");
    EXPECT_EQ(device.ChipSuffix, c.Suffix) << c.Code;
    EXPECT_EQ(device.Name, CatalogueDisplayName(c.Code)) << c.Code;  // the suffix is not part of the name
  }
}

TEST(Catalogue, ChipSuffixDoesNotCarryOverToTheNextLookup) {
  std::uint16_t code = 19;
  // A suffix found for code 19 must not stay set for the following lookup of code 1, which has
  // none.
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
  // Byte 0 is format 5, byte 1 the language, bytes 2 and 3 the type high byte first, the version
  // and date start at 4 and the 32-byte name field at 20; the low byte of the sum of bytes 0 to 19
  // goes at 52.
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
  // The own name is the text before the first NUL; what follows is the note, so only the model
  // remains as the name.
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
  // Fourteen distinct headings over the group range means no two groups share a heading.
  EXPECT_EQ(headings.size(), 14u);
}

}  // namespace
}  // namespace quillon
