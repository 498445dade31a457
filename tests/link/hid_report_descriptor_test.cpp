/*
 * Checks that ReadHidReportLengths walks a HID report descriptor item by item and returns the
 * longest output report in bytes, counting one report ID byte, together with a Malformed flag.
 * Each case joins short items built from the constants below. The flag is checked apart from the
 * length, because cut or unbalanced input still keeps what was read before the fault. A second
 * test bounds deep pushes and cuts one descriptor at every byte.
 */
#include "link/hid_report_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Concatenates the items in the order given, so each case reads as the item sequence a descriptor
// holds.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Items of a descriptor as a device writes them.
const Bytes kVendorPage{0x06, 0x00, 0xFF};  // usage page 0xFF00 (two data bytes)
// By the HID short-item layout, the low two bits of the first byte give the data length (0, 1, 2,
// or 3 meaning four bytes), so 0x75 0x08 is report size with one data byte.
const Bytes kUsage{0x09, 0x01};
const Bytes kCollection{0xA1, 0x01};
const Bytes kEndCollection{0xC0};
const Bytes kByteFields{0x75, 0x08};  // report size 8
// Report count (0x95) and report ID (0x85), each with one data byte, so counts and IDs here stay
// below 256.
Bytes Count(std::uint8_t n) { return {0x95, n}; }
Bytes Id(std::uint8_t id) { return {0x85, id}; }
// Main items with data 0x02; only the 0x91 output items add to the result in these cases.
const Bytes kInput{0x81, 0x02};
const Bytes kOutput{0x91, 0x02};
const Bytes kFeature{0xB1, 0x02};

TEST(HidReportLengths, LongestOutputReportWithItsIdByte) {
  const struct {
    const char* what;
    Bytes descriptor;
    // Expected bytes including the ID byte, 0 when no output report exists: ID 2 with 132 bytes
    // gives 133, and bits 3+5+1 = 9 round up to 2 bytes, plus 1 makes 3.
    std::uint16_t output;
    bool malformed;
  } cases[] = {
      {"no descriptor", {}, 0, false},
      {"input reports only", Join({kVendorPage, kUsage, kCollection, kByteFields, Count(63), kInput, kEndCollection}),
       0, false},
      {"one unnumbered output report: the ID byte 0 still goes with it",
       Join({kVendorPage, kUsage, kCollection, kByteFields, Count(63), kInput, kUsage, Count(63), kOutput,
             kEndCollection}),
       64, false},
      {"a stream device: report 1 in and out, 63 bytes each",
       Join({kVendorPage, kUsage, kCollection, Id(1), kByteFields, Count(63), kUsage, kInput, kUsage, kOutput,
             kEndCollection}),
       64, false},
      {"several IDs: the longest output report counts, not the sum and not input or feature",
       Join({kVendorPage, kUsage, kCollection, kByteFields, Id(1), Count(32), kOutput, Id(2), Count(132), kOutput,
             Id(3), Count(200), kInput, Id(4), Count(250), kFeature, kEndCollection}),
       133, false},
      {"fields of one ID add up, bits rounded up to whole bytes",
       Join({kCollection, Id(5), Bytes{0x75, 0x01}, Count(3), kOutput, Bytes{0x75, 0x05}, Count(1), kOutput,
             Bytes{0x75, 0x01}, Count(1), kOutput, kEndCollection}),
       3, false},
      {"an output field with no bits is no report", Join({Bytes{0x75, 0x00}, Count(8), kOutput}), 0, false},
      {"push and pop restore size and count",
       Join({kByteFields, Count(10), Bytes{0xA4}, Count(100), kOutput, Bytes{0xB4}, kOutput}), 111, false},
      {"long items are skipped whole, even when their data looks like output items",
       Join({Bytes{0xFE, 0x04, 0x10, 0x91, 0x02, 0x95, 0xFF}, kByteFields, Count(7), kOutput}), 8, false},
      {"four-byte data (size code 3)", Join({Bytes{0x77, 0x08, 0x00, 0x00, 0x00}, Count(20), kOutput}), 21, false},
      {"huge size and count saturate",
       Join({Bytes{0x77, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0x97, 0xFF, 0xFF, 0xFF, 0xFF}, kOutput, kOutput, kOutput}),
       65535, false},
      {"a report just under the limit", Join({kByteFields, Bytes{0x96, 0xFE, 0xFF}, kOutput}), 65535, false},
      {"truncated short item: what came before counts",
       Join({kByteFields, Count(9), kOutput, Bytes{0x96, 0x10}}), 10, true},
      {"truncated four-byte item", Bytes{0x77, 0x08, 0x00}, 0, true},
      {"truncated long item header", Bytes{0xFE, 0x04}, 0, true},
      {"long item shorter than it says", Join({kByteFields, Count(4), kOutput, Bytes{0xFE, 0x09, 0x10, 0x01}}), 5,
       true},
      {"pop without push", Join({Bytes{0xB4}, kByteFields, Count(2), kOutput}), 3, true},
      {"push never popped", Join({Bytes{0xA4}, kByteFields, Count(2), kOutput}), 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HidReportLengths lengths = ReadHidReportLengths(c.descriptor);
    // In the push/pop case both outputs belong to the unnumbered report, so 100 and 10 bytes add
    // up to 110, plus the ID byte 111.
    EXPECT_EQ(lengths.Output, c.output);
    // A truncated trailing item sets the flag but keeps the earlier 9-byte report, giving 10; pop
    // without push and push never popped both still yield 2 + 1 = 3.
    EXPECT_EQ(lengths.Malformed, c.malformed);
  }
}

TEST(HidReportLengths, DeepPushesAreBoundedAndEveryPrefixOfADescriptorIsSafe) {
  // Far more pushes than kept: reported, and the pops that follow still restore a state.
  Bytes deep = Join({kByteFields, Count(2)});
  for (int i = 0; i < 1000; ++i) deep.push_back(0xA4);
  deep.insert(deep.end(), kOutput.begin(), kOutput.end());
  const HidReportLengths lengths = ReadHidReportLengths(deep);
  EXPECT_TRUE(lengths.Malformed);
  EXPECT_EQ(lengths.Output, 3);

  // 0x96 0x84 0x00 is a two-byte report count of 132, giving 133; the long item FE 02 00 carries
  // 0x91 0x02 as data, which must not count again.
  const Bytes whole = Join({kVendorPage, kUsage, kCollection, Id(2), kByteFields, Bytes{0x96, 0x84, 0x00}, kOutput,
                            Bytes{0xFE, 0x02, 0x00, 0x91, 0x02}, kEndCollection});
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const HidReportLengths cut = ReadHidReportLengths(prefix);
    // Each cut point yields either nothing yet or exactly 133, so a cut inside an item never adds
    // a partial or doubled report.
    EXPECT_TRUE(cut.Output == 0 || cut.Output == 133) << size;
  }
  EXPECT_EQ(ReadHidReportLengths(whole).Output, 133);
}

}  // namespace
}  // namespace quillon
