// Sample description blocks and payloads, and legacy images made to a given checksum.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "firmware/container.h"
#include "core/checks.h"
#include "tool_test_files.h"
#include "tools/sample/sample_image.h"

namespace quillon::sample {
namespace {

using Block = std::array<std::uint8_t, 64>;

// One run of expected bytes, copied into the expected block starting at Offset.
struct Field {
  std::size_t Offset;
  std::string Bytes;
};

// Expected block for one description format. The sum covers bytes SumFirst through SumLast
// inclusive, and its low byte is stored at SumAt.
struct BlockCase {
  const char* Name;
  DescriptionLayout Spec;
  std::vector<Field> Fields;  // every byte of the block other than these and the sum is 0
  std::size_t SumFirst;
  std::size_t SumLast;
  std::size_t SumAt;
};

// Pads the text with spaces to exactly 32 characters; the text must be at most 32 long, or the
// subtraction wraps.
std::string Name32(const std::string& text) { return text + std::string(32 - text.size(), ' '); }

DescriptionLayout Full() {
  DescriptionLayout layout;
  layout.Type = 0x0123;
  layout.Version = "1.07";
  layout.Date = "2023-05-06";
  layout.Language = 4;
  layout.Name = "PANEL ENGLISH";
  return layout;
}

// Format 6 needs a three-part version and a different date. Its case expects the digits alone, so
// "1.23.456" and "7890-12-34" become the 14 bytes at offset 4.
DescriptionLayout WithFormat(int format) {
  DescriptionLayout layout = Full();
  layout.Format = format;
  if (format == 6) {
    layout.Version = "1.23.456";
    layout.Date = "7890-12-34";
  }
  return layout;
}

// Each case lists the bytes expected in the block and an inclusive byte range whose sum modulo 256
// lands at SumAt; Format2, for instance, sums bytes 1 through 15 into byte 16.
const BlockCase kBlockCases[] = {
    {"Format1", WithFormat(1), {{0, "\x01"}, {1, "1.07"}}, 1, 4, 5},
    {"Format2", WithFormat(2), {{0, "\x02"}, {1, "1.07 2023-05-06"}}, 1, 15, 16},
    {"Format3",
     WithFormat(3),
     {{0, "\x03"}, {1, "\x23"}, {2, "1.07 2023-05-06 "}, {18, Name32("PANEL ENGLISH")}},
     1, 17, 50},
    // The language byte at 50 counts into the sum at 51.
    {"Format4",
     WithFormat(4),
     {{0, "\x04"}, {1, "\x23"}, {2, "1.07 2023-05-06 "}, {18, Name32("PANEL ENGLISH")}, {50, "\x04"}},
     1, 17, 51},
    {"Format5",
     WithFormat(5),
     {{0, "\x05"}, {1, "\x04\x01\x23"}, {4, "1.07 2023-05-06 "}, {20, Name32("PANEL ENGLISH")}},
     0, 19, 52},
    {"Format6",
     WithFormat(6),
     {{0, "\x06"}, {1, "\x04\x01\x23"}, {4, "12345678901234"}, {18, Name32("PANEL ENGLISH")}},
     0, 17, 50},
};

// Runs once per entry of kBlockCases, named by the entry's Name through CaseName.
class DescriptionBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DescriptionBlockTest, PlacesFieldsAndSum) {
  const auto& c = GetParam();
  // The block must match a 64-byte array built only from the case's fields, zeros and the sum.
  const Block block = MakeDescriptionBlock(c.Spec);

  Block expected{};
  for (const auto& field : c.Fields)
    for (std::size_t i = 0; i < field.Bytes.size(); ++i)
      expected[field.Offset + i] = static_cast<std::uint8_t>(field.Bytes[i]);
  // The sum is taken over the expected bytes, so every field already placed counts into it.
  unsigned sum = 0;
  for (std::size_t i = c.SumFirst; i <= c.SumLast; ++i) sum += expected[i];
  // Format 4 keeps its language byte at 50, outside the contiguous range, yet the sum at 51 still
  // includes it.
  if (c.Spec.Format == 4) sum += expected[50];
  expected[c.SumAt] = static_cast<std::uint8_t>(sum % 256);
  EXPECT_EQ(block, expected);

  // With BreakSum set, only the sum byte may differ, and it must be one more modulo 256; 255 wraps
  // to 0.
  DescriptionLayout broken = c.Spec;
  broken.BreakSum = true;
  Block off = expected;
  off[c.SumAt] = static_cast<std::uint8_t>((sum + 1) % 256);
  EXPECT_EQ(MakeDescriptionBlock(broken), off);
}

INSTANTIATE_TEST_SUITE_P(Formats, DescriptionBlockTest, ::testing::ValuesIn(kBlockCases),
                         quillon::testing_tools::CaseName());

// Names longer than 32 characters keep their first 32. Embedded NULs are copied as ordinary bytes,
// and the rest is padded with spaces: 9 bytes plus 23 spaces.
TEST(DescriptionBlockTest, NameFieldIsCutAt32AndMayHoldNuls) {
  DescriptionLayout layout = WithFormat(5);
  layout.Name = std::string(40, 'N');
  Block block = MakeDescriptionBlock(layout);
  EXPECT_EQ(std::string(block.begin() + 20, block.begin() + 52), std::string(32, 'N'));

  layout.Name = std::string("OWN\0NOTE\0", 9);
  block = MakeDescriptionBlock(layout);
  EXPECT_EQ(std::string(block.begin() + 20, block.begin() + 52),
            std::string("OWN\0NOTE\0", 9) + std::string(23, ' '));
}

// Outside formats 1 to 6, byte 0 still holds the format, and the remaining 63 bytes must not all
// be zero.
TEST(DescriptionBlockTest, OtherFormatsAreTheFormatByteAndFiller) {
  for (int format : {0, 7, 200, 255}) {
    DescriptionLayout layout = Full();
    layout.Format = format;
    const Block block = MakeDescriptionBlock(layout);
    EXPECT_EQ(block[0], format);
    EXPECT_NE(std::vector<std::uint8_t>(block.begin() + 1, block.end()), std::vector<std::uint8_t>(63, 0))
        << "format " << format;
  }
}

// Builds a layout holding only the texts and format, so each bad case differs in one field.
DescriptionLayout Texts(int format, const std::string& version, const std::string& date) {
  DescriptionLayout layout;
  layout.Format = format;
  layout.Version = version;
  layout.Date = date;
  return layout;
}

// Rejected inputs: a version not shaped like "1.07" for formats 1 to 5, a version not shaped like
// "1.23.456" for format 6, dates not shaped like "2023-05-06", and formats outside 0 to 255.
TEST(DescriptionBlockTest, RefusesMalformedTexts) {
  const DescriptionLayout bad[] = {
      Texts(1, "1.7", "2023-05-06"),      Texts(1, "1.0a", "2023-05-06"),
      Texts(2, "1.07", "2023/05/06"),     Texts(5, "1.07", "23-05-06"),
      Texts(5, "1.23.456", "2023-05-06"), Texts(6, "1.23", "2023-05-06"),
      Texts(6, "1.23.456", "7890-12-3x"), Texts(-1, "1.07", "2023-05-06"),
      Texts(256, "1.07", "2023-05-06")};
  for (const auto& block : bad)
    EXPECT_THROW(MakeDescriptionBlock(block), std::invalid_argument)
        << block.Format << " " << block.Version << " " << block.Date;
}

// Payload of Kind and Length whose description block is expected to start at BlockAt.
struct PayloadCase {
  int Kind;
  std::size_t Length;
  std::size_t BlockAt;
};

class PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTest, CarriesTheBlockWhereTheUpdaterLooks) {
  const auto [kind, length, at] = GetParam();
  const DescriptionLayout layout = WithFormat(5);
  // 11 is the seed for the filler bytes.
  const Bytes payload = MakePayload(kind, length, layout, 11);
  ASSERT_EQ(payload.size(), length);
  const Block block = MakeDescriptionBlock(layout);
  // The block is compared byte by byte at BlockAt; the length assertion above keeps the 64 bytes
  // inside the payload.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), payload.begin() + static_cast<std::ptrdiff_t>(at)));
}

// Kind 0 places the block by length. 0x8000 and 0x10000 put it in the last 64 bytes, and 0x80000
// puts it at 0x44. Some lengths put it at the end minus 64 or minus 71. Kind 1 uses offset 8 at
// length 72, else the end minus 64; kind 2 always uses 64.
INSTANTIATE_TEST_SUITE_P(
    Places, PayloadTest,
    ::testing::Values(PayloadCase{0, 0x8000, 0x7FC0}, PayloadCase{0, 0x10000, 0xFFC0},
                      PayloadCase{0, 0x80000, 0x44}, PayloadCase{0, 0x7000, 0},
                      PayloadCase{0, 0xE000, 0}, PayloadCase{0, 0x1E000, 0xF0},
                      PayloadCase{0, 25540, 25540 - 64}, PayloadCase{0, 1266864, 1266864 - 64},
                      PayloadCase{0, 6471, 6471 - 71}, PayloadCase{0, 135239, 135239 - 71},
                      PayloadCase{1, 72, 8}, PayloadCase{1, 5000, 5000 - 64},
                      PayloadCase{2, 128, 64}, PayloadCase{2, 70000, 64}));

// Kind-2 payload length, whether a description is included, and the block count expected in the
// header.
struct PartCase {
  std::size_t Length;
  bool Described;
  std::uint32_t Blocks;  // whole blocks from offset 256 on
};

class KindTwoPartTest : public ::testing::TestWithParam<PartCase> {};

// The header record the updater and the simulated device read a kind-2 image's one part from:
// data offset, block count, no extra erase bytes, mode 0 (the part's data written alone).
TEST_P(KindTwoPartTest, HeaderRecordNamesTheWholeBlocksBehindIt) {
  // Blocks are 128 bytes counted from offset 256, rounded down. For 1000, (1000 - 256) / 128 gives
  // 5; for 383, the 127 bytes make 0.
  const auto [length, described, blocks] = GetParam();
  const Bytes payload =
      MakePayload(2, length, described ? std::optional(WithFormat(5)) : std::nullopt, 13);
  // The little-endian word at 0 must be the data offset 256, and the word at 4 the block count.
  EXPECT_EQ(testing_tools::LittleEndian32(payload, 0), 256u);
  EXPECT_EQ(testing_tools::LittleEndian32(payload, 4), blocks);
  EXPECT_EQ(payload[12], 0);
  EXPECT_EQ(payload[63], 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, KindTwoPartTest,
                         ::testing::Values(PartCase{128, true, 0}, PartCase{383, true, 0},
                                           PartCase{384, true, 1}, PartCase{1000, true, 5},
                                           PartCase{70000, true, 544}, PartCase{4096, false, 30}));

// Equal seeds must give equal payloads and different seeds different ones; seed 0 still must not
// give all zeros.
TEST(PayloadTest, SeedDecidesTheFiller) {
  EXPECT_EQ(MakePayload(2, 4096, std::nullopt, 5), MakePayload(2, 4096, std::nullopt, 5));
  EXPECT_NE(MakePayload(2, 4096, std::nullopt, 5), MakePayload(2, 4096, std::nullopt, 6));
  EXPECT_NE(MakePayload(2, 4096, std::nullopt, 0), Bytes(4096, 0));
}

TEST(PayloadTest, WithoutDescriptionNoFormatCodeStandsAtTheBlock) {
  // Over many seeds the filler would put a format code 1..6 at the block now and then.
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    // With a description, kind 2 would hold it at 64. Kind 1 at length 100 would hold it at 36,
    // which is 100 minus 64.
    const Bytes kind2 = MakePayload(2, 128, std::nullopt, seed);
    EXPECT_FALSE(kind2[64] >= 1 && kind2[64] <= 6) << "seed " << seed;
    const Bytes kind1 = MakePayload(1, 100, std::nullopt, seed);
    EXPECT_FALSE(kind1[36] >= 1 && kind1[36] <= 6) << "seed " << seed;
  }
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    // Both legacy spots are checked: 0x7FC0 is the last 64 bytes of a 32 KiB image, and 0x7F40
    // lies 64 bytes before it.
    const Bytes legacy = MakePayload(0, 0x8000, std::nullopt, seed);
    EXPECT_FALSE(legacy[0x7FC0] >= 1 && legacy[0x7FC0] <= 6) << "seed " << seed;
    EXPECT_FALSE(legacy[0x7F40] >= 1 && legacy[0x7F40] <= 6) << "seed " << seed;
  }
}

// Kind 0 rejects lengths other than its fixed sizes. With a description, kinds 1 and 2 need at
// least 72 and 128 bytes. Kind 3 and lengths beyond kMaxPayload are always rejected.
TEST(PayloadTest, RefusesImpossibleSizes) {
  const DescriptionLayout layout;
  EXPECT_THROW(MakePayload(0, 1000, std::nullopt), std::invalid_argument);
  EXPECT_THROW(MakePayload(0, 0x8001, layout), std::invalid_argument);
  EXPECT_THROW(MakePayload(1, 71, layout), std::invalid_argument);
  EXPECT_THROW(MakePayload(2, 127, layout), std::invalid_argument);
  EXPECT_THROW(MakePayload(3, 1000, std::nullopt), std::invalid_argument);
  EXPECT_THROW(MakePayload(1, static_cast<std::size_t>(kMaxPayload) + 1, std::nullopt),
               std::invalid_argument);
  // Without a description kinds 1 and 2 take any length.
  EXPECT_EQ(MakePayload(1, 10, std::nullopt).size(), 10u);
  // A zero-length kind-2 payload is accepted when no description is given.
  EXPECT_EQ(MakePayload(2, 0, std::nullopt).size(), 0u);
}

// Image length and the 16-bit checksum to force; the checksum also serves as the filler seed.
struct LegacyCase {
  std::size_t Length;
  std::uint16_t Checksum;
};

class LegacyChecksumTest : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyChecksumTest, ChangesOnlyBytesInFrontOfTheLast64) {
  const auto [length, checksum] = GetParam();
  const Bytes original = MakePayload(0, length, std::nullopt, checksum);
  Bytes payload = original;
  // The checksum is computed over the last 128 bytes only, so the forced image must reproduce it
  // there.
  ASSERT_TRUE(ForceLegacyChecksum(payload, checksum));
  const auto last128 = std::span<const std::uint8_t>(payload).subspan(length - 128);
  EXPECT_EQ(StuffSum(last128, 0x9B, 0x45), checksum);

  int changed = 0;
  // At most three bytes may change, and all of them must lie in the 64 bytes just before the last
  // 64.
  for (std::size_t i = 0; i < length; ++i) {
    if (payload[i] == original[i]) continue;
    ++changed;
    EXPECT_TRUE(i >= length - 128 && i < length - 64) << "byte " << i << " changed";
  }
  EXPECT_LE(changed, 3);
}

// Both supported lengths are tried with checksums from 0 through 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Checksums, LegacyChecksumTest,
    ::testing::Values(LegacyCase{0x8000, 0}, LegacyCase{0x8000, 34}, LegacyCase{0x8000, 300},
                      LegacyCase{0x8000, 39870}, LegacyCase{0x10000, 0}, LegacyCase{0x10000, 34},
                      LegacyCase{0x10000, 300}, LegacyCase{0x10000, 39870},
                      LegacyCase{0x10000, 0xFFFF}));

// Any length other than 0x8000 or 0x10000 is refused, including zero, and the buffer must be left
// exactly as it was.
TEST(LegacyChecksumTest, OnlyFor32And64KiBImages) {
  for (std::size_t length : {0x7000u, 0x8001u, 0x7FFFu, 0x20000u, 0u}) {
    Bytes payload(length, 0);
    EXPECT_FALSE(ForceLegacyChecksum(payload, 34)) << length;
    EXPECT_EQ(payload, Bytes(length, 0));
  }
}

}  // namespace
}  // namespace quillon::sample
