/*
 * Tests ParseDescription and IdentifyLegacyImage. ParseDescription reads a fixed-size firmware
 * description block in one of six formats into a FirmwareImageRecord. IdentifyLegacyImage falls
 * back to a table of build checksums when the block describes nothing. Blocks are built by hand
 * with Block and the Format helpers, each sealed with the sum byte its format expects, so a test
 * can break one byte or one sum at a time. Description starts with the low byte of the described
 * type and a marker byte, then the text; any invalid block gives the unknown values checked by
 * ExpectUnknown.
 */
#include "firmware/description.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/catalogue.h"
#include "firmware/data/product_data.h"

namespace quillon {
namespace {

using namespace std::string_literals;

// A description block laid out by hand. Seal() writes the sum byte of the block's format.
struct Block {
  std::array<std::uint8_t, kDescriptionBlockSize> Bytes{};

  Block& Put(std::size_t offset, std::string_view text) {
    // Uses at(), so text running past the block end throws instead of writing outside the array.
    for (std::size_t i = 0; i < text.size(); ++i) Bytes.at(offset + i) = static_cast<std::uint8_t>(text[i]);
    return *this;
  }
  Block& Byte(std::size_t offset, std::uint8_t value) {
    Bytes.at(offset) = value;
    return *this;
  }
  std::uint8_t SumOf(std::size_t first, std::size_t last) const {
    unsigned sum = 0;
    for (std::size_t i = first; i <= last; ++i) sum += Bytes.at(i);
    return static_cast<std::uint8_t>(sum & 0xFFu);
  }
  // Offset of the sum byte of the block's format.
  std::size_t SumOffset() const {
    switch (Bytes[0]) {
      case 1: return 5;
      case 2: return 16;
      case 3: return 50;
      case 4: return 51;
      case 5: return 52;
      // Format 6 falls here and keeps its sum at 50, as Seal writes it.
      default: return 50;
    }
  }
  // Each format sums a different span: format 4 adds its language byte at 50 to the sum of bytes 1
  // to 17, and formats 5 and 6 include byte 0, where formats 1 to 4 start at byte 1. Formats
  // outside 1 to 6 are left unsealed.
  Block& Seal() {
    switch (Bytes[0]) {
      case 1: Bytes[5] = SumOf(1, 4); break;
      case 2: Bytes[16] = SumOf(1, 15); break;
      case 3: Bytes[50] = SumOf(1, 17); break;
      case 4: Bytes[51] = static_cast<std::uint8_t>((SumOf(1, 17) + Bytes[50]) & 0xFFu); break;
      case 5: Bytes[52] = SumOf(0, 19); break;
      case 6: Bytes[50] = SumOf(0, 17); break;
      default: break;
    }
    return *this;
  }
  DescriptionBlock View() const { return DescriptionBlock(Bytes); }
};

// A 32-byte name field: the text, padded with blanks.
std::string NameField(std::string_view text) {
  std::string field(text);
  field.resize(32, ' ');
  return field;
}

constexpr std::uint8_t kKnownType = 146;   // in the catalogue
constexpr std::uint16_t kUnknownType = 5;  // not in the catalogue

Block Format1(std::string_view version) { return Block{}.Byte(0, 1).Put(1, version).Seal(); }
Block Format2(std::string_view text) { return Block{}.Byte(0, 2).Put(1, text).Seal(); }
Block Format3(std::uint8_t type, std::string_view text, std::string_view name) {
  return Block{}.Byte(0, 3).Byte(1, type).Put(2, text).Put(18, NameField(name)).Seal();
}
Block Format4(std::uint8_t type, std::string_view text, std::string_view name, std::uint8_t language) {
  return Block{}.Byte(0, 4).Byte(1, type).Put(2, text).Put(18, NameField(name)).Byte(50, language).Seal();
}
Block Format5(std::uint8_t language, std::uint8_t high, std::uint8_t low, std::string_view text,
              std::string_view name) {
  return Block{}.Byte(0, 5).Byte(1, language).Byte(2, high).Byte(3, low).Put(4, text)
      .Put(20, NameField(name)).Seal();
}
Block Format6(std::uint8_t language, std::uint8_t high, std::uint8_t low, std::string_view digits,
              std::string_view name) {
  return Block{}.Byte(0, 6).Byte(1, language).Byte(2, high).Byte(3, low).Put(4, digits)
      .Put(18, NameField(name)).Seal();
}

// Type byte 0, marker 1, then the text, as the record holds it for any block that is not a valid
// description.
const std::string kUnknown = "\0\x01unknown"s;

class DescriptionTest : public ::testing::Test {
 protected:
  FirmwareImageRecord image;

  void Parse(const Block& block) { ParseDescription(image, block.View()); }
  void ExpectUnknown() const {
    EXPECT_EQ(image.Description, kUnknown);
    EXPECT_EQ(image.DescribedType, 0);
    // 255 is the no-language value; LanguageAbbrev turns it into an empty string.
    EXPECT_EQ(image.Language, 255);
  }
};

TEST_F(DescriptionTest, Format1GivesTheVersionWithoutType) {
  Parse(Format1("1.07"));
  EXPECT_EQ(image.Description, "\0\x03"s "1.07");
  EXPECT_EQ(image.DescribedType, 0);
  EXPECT_EQ(image.Language, 255);
}

TEST_F(DescriptionTest, Format2GivesVersionAndDateWithoutLanguage) {
  Parse(Format2("2.15 2019-11-30"));
  EXPECT_EQ(image.Description, "\0\x03"s "2.15 2019-11-30");
  EXPECT_EQ(image.DescribedType, 0);
  EXPECT_EQ(image.Language, 255);
}

TEST_F(DescriptionTest, Format4WithBlankNameAppendsTheLanguageAfterTheDate) {
  Parse(Format4(kKnownType, "1.07 2012-03-01 ", "", 1));
  // 0x92 is kKnownType (146) as the type byte; the blank name field leaves the date last, so the
  // abbreviation EN for language 1 is appended.
  EXPECT_EQ(image.Description, "\x92\x03"s "1.07 2012-03-01 EN");
  EXPECT_EQ(image.DescribedType, kKnownType);
  EXPECT_EQ(image.Language, 1);
}

TEST_F(DescriptionTest, Format3TakesTheLanguageFromTheNameField) {
  Parse(Format3(kKnownType, "3.01 2020-05-06 ", "PANEL ENGLISH"));
  // The name field's text follows the date, and language 1 is found in it by name, since format 3
  // has no language byte.
  EXPECT_EQ(image.Description, "\x92\x03"s "3.01 2020-05-06 PANEL ENGLISH");
  EXPECT_EQ(image.DescribedType, kKnownType);
  EXPECT_EQ(image.Language, 1);
}

TEST_F(DescriptionTest, Format3WithoutLanguageNameKeepsLanguageUnknown) {
  Parse(Format3(kKnownType, "3.01 2020-05-06 ", ""));
  // Trailing blanks are trimmed, including the one after the date.
  EXPECT_EQ(image.Description, "\x92\x03"s "3.01 2020-05-06");
  EXPECT_EQ(image.Language, 255);
}

TEST_F(DescriptionTest, Format3WithTypeZeroLeavesTheNameFieldOut) {
  Parse(Format3(0, "3.01 2020-05-06 ", "ENGLISH NAME"));
  EXPECT_EQ(image.Description, "\0\x03"s "3.01 2020-05-06");
  EXPECT_EQ(image.DescribedType, 0);
  EXPECT_EQ(image.Language, 255);
}

TEST_F(DescriptionTest, Format5ReadsTheTypeHighByteFirst) {
  // 0x01 and 0x23 read as 0x0123 = 291; only the low byte 0x23 lands in the first byte of
  // Description.
  Parse(Format5(0, 0x01, 0x23, "4.20 2021-02-03 ", ""));
  EXPECT_EQ(image.DescribedType, 291);
  EXPECT_EQ(image.Description, "\x23\x03"s "4.20 2021-02-03 PL");
  EXPECT_EQ(image.Language, 0);
}

TEST_F(DescriptionTest, Format6SpellsOutItsFourteenDigits) {
  // Digits d1 to d14 are spelled d1.d2d3.d4d5d6 d7d8d9d10-d11d12-d13d14, so 12345678901234 becomes
  // 1.23.456 7890-12-34; language 255 appends nothing.
  Parse(Format6(255, 0x00, kKnownType, "12345678901234", ""));
  EXPECT_EQ(image.Description, "\x92\x03"s "1.23.456 7890-12-34");
  EXPECT_EQ(image.DescribedType, kKnownType);
  EXPECT_EQ(image.Language, 255);
}

TEST_F(DescriptionTest, LanguageByteOutsideTheTableIsShownWithItsNumber) {
  Parse(Format5(40, 0x00, kKnownType, "4.20 2021-02-03 ", ""));
  EXPECT_EQ(image.Description, "\x92\x03"s "4.20 2021-02-03 ?? (40)");
  EXPECT_EQ(image.Language, 40);
}

TEST_F(DescriptionTest, UnknownLanguageByteOfKnownTypeIsTakenFromTheText) {
  // Byte 255 leaves the language open, so LanguageFromText finds german in the name field and
  // gives code 4.
  Parse(Format4(kKnownType, "1.07 2012-03-01 ", "german keypad", 255));
  EXPECT_EQ(image.Language, 4);
  EXPECT_EQ(image.Description, "\x92\x03"s "1.07 2012-03-01 german keypad");
}

TEST_F(DescriptionTest, LanguageByteWinsOverTheText) {
  Parse(Format4(kKnownType, "1.07 2012-03-01 ", "german keypad", 1));
  EXPECT_EQ(image.Language, 1);
}

TEST_F(DescriptionTest, TrailingNulsOfTheNameFieldAreRemoved) {
  Block block = Format5(1, 0x00, kKnownType, "4.20 2021-02-03 ", "");
  // Only the first six bytes of the blank-padded field are overwritten, so the text is KP, four
  // NULs and blanks, and that whole tail is dropped.
  block.Put(20, "KP\0\0\0\0"s).Seal();
  Parse(block);
  EXPECT_EQ(image.Description, "\x92\x03"s "4.20 2021-02-03 KP");
}

TEST_F(DescriptionTest, NameFieldOfUnknownTypeGivesOwnNameAndNote) {
  Block block = Format5(1, 0x00, kUnknownType, "1.00 2022-01-02 ", "");
  // For a type outside the catalogue, the text before the first NUL is the own name and the text
  // up to the next NUL is the note, each trimmed of blanks; the description shows the note where a
  // known type shows the name field.
  block.Put(20, "  Siren SX-9 \0 outdoor \0rest"s).Seal();
  Parse(block);
  EXPECT_EQ(image.OwnName, "Siren SX-9");
  EXPECT_EQ(image.OwnNote, "outdoor");
  EXPECT_EQ(image.DescribedType, kUnknownType);
  EXPECT_EQ(image.Description, "\x05\x03"s "1.00 2022-01-02 outdoor");
}

TEST_F(DescriptionTest, NameFieldWithoutNulIsAllOwnName) {
  // 0x01 and 0x0D give 269; with no NUL the field is all own name, so the description has no name
  // text and gets the abbreviation EN.
  Parse(Format6(1, 0x01, 0x0D, "10000020220102", " Panel without note"));  // type 269
  EXPECT_EQ(image.OwnName, "Panel without note");
  EXPECT_EQ(image.OwnNote, "");
  EXPECT_EQ(image.Description, "\x0D\x03"s "1.00.000 2022-01-02 EN");
}

TEST_F(DescriptionTest, ParseClearsTheOwnNameOfTheLastFirmware) {
  image.OwnName = "old name";
  image.OwnNote = "old note";
  image.Language = 3;
  Parse(Format1("1.07"));
  EXPECT_EQ(image.OwnName, "");
  EXPECT_EQ(image.OwnNote, "");
  EXPECT_EQ(image.Language, 255);
}

TEST_F(DescriptionTest, FormatsOutsideOneToSixAreUnknown) {
  for (const std::uint8_t format : std::initializer_list<std::uint8_t>{0, 7, 0xFF}) {
    // A block that would be a valid format 1 but for its first byte.
    Block block = Format1("1.07");
    block.Byte(0, format);
    Parse(block);
    SCOPED_TRACE(static_cast<int>(format));
    ExpectUnknown();
  }
}

// Every valid format, once valid and then with its sum off by one.
std::vector<Block> ValidBlocks() {
  // Ordered by format, so ValidBlocks().at(format - 1) finds the block of a format.
  return {Format1("1.07"),
          Format2("1.07 2012-03-01"),
          Format3(kKnownType, "1.07 2012-03-01 ", ""),
          Format4(kKnownType, "1.07 2012-03-01 ", "", 1),
          Format5(1, 0x00, kKnownType, "1.07 2012-03-01 ", ""),
          Format6(1, 0x00, kKnownType, "10720120301000", "")};
}

TEST_F(DescriptionTest, SumOffByOneIsUnknown) {
  for (Block block : ValidBlocks()) {
    SCOPED_TRACE(static_cast<int>(block.Bytes[0]));
    Parse(block);
    // The unaltered block must parse as described before its sum is broken, or the later unknown
    // result would prove nothing.
    ASSERT_EQ(image.Description.at(1), kMarkerDescribed);
    const std::size_t at = block.SumOffset();
    // Wraps at 256, so a sum of 0xFF becomes 0x00 instead of overflowing the byte.
    block.Byte(at, static_cast<std::uint8_t>((block.Bytes[at] + 1) & 0xFFu));
    Parse(block);
    ExpectUnknown();
  }
}

// The fixed positions of each format: offset of the first character and the pattern,
// '9' for a digit.
struct LayoutCase {
  std::uint8_t Format;
  std::size_t Offset;
  std::string_view Pattern;
};

TEST_F(DescriptionTest, EveryLayoutPositionIsChecked) {
  const LayoutCase cases[] = {
      {1, 1, "9.99"},
      {2, 1, "9.99 9999-99-99"},
      {3, 2, "9.99 9999-99-99 "},
      {4, 2, "9.99 9999-99-99 "},
      {5, 4, "9.99 9999-99-99 "},
      {6, 4, "99999999999999"},
  };
  for (const LayoutCase& layout : cases) {
    const Block valid = ValidBlocks().at(layout.Format - 1u);
    for (std::size_t i = 0; i < layout.Pattern.size(); ++i) {
      // Just outside the digit range, and a near miss for the punctuation.
      const std::string wrong = layout.Pattern[i] == '9' ? std::string("/:") : std::string("0\0"s);
      for (const char c : wrong) {
        Block block = valid;
        // Resealed after the change so the sum still holds and only the layout check can reject
        // the block.
        block.Byte(layout.Offset + i, static_cast<std::uint8_t>(c)).Seal();
        SCOPED_TRACE(testing::Message() << "format " << int{layout.Format} << " offset "
                                        << layout.Offset + i << " byte " << int{c});
        Parse(block);
        ExpectUnknown();
      }
    }
  }
}

TEST_F(DescriptionTest, DateAbbreviationNeedsAKnownLanguageAndADateAtTheEnd) {
  // Format 2 never has a language; format 4 with 255 neither.
  Parse(Format4(kKnownType, "1.07 2012-03-01 ", "", 255));
  EXPECT_EQ(image.Description, "\x92\x03"s "1.07 2012-03-01");
  // A name after the date keeps the abbreviation away.
  Parse(Format4(kKnownType, "1.07 2012-03-01 ", "KEYPAD", 2));
  EXPECT_EQ(image.Description, "\x92\x03"s "1.07 2012-03-01 KEYPAD");
}

TEST(LanguageFromText, LastNameInTableOrderWins) {
  struct Case {
    std::string_view Text;
    std::uint8_t Start;
    std::uint8_t Expected;
  };
  const Case cases[] = {
      {"slovak and slovenian", 255, 19},
      {"SLOVENIAN SLOVAK", 255, 19},
      {"english polish", 255, 1},
      {"Polish", 255, 0},
      {"LITHUANIAN", 255, 30},
      {"no language here", 7, 7},
      {"", 255, 255},
  };
  for (const Case& c : cases) {
    std::uint8_t language = c.Start;
    LanguageFromText(language, c.Text);
    EXPECT_EQ(language, c.Expected) << c.Text;
  }
}

TEST(LanguageAbbrev, TableCodesUnknownAndOutOfRange) {
  struct Case {
    std::uint8_t Code;
    std::string_view Expected;
  };
  const Case cases[] = {{0, "PL"},  {1, "EN"},       {19, "SI"},        {28, "AL"},
                        {30, "LT"}, {31, "?? (31)"}, {254, "?? (254)"}, {255, ""}};
  for (const Case& c : cases) EXPECT_EQ(LanguageAbbrev(c.Code), c.Expected) << int{c.Code};
}

TEST(LanguageTable, EveryCodeButTwentyEightHasAName) {
  const auto table = LanguageTable();
  ASSERT_EQ(table.size(), 31u);
  for (std::size_t code = 0; code < table.size(); ++code) {
    EXPECT_EQ(table[code].Abbrev.size(), 2u) << code;
    // Code 28 has the abbreviation AL but no name, so LanguageFromText can never yield it.
    EXPECT_EQ(table[code].Name.empty(), code == 28) << code;
  }
}

class LegacyTest : public DescriptionTest {
 protected:
  // A zeroed block has format 0, which never parses as a description, so the checksum decides.
  void Identify(std::uint16_t checksum) { IdentifyLegacyImage(image, Block{}.View(), checksum); }
};

TEST_F(LegacyTest, GivenBuildsPrintVersionAndClock) {
  Identify(0);
  // Checksum 0 maps to build 0x8201: nibbles 2, 0 and 1 print as 2.01, and bit 15 set selects
  // 24MHz; 300 maps to 0x0537, with bit 15 clear, so 12MHz.
  EXPECT_EQ(image.Description, "\0\x02"s "2.01 24MHz");
  Identify(34);
  EXPECT_EQ(image.Description, "\0\x02"s "6.20 24MHz");
  Identify(300);
  EXPECT_EQ(image.Description, "\0\x02"s "5.37 12MHz");
  EXPECT_EQ(image.DescribedType, 0);
  EXPECT_EQ(image.Language, 255);
}

TEST_F(LegacyTest, PrototypeAndUnknownChecksum) {
  Identify(39870);
  // Marker 0 and the word prototype instead of a version.
  EXPECT_EQ(image.Description, "\0\x00prototype"s);
  // A checksum that no build has.
  std::uint16_t missing = 1;
  while (LegacyBuildCode(missing)) ++missing;
  Identify(missing);
  ExpectUnknown();
}

TEST_F(LegacyTest, EveryRowPrintsItsDigitsAndNibblesAboveNineAsQuestionMarks) {
  // A nibble from 10 to 15 is expected to print as ?, for every row of the table.
  const auto digit = [](unsigned nibble) { return nibble <= 9 ? static_cast<char>('0' + nibble) : '?'; };
  for (const LegacyBuild& row : LegacyBuildTable()) {
    if (row.Code == kPrototypeBuildCode) continue;
    Identify(row.Checksum);
    const std::string expected = "\0\x02"s + digit((row.Code >> 8) & 0xFu) + "." +
                                 digit((row.Code >> 4) & 0xFu) + digit(row.Code & 0xFu) +
                                 ((row.Code & 0x8000u) != 0 ? " 24MHz" : " 12MHz");
    ASSERT_EQ(image.Description, expected) << row.Checksum;
  }
}

TEST_F(LegacyTest, DescribedSecondBlockWinsOverTheChecksum) {
  image.Language = 3;
  // Checksum 0 alone would give 2.01 24MHz; the valid format 2 block is used instead, and the
  // language left from before is reset to 255.
  IdentifyLegacyImage(image, Format2("1.07 2012-03-01").View(), 0);
  EXPECT_EQ(image.Description, "\0\x03"s "1.07 2012-03-01");
  EXPECT_EQ(image.Language, 255);
  IdentifyLegacyImage(image, Format4(kKnownType, "1.07 2012-03-01 ", "", 1).View(), 0);
  EXPECT_EQ(image.Description, "\x92\x03"s "1.07 2012-03-01 EN");
  EXPECT_EQ(image.DescribedType, kKnownType);
}

TEST(LegacyTable, RowsAreSortedDistinctAndSplitByClock) {
  const auto table = LegacyBuildTable();
  ASSERT_EQ(table.size(), 1081u);
  std::size_t fast = 0;
  std::size_t slow = 0;
  std::size_t prototypes = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      // Strictly increasing checksums also prove each checksum appears once.
      EXPECT_LT(table[i - 1].Checksum, table[i].Checksum) << i;
    }
    const std::uint16_t code = table[i].Code;
    if (code == kPrototypeBuildCode) {
      ++prototypes;
      continue;
    }
    // Bits 12 to 14 are never set; bit 15 is the clock flag and the three lower nibbles are the
    // version.
    EXPECT_EQ(code & 0x7000u, 0u) << table[i].Checksum;
    if ((code & 0x8000u) != 0)
      ++fast;
    else
      ++slow;
    // Every non-prototype row must be found again by its checksum.
    EXPECT_EQ(LegacyBuildCode(table[i].Checksum), code);
  }
  EXPECT_EQ(fast, 540u);
  EXPECT_EQ(slow, 540u);
  // 540 + 540 + 1 = 1081, every row.
  EXPECT_EQ(prototypes, 1u);
}

TEST(LegacyTable, GivenRows) {
  EXPECT_EQ(LegacyBuildCode(0), 0x8201);
  EXPECT_EQ(LegacyBuildCode(34), 0x8620);
  EXPECT_EQ(LegacyBuildCode(300), 0x0537);
  EXPECT_EQ(LegacyBuildCode(39870), 0xFFFF);
}

}  // namespace
}  // namespace quillon
