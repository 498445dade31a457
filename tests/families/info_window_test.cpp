/*
 * Builds the firmware information text from the context's firmware list and image, and these tests
 * check its layout. List entries are padded so that the first " v" of every entry lines up with
 * the longest name part. When the first entry names a wireless controller from the catalogue, a
 * blank line and one line per embedded version slot follow. Those slot lines come from seven-byte
 * records read out of the firmware image by formatEmbeddedVersion and are sorted by name. The
 * fixture fills the list and pokes records into the image before each build.
 */
#include "families/info_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/context.h"
#include "families/data/wireless_names.h"
#include "firmware/catalogue.h"

namespace quillon {
namespace {

// Looks names up in the catalogue, so list entries match whatever name the catalogue holds for a
// type.
std::string CatalogueName(std::uint16_t type) {
  return LookupDevice(type, {}).Name;
}

// Splits on CRLF and keeps no empty tail. Text that does not end in CRLF loses its last piece and
// fails the check.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the text does not end with a line end";
  return lines;
}

// A line of blanks only gives an empty view.
std::string_view WithoutLeadingBlanks(std::string_view line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : line.substr(first);
}

class InfoWindowText : public ::testing::Test {
 protected:
  // Count is set from the vector, so texts must fit in Entries.
  void SetList(const std::vector<std::string>& texts) {
    ctx.FirmwareList.Count = static_cast<std::int32_t>(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) ctx.FirmwareList.Entries[i].Text = texts[i];
  }
  // Copies a seven-byte record into the image and notes the end of the written range with
  // NoteWritten.
  void Poke(std::uint32_t offset, std::array<std::uint8_t, kEmbeddedRecordSize> record) {
    std::memcpy(ctx.FirmwareImage.Bytes.data() + offset, record.data(), record.size());
    ctx.FirmwareImage.Bytes.NoteWritten(offset + record.size());
  }
  // A list whose first entry is the firmware of the wireless controller of type 157 and
  // whose second entry has the longest name part, so that every wireless name is padded.
  void SetWirelessList() {
    SetList({CatalogueName(157) + " v3.01 2015-06-01", std::string(60, 'Z') + " v1.00 2011-01-01"});
  }
  static constexpr std::size_t kLongWidth = 61;  // " v" of the 60-character name

  Context ctx;
};

// With an empty firmware list, the text is empty and both counts are zero.
TEST_F(InfoWindowText, NoFirmwareGivesAnEmptyWindow) {
  const FirmwareInfoText info = BuildFirmwareInfoText(ctx);
  EXPECT_EQ(info.Text, "");
  EXPECT_EQ(info.Longest, 0u);
  EXPECT_EQ(info.Lines, 0u);
}

TEST_F(InfoWindowText, AlignsTheVersionColumnAndLeavesLinesWithoutVersionAlone) {
  SetList({"Keypad KP-1 v1.02 2012-01-01", "Long named module LM-22 v2.00", "Bus converter BC-9",
           "Reader vx v3.10"});
  const FirmwareInfoText info = BuildFirmwareInfoText(ctx);
  // " v" starts at 24 in the longest name, so every "v" of a version stands in column 25;
  // the first " v" of an entry counts, even when it starts a word.
  EXPECT_EQ(info.Text,
            "Keypad KP-1             v1.02 2012-01-01\r\n"
            "Long named module LM-22 v2.00\r\n"
            "Bus converter BC-9\r\n"
            "Reader" + std::string(18, ' ') + "vx v3.10\r\n");
  // The first line is the longest: 24 characters before its "v" and 16 from there on.
  EXPECT_EQ(info.Longest, 40u);
  EXPECT_EQ(info.Lines, 4u);
}

// The wireless part is one blank line plus one line per slot. It is added only when the first list
// entry holds a wireless controller's name, even inside a longer text. A controller named in a
// later entry adds nothing.
TEST_F(InfoWindowText, WirelessPartOnlyWhenTheFirstEntryIsAWirelessController) {
  ASSERT_TRUE(CatalogueKnows(157) && CatalogueKnows(158));
  const struct {
    std::vector<std::string> list;
    std::size_t lines;
  } cases[] = {
      {{CatalogueName(157) + " v3.01"}, 1 + 1 + kEmbeddedSlotCount},
      {{"Firmware for " + CatalogueName(158) + " v3.02"}, 1 + 1 + kEmbeddedSlotCount},
      {{"Alpha module v1.00", CatalogueName(157) + " v3.01"}, 2},
      {{CatalogueName(2) + " v1.00"}, 1},
  };
  for (const auto& c : cases) {
    SetList(c.list);
    const FirmwareInfoText info = BuildFirmwareInfoText(ctx);
    EXPECT_EQ(info.Lines, c.lines) << c.list.front();
    EXPECT_EQ(SplitLines(info.Text).size(), c.lines) << c.list.front();
  }
}

TEST_F(InfoWindowText, MatchingAndMismatchingSlots) {
  SetWirelessList();
  const auto& slots = EmbeddedVersionSlots();
  // Slot 0 holds the record of device code 0; slot 1's code byte is not 1.
  Poke(slots[0].Offset, {0, 1, 0x05, 0x20, 0x12, 0x03, 0x01});
  Poke(slots[1].Offset, {99, 2, 0x10, 0x20, 0x13, 0x12, 0x31});
  // Every other slot is still zero, so only slot 0 matches at all.
  const FirmwareInfoText info = BuildFirmwareInfoText(ctx);
  const std::vector<std::string> lines = SplitLines(info.Text);
  ASSERT_EQ(lines.size(), 2 + 1 + kEmbeddedSlotCount);
  // A blank line parts the list from the wireless lines.
  EXPECT_EQ(lines[2], "");

  const std::string pad(kLongWidth - 4, ' ');
  const std::string name0 = WirelessDeviceName(0);
  const std::vector<std::string> wireless(lines.begin() + 3, lines.end());
  const std::string unknownZero = pad + "??? v0.00 0000-00-00";
  const std::string unknownSlot1 = pad + "??? v2.10 2013-12-31";
  const std::string known = std::string(kLongWidth - name0.size() - 1, ' ') + name0 + " v1.05 2012-03-01";
  EXPECT_EQ(std::count(wireless.begin(), wireless.end(), unknownZero), 38);
  EXPECT_EQ(std::count(wireless.begin(), wireless.end(), unknownSlot1), 1);
  EXPECT_EQ(std::count(wireless.begin(), wireless.end(), known), 1);
  // The "???" lines keep their order among themselves: zero versions before slot 1's.
  EXPECT_LT(std::find(wireless.begin(), wireless.end(), unknownZero),
            std::find(wireless.begin(), wireless.end(), unknownSlot1));
  // The Z line and each wireless line are both 77 characters, so the longest equals the Z line.
  EXPECT_EQ(info.Longest, lines[1].size());
  EXPECT_EQ(info.Lines, lines.size());
}

// Each slot gets its expected code, so every line is named. The minor byte counts up so that no
// two lines are alike. Sorting ignores the blanks that right-align the names.
TEST_F(InfoWindowText, WirelessLinesSortByNameWhateverTheirPadding) {
  SetWirelessList();
  std::uint8_t minor = 0x10;
  for (const EmbeddedVersionSlot& slot : EmbeddedVersionSlots())
    Poke(slot.Offset, {slot.ExpectedCode, 1, minor++, 0x20, 0x14, 0x07, 0x15});
  const std::vector<std::string> lines = SplitLines(BuildFirmwareInfoText(ctx).Text);
  ASSERT_EQ(lines.size(), 2 + 1 + kEmbeddedSlotCount);
  const std::vector<std::string> wireless(lines.begin() + 3, lines.end());

  std::vector<std::string> names;
  for (const std::string& line : wireless) {
    ASSERT_EQ(line.compare(kLongWidth - 1, 2, " v"), 0) << line;  // "v" in the list's version column
    names.emplace_back(WithoutLeadingBlanks(line.substr(0, kLongWidth - 1)));
  }
  EXPECT_TRUE(std::is_sorted(wireless.begin(), wireless.end(), [](const std::string& a, const std::string& b) {
    return WithoutLeadingBlanks(a) < WithoutLeadingBlanks(b);
  }));
  std::vector<std::string> expected;
  for (const EmbeddedVersionSlot& slot : EmbeddedVersionSlots()) {
    const char* name = WirelessDeviceName(slot.NameCode);
    ASSERT_NE(name, nullptr) << int{slot.NameCode};
    expected.emplace_back(name);
  }
  // Every slot's name once (the order is the lines' order, checked above).
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(FormatEmbeddedVersion, FormatsBcdAndPadsToTheColumn) {
  std::vector<std::uint8_t> bytes(64, 0);
  const std::uint8_t record[] = {7, 1, 0x05, 0x20, 0x12, 0x03, 0x01};
  std::copy(std::begin(record), std::end(record), bytes.begin() + 8);
  const std::uint8_t odd[] = {0, 0xFF, 0xAB, 0x99, 0x99, 0x12, 0x31};
  std::copy(std::begin(odd), std::end(odd), bytes.begin() + 20);
  bytes[61] = 0;
  bytes[62] = 9;
  bytes[63] = 0x99;
  const std::string name0 = WirelessDeviceName(0);
  const struct {
    std::uint32_t offset;
    int width;
    std::uint8_t nameCode;
    std::string want;
  } cases[] = {
      {8, 0, 255, "??? v1.05 2012-03-01"},
      {8, 10, 255, "      ??? v1.05 2012-03-01"},
      {8, 3, 200, "??? v1.05 2012-03-01"},
      {8, -5, 255, "??? v1.05 2012-03-01"},
      {8, 0, 0, name0 + " v1.05 2012-03-01"},
      {8, static_cast<int>(name0.size()) + 3, 0, "  " + name0 + " v1.05 2012-03-01"},
      // The major byte plus 0x30 wraps as a byte; the other bytes show as hex digits.
      {20, 0, 255, "??? v/.AB 9999-12-31"},
      // A record running past the end reads the missing bytes as 0.
      {61, 0, 255, "??? v9.99 0000-00-00"},
      {64, 0, 255, "??? v0.00 0000-00-00"},
      {std::numeric_limits<std::uint32_t>::max(), 0, 255, "??? v0.00 0000-00-00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatEmbeddedVersion(bytes, c.offset, c.width, c.nameCode), c.want) << c.offset << " " << c.width;
}

// Slots are spaced evenly through the image, as slot 20 checks, and the last slot's name code is
// 246.
TEST(FormatEmbeddedVersion, EverySlotRecordLiesInsideTheImage) {
  for (const EmbeddedVersionSlot& slot : EmbeddedVersionSlots())
    EXPECT_LE(std::size_t{slot.Offset} + kEmbeddedRecordSize, ImageBuffer::size()) << slot.Offset;
  EXPECT_EQ(EmbeddedVersionSlots()[20].Offset, 0x64830u + 20u * 0x7020u);
  EXPECT_EQ(EmbeddedVersionSlots()[39].NameCode, 246);
}

// Checks all 256 codes. Only the listed codes have a name, and every other code gives nullptr.
TEST(WirelessNames, KnownCodesHaveNamesAndOthersNone) {
  for (int code = 0; code <= 255; ++code) {
    const bool named = code <= 21 || code == 24 || code == 25 || (code >= 27 && code <= 38) || code == 40 ||
                       code == 41 || code == 246 || code == 252;
    EXPECT_EQ(WirelessDeviceName(static_cast<std::uint8_t>(code)) != nullptr, named) << code;
  }
}

}  // namespace
}  // namespace quillon
