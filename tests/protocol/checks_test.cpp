/*
 * Checks the checksum and hex helpers: CRC-32 and CRC-16 run over "123456789" from their start
 * values, a 16-bit add-then-rotate step and the VgCheck built on it, an 8-bit hex sum, upper-case
 * hex output, and what ParseHex16 accepts. Each Step function updates a value the caller holds, so
 * the caller picks the start value and which bytes go in.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "core/checks.h"

namespace quillon {
namespace {

constexpr std::string_view kCheckText = "123456789";

TEST(ChecksTest, Crc32OfTheCheckTextIsTheMpeg2Value) {
  std::uint32_t crc = kCrc32Start;
  for (char c : kCheckText) Crc32Step(crc, static_cast<std::uint8_t>(c));
  EXPECT_EQ(crc, 0x0376E6E7u);
}

TEST(ChecksTest, Crc16OfTheCheckTextIsTheAugCcittValue) {
  std::uint16_t crc = kCrc16Start;
  for (char c : kCheckText) Crc16Step(crc, static_cast<std::uint8_t>(c));
  EXPECT_EQ(crc, 0xE5CC);
}

TEST(ChecksTest, AddRotAddsThenRotatesAcrossSixteenBits) {
  struct Case {
    std::uint16_t start;
    std::uint8_t b;
    std::uint16_t expected;
  };
  // 0x1357 plus 0 rotated left one bit gives 0x26AE, and 0x7F00 plus 0xFF gives 0x7FFF, which
  // rotates to 0xFFFE.
  const Case cases[] = {
      {0x1357, 0x00, 0x26AE},
      {0x8000, 0x00, 0x0001},  // the top bit comes round to bit 0
      {0xFFFF, 0x01, 0x0000},  // the sum wraps at 16 bits
      {0x7F00, 0xFF, 0xFFFE},
  };
  for (const Case& c : cases) {
    std::uint16_t x = c.start;
    AddRotStep16(x, c.b);
    EXPECT_EQ(x, c.expected) << std::hex << c.start << " + " << int{c.b};
  }
}

TEST(ChecksTest, HexSumOverTheCountAndDataDigits) {
  std::uint8_t x = kHexSumStart;
  // These are the count and data digits of the hex text reply "\0fl00141A2X", whose check digits
  // are A2.
  for (char c : std::string_view{"00141"}) HexSumStep(x, static_cast<std::uint8_t>(c));
  EXPECT_EQ(x, 0xA2);
  std::uint8_t wrap = 0xFF;
  HexSumStep(wrap, 0x81);  // 0x180 -> 0x80, rotated -> 0x01
  EXPECT_EQ(wrap, 0x01);
}

TEST(ChecksTest, VgCheckInvertsTheAddRotSumFromZero) {
  // Starting from 0: 0 + 0x03 rotates to 0x0006, 0x06 + 0x41 = 0x47 rotates to 0x008E, and
  // inverted that is 0xFF71; with no bytes the inverted zero is 0xFFFF.
  EXPECT_EQ(VgCheck(std::string_view{"\x03\x41", 2}), 0xFF71);
  EXPECT_EQ(VgCheck({}), 0xFFFF);
}

TEST(ChecksTest, HexDigitsAreUpperCase) {
  EXPECT_EQ(HexDigit(0), '0');
  EXPECT_EQ(HexDigit(10), 'A');
  EXPECT_EQ(HexDigit(0x1F), 'F');  // only the low nibble counts
  EXPECT_EQ(HexByte(0x00), "00");
  EXPECT_EQ(HexByte(0xA7), "A7");
  EXPECT_EQ(HexByte(0xFF), "FF");
}

TEST(ChecksTest, ParseHex16AcceptsOnlyUpperCaseDigitsThatFit) {
  struct Case {
    std::string_view text;
    bool ok;
    std::uint16_t value;
  };
  // Empty text parses as 0 and leading zeros are allowed, but a value above 16 bits, lower-case
  // letters, other letters, spaces and signs are refused.
  const Case cases[] = {
      {"", true, 0},        {"0", true, 0},         {"001", true, 1},     {"FFFF", true, 0xFFFF},
      {"0FFFF", true, 0xFFFF}, {"1000F", false, 0}, {"FFF0", true, 0xFFF0}, {"a", false, 0},
      {"1f", false, 0},     {"G", false, 0},        {" 1", false, 0},     {"-1", false, 0},
  };
  for (const Case& c : cases) {
    // 0x5555 marks the start value; the value is compared only when the parse succeeds.
    std::uint16_t value = 0x5555;
    EXPECT_EQ(ParseHex16(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ChecksTest, FailedParseLeavesTheValueAlone) {
  std::uint16_t value = 0x1234;
  // The digits "12" come before the bad character, yet value must keep 0x1234.
  EXPECT_FALSE(ParseHex16("12x", value));
  EXPECT_EQ(value, 0x1234);
}

}  // namespace
}  // namespace quillon
