/*
 * Tests the block-by-block comparison of a firmware image against a scripted device and the
 * helpers it relies on: block ranges, request building, expected values, block hashes, the time
 * base, stage titles and the memory-type predicates. Each bench sets the container kind and
 * length, which pick a size class, and fills the image with a fixed pattern. It then installs an
 * OnCommand script that answers block requests from the image's own check table or from sums of
 * what the device holds. The tests run Compare_uP and check the count and order of requests, the
 * board lines and status, and the boolean result. Every case builds a fresh bench, so counters and
 * scripts never carry over between cases.
 */
#include "families/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "firmware/container.h"
#include "core/checks.h"
#include "protocol/isp.h"
#include "protocol/isp_test_support.h"

namespace quillon {
namespace {

using isp_test::WireBench;

// Plain stuffed-frame types (the scripted device reads their requests): one that is not a
// memory-module type and starts at block 0, and the memory-module type 28 (starts at block 24).
constexpr std::uint16_t kPlainType = 109;
constexpr std::uint16_t kMemoryType = 28;

// Offset of the check table inside a 0x63C8 image: one little-endian 32-bit word per block, 4
// bytes apart, after the 192 data blocks (192 * 128 = 0x6000).
constexpr std::uint32_t kTable63C8 = 0x6080;

// Only kind 0 gets a size class, derived from its length; a length SizeClassOf does not recognise,
// such as 0x3000, falls back to ImageSizeClass::None.
void SetImage(Context& ctx, std::uint8_t kind, std::int32_t length) {
  ctx.FirmwareImage.ContainerKind = kind;
  ctx.FirmwareImage.ContainerLength = length;
  ctx.FirmwareImage.SizeClass = kind == 0 ? SizeClassOf(length).value_or(ImageSizeClass::None) : ImageSizeClass::None;
}

// Fixed byte pattern whose (i >> 7) term shifts it per 128-byte block, so blocks differ from one
// another: byte 1 is 0x83 and byte 128 is 0x81. NoteWritten records how many bytes hold data.
void FillImage(Context& ctx, std::size_t length) {
  std::uint8_t* bytes = ctx.FirmwareImage.Bytes.data();
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + (i >> 7)) & 0xFF);
  ctx.FirmwareImage.Bytes.NoteWritten(length);
}

// Little-endian store with no bounds check, so the caller keeps at + 4 inside the filled buffer.
void PutLe32(Context& ctx, std::size_t at, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) ctx.FirmwareImage.Bytes.data()[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Counts k from 3 down to 0, so the byte at at + 3 ends up most significant: bytes 11 22 33 44
// read as 0x44332211.
std::uint32_t LeAt(const Context& ctx, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t k = 4; k-- > 0;) v = (v << 8) | ctx.FirmwareImage.Bytes.data()[at + k];
  return v;
}

// Low 24 bits in big-endian order, for example Be3(20 * 128 + 0x8000) gives the bytes 00 8A 00.
std::string Be3(std::uint32_t x) {
  return {static_cast<char>(x >> 16), static_cast<char>((x >> 8) & 0xFF), static_cast<char>(x & 0xFF)};
}

// Four bytes big-endian: the top 24 bits through Be3, then the low byte.
std::string BeBytes(std::uint32_t v) { return Be3(v >> 8) + static_cast<char>(v & 0xFF); }

// at() throws when the request is shorter than i + 1 bytes, which makes a malformed request fail
// the test.
std::uint32_t RequestByte(const std::string& request, std::size_t i) {
  return static_cast<std::uint8_t>(request.at(i));
}

// Bytes 1..3 after the request letter form a big-endian address; dividing by 128 gives the block,
// so "L" + Be3(191 * 128) maps to block 191. No base offset is subtracted, which only suits
// classes addressed from 0.
std::uint32_t BlockOfBe3(const std::string& request) {
  return ((RequestByte(request, 1) << 16) | (RequestByte(request, 2) << 8) | RequestByte(request, 3)) / 128;
}

// Two-byte little-endian address after the letter: "L\x80\x7F" is 0x7F80, which is block 255.
std::uint32_t BlockOfLe2(const std::string& request) {
  return (RequestByte(request, 1) | (RequestByte(request, 2) << 8)) / 128;
}

// The sum answer of a legacy device for block b of its memory: both sum bytes, then both
// inverted.
std::string SumAnswer(std::span<const std::uint8_t> memory, std::uint32_t b) {
  // The memory must hold at least (b + 1) * 128 bytes, or subspan goes out of range.
  const std::uint16_t sum = StuffSum(memory.subspan(std::size_t{b} * 128, 128), 0x9B, 0x45);
  const auto s0 = static_cast<std::uint8_t>(sum >> 8);
  const auto s1 = static_cast<std::uint8_t>(sum & 0xFF);
  // Answer layout: high sum byte, low sum byte, then the complement of each in the same order.
  return {static_cast<char>(s0), static_cast<char>(s1), static_cast<char>(~s0), static_cast<char>(~s1)};
}

// A 63C8 image with a check table of its own, talking to a device of the given type.
struct TableBench : WireBench {
  // The table words 0x9A000000 + b * 0x10305 differ for each block, so an answer for one block can
  // never pass as another's.
  explicit TableBench(std::uint16_t type) : WireBench(type, 115200) {
    SetImage(Ctx, 0, 0x63C8);
    FillImage(Ctx, 0x63C8);
    for (std::uint32_t b = 0; b < 192; ++b) PutLe32(Ctx, kTable63C8 + 4 * b, 0x9A000000u + b * 0x10305u);
  }
  // Answers each block request from the image's table, except that the blocks in Wrong
  // answer a wrong value as often as their count says (-1: always).
  void AnswerFromTable() {
    // Script for every block request: it records which block was asked and answers that block's
    // table word in big-endian order.
    Device.OnCommand = [this](std::size_t, const std::string& request) {
      const std::uint32_t b = BlockOfBe3(request);
      ++Asked[b];
      std::uint32_t v = LeAt(Ctx, kTable63C8 + 4 * b);
      auto wrong = Wrong.find(b);
      // A count of 0 answers correctly; a positive count is used up one wrong answer at a time; -1
      // is never decremented, so it stays wrong.
      if (wrong != Wrong.end() && wrong->second != 0) {
        // Flipping bit 8 makes the answer differ from the table word while keeping it four bytes
        // long.
        v ^= 0x100;
        if (wrong->second > 0) --wrong->second;
      }
      return BeBytes(v);
    };
  }
  // Block number to the number of wrong answers it still gives (-1: every one).
  std::map<std::uint32_t, int> Wrong;
  // Block number to how many times the device was asked for it.
  std::map<std::uint32_t, int> Asked;
};

// With every answer right, all 192 blocks are asked once in order, from address 0 up to 191 * 128,
// under a single title.
TEST(CompareUp, TableClassAsksEveryBlockAndReportsTheSame) {
  TableBench bench(kPlainType);
  bench.AnswerFromTable();
  EXPECT_TRUE(Compare_uP(bench.Ctx, false, true, 0));
  ASSERT_EQ(bench.Device.Commands.size(), 192u);
  EXPECT_EQ(bench.Device.Commands.front(), "L" + Be3(0));
  EXPECT_EQ(bench.Device.Commands.back(), "L" + Be3(191 * 128));
  EXPECT_EQ(bench.Board.Lines, std::vector<std::string>{"Comparing"});
  EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{"the same"});
  EXPECT_FALSE(bench.Ctx.TimedOut);
}

// A block that differs is asked three times in a row before the device counts as different;
// one disturbed answer costs one more request. Types 6 and 57 ignore block 127 when comparing.
TEST(CompareUp, DifferingAnswers) {
  // Block is the block answering wrongly; AskedThatBlock and Requests are the expected request
  // counts for that block and in total.
  struct Case {
    std::uint16_t Type;
    bool Verify;
    std::uint32_t Block;
    int WrongAnswers;  // -1: always
    bool Same;
    int AskedThatBlock;
    std::size_t Requests;
  };
  // Traces: an always-wrong block 5 costs blocks 0..4 plus three tries, 8 requests. One wrong
  // answer costs one extra request (193), and two cost two (194), after which the third try
  // matches. Types 6 and 57 ask block 127 once and still report the same when comparing, but
  // verifying type 6 gives 127 + 3 = 130.
  const Case cases[] = {
      {kPlainType, false, 5, -1, false, 3, 8},
      {kPlainType, false, 5, 1, true, 2, 193},
      {kPlainType, false, 5, 2, true, 3, 194},
      {6, false, 127, -1, true, 1, 192},
      {57, false, 127, -1, true, 1, 192},
      {6, true, 127, -1, false, 3, 130},
      {6, false, 126, -1, false, 3, 129},
  };
  for (const Case& c : cases) {
    TableBench bench(c.Type);
    bench.Wrong[c.Block] = c.WrongAnswers;
    bench.AnswerFromTable();
    EXPECT_EQ(Compare_uP(bench.Ctx, c.Verify, true, 0), c.Same) << c.Type << " block " << c.Block;
    EXPECT_EQ(bench.Asked[c.Block], c.AskedThatBlock) << c.Type << " block " << c.Block;
    EXPECT_EQ(bench.Device.Commands.size(), c.Requests) << c.Type << " block " << c.Block;
    EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{c.Same ? "the same" : "new"});
    EXPECT_EQ(bench.Board.Lines, std::vector<std::string>{c.Verify ? "Verifying" : "Comparing"});
  }
}

// The result still says same or different when report is false; only the status line is left out.
TEST(CompareUp, WithoutReportNoStatusIsShown) {
  for (const int wrong : {0, -1}) {
    TableBench bench(kPlainType);
    bench.Wrong[0] = wrong;
    bench.AnswerFromTable();
    EXPECT_EQ(Compare_uP(bench.Ctx, false, false, 0), wrong == 0);
    EXPECT_TRUE(bench.Board.Statuses.empty());
    EXPECT_EQ(bench.Board.Lines, std::vector<std::string>{"Comparing"});
  }
}

// A legacy image of an unlisted length: the time base goes first, then one sum request per
// block with the two-byte address.
struct SumBench : WireBench {
  // The length 0x3000 selects the sum class, which compares 256 blocks, so 256 * 128 bytes are
  // filled. Memory copies them, so the device starts out identical to the image.
  SumBench() : WireBench(kPlainType, 115200) {
    SetImage(Ctx, 0, 0x3000);
    FillImage(Ctx, 256 * 128);
    Memory.assign(Ctx.FirmwareImage.Bytes.data(), Ctx.FirmwareImage.Bytes.data() + 256 * 128);
  }
  // Blocks answer the sum of what the device holds; Bad(b) says whether this answer for block
  // b breaks the complement rule (in the pair BrokenPair, 0 or 1: its complement byte repeats
  // the sum byte), Silent that no block request is answered.
  void Answer() {
    // A request starting with 0x8A is the time base and is acknowledged with "+" even when Silent.
    // Only block requests go unanswered.
    Device.OnCommand = [this](std::size_t, const std::string& request) -> std::string {
      if (request[0] == '\x8A') return "+";
      if (Silent) return {};
      const std::uint32_t b = BlockOfLe2(request);
      std::string answer = SumAnswer(Memory, b);
      // Overwriting a complement byte with its sum byte always breaks the pair, because no byte
      // equals its own complement.
      if (Bad(b)) answer[2 + BrokenPair] = answer[BrokenPair];
      return answer;
    };
  }
  std::vector<std::uint8_t> Memory;  // what the device holds
  // Decides per request; the default breaks nothing.
  std::function<bool(std::uint32_t)> Bad = [](std::uint32_t) { return false; };
  // Which pair gets broken: 0 for the high byte, 1 for the low byte.
  std::size_t BrokenPair = 0;
  bool Silent = false;
};

// 257 requests: the time base, then blocks 0..255 with little-endian two-byte addresses, the last
// being 255 * 128 = 0x7F80.
TEST(CompareUp, SumClassSendsTheTimeBaseAndChecksTheSums) {
  SumBench bench;
  bench.Answer();
  EXPECT_TRUE(Compare_uP(bench.Ctx, false, true, 0));
  ASSERT_EQ(bench.Device.Commands.size(), 257u);
  EXPECT_EQ(bench.Device.Commands[0], std::string("\x8A\xFB\xFF", 3));
  EXPECT_EQ(bench.Device.Commands[1], std::string("L\x00\x00", 3));
  EXPECT_EQ(bench.Device.Commands[256], std::string("L\x80\x7F", 3));
  EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{"the same"});
}

// An answer whose bytes are not each other's complements is no difference, only a disturbed
// answer: it is asked again; five of them in a row start the comparison over.
TEST(CompareUp, InvalidSumAnswersAreRetriedAndFiveRestartTheComparison) {
  // Titles counts the "Comparing" lines, which is one per pass over the blocks.
  struct Case {
    int BadAnswers;  // the first requests of block 30 that get a broken answer
    std::size_t BrokenPair;
    std::size_t Titles;
    std::size_t Requests;
  };
  // Traces: 1 and 4 broken answers add 1 and 4 requests to 257. With 5, the first pass sends the
  // time base, blocks 0..29 and five tries of block 30 (36 requests), then restarts with 257 more,
  // 293 in all.
  const Case cases[] = {{1, 0, 1, 258}, {4, 0, 1, 261}, {5, 0, 2, 263 + 30},
                        {1, 1, 1, 258}, {5, 1, 2, 263 + 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.BadAnswers << " broken in pair " << c.BrokenPair);
    SumBench bench;
    int bad = c.BadAnswers;
    // The counter is shared by reference and decremented only on requests for block 30; the
    // post-decrement breaks exactly the first BadAnswers of them.
    bench.Bad = [&bad](std::uint32_t b) { return b == 30 && bad-- > 0; };
    bench.BrokenPair = c.BrokenPair;
    bench.Answer();
    EXPECT_TRUE(Compare_uP(bench.Ctx, false, true, 0));
    EXPECT_EQ(bench.Board.Lines.size(), c.Titles);
    EXPECT_EQ(bench.Device.Commands.size(), c.Requests);
    EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{"the same"});
    EXPECT_FALSE(bench.Ctx.TimedOut);
  }
}

TEST(CompareUp, SumThatDiffersMakesTheDeviceNew) {
  SumBench bench;
  // Flips one bit in the device's copy of block 3 while the image keeps the original, so the
  // answered sum differs from the expected one.
  bench.Memory[3 * 128 + 7] ^= 0x40;
  bench.Answer();
  EXPECT_FALSE(Compare_uP(bench.Ctx, false, true, 0));
  // The time base, blocks 0..2, then block 3 three times.
  EXPECT_EQ(bench.Device.Commands.size(), 1u + 3u + 3u);
  EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{"new"});
}

// A device that stops answering would restart the comparison for ever; after the third
// restart it gives up as a time-out.
TEST(CompareUp, SilentDeviceEndsWithATimeOutAfterThreeRestarts) {
  // Every block request goes unanswered, so each pass ends after five tries of block 0 and starts
  // over. Four passes (the first plus three restarts) give four titles and 4 * 6 requests.
  SumBench bench;
  bench.Silent = true;
  bench.Answer();
  EXPECT_FALSE(Compare_uP(bench.Ctx, false, true, 0));
  EXPECT_TRUE(bench.Ctx.TimedOut);
  EXPECT_EQ(bench.Board.Lines, std::vector<std::string>(4, "Comparing"));
  // Each pass: the time base, then five requests of the first block.
  EXPECT_EQ(bench.Device.Commands.size(), 4u * 6u);
  EXPECT_TRUE(bench.Board.Statuses.empty());
}

TEST(CompareUp, StopEndsTheComparisonWithFalse) {
  SumBench bench;
  bench.Silent = true;
  bench.Answer();
  // Schedules IspStop at 3000 ms of virtual time. The comparison must end within the next second,
  // still in its first pass and without a status.
  bench.Clock.After(3000, [&] { IspStop(bench.Ctx); });
  EXPECT_FALSE(Compare_uP(bench.Ctx, false, true, 0));
  EXPECT_EQ(bench.Board.Lines.size(), 1u);
  EXPECT_LT(bench.NowMs(), 3000u + 1000u);
  EXPECT_TRUE(bench.Board.Statuses.empty());
}

// Images of several parts compare the part's description with the device's first: when they
// differ the device is new without a single block request.
TEST(CompareUp, KindTwoComparesDescriptionThenTag) {
  // Requests is how many "I" tag requests reach the device.
  struct Case {
    bool SameDescription;
    bool Verify;
    bool SameTag;
    bool Result;
    std::size_t Requests;
  };
  // Traces: a differing description when comparing gives false with no request. A matching
  // description with a matching tag needs one request. A wrong tag is asked three times, like a
  // differing block. When verifying, a differing description still leads to the tag request, which
  // matches.
  const Case cases[] = {
      {false, false, true, false, 0},
      {true, false, true, true, 1},
      {true, false, false, false, 3},
      {false, true, true, true, 1},
  };
  for (const Case& c : cases) {
    WireBench bench(kPlainType, 115200);
    // A kind-2 image of three 128-byte parts' worth of header space plus 4096 bytes; the test
    // reads the third part from offset 2 * 128.
    SetImage(bench.Ctx, 2, 3 * 128 + 4096);
    FillImage(bench.Ctx, 3 * 128 + 4096);
    // Part 3 of 3 (the tag request of a part goes out with the part's send mode, which the
    // scripted device reads unwrapped for parts other than the second).
    bench.Ctx.RunState.MemoryParts = 3;
    // MemoryPart counts from 0, so part 2 of 3 shows as "3/3" in the title.
    bench.Ctx.RunState.MemoryPart = 2;
    const std::uint8_t* part = bench.Ctx.FirmwareImage.Bytes.data() + 2 * 128;
    // The device's description is compared with the 64 bytes at offset 64 of the part.
    std::string description(reinterpret_cast<const char*>(part) + 64, 64);
    if (!c.SameDescription) description[10] = static_cast<char>(description[10] ^ 1);
    bench.Ctx.RunState.HardwareDescription = description;
    // Expected tag: part bytes 8..11 in reverse order.
    std::string tag{static_cast<char>(part[11]), static_cast<char>(part[10]), static_cast<char>(part[9]),
                    static_cast<char>(part[8])};
    if (!c.SameTag) tag[3] = static_cast<char>(tag[3] ^ 1);
    // Every request gets the same tag answer, so repeat requests see the same value.
    bench.Device.OnCommand = [&tag](std::size_t, const std::string&) { return tag; };
    EXPECT_EQ(Compare_uP(bench.Ctx, c.Verify, true, 0), c.Result);
    EXPECT_EQ(bench.Device.Commands, std::vector<std::string>(c.Requests, "I"));
    EXPECT_EQ(bench.Board.Lines, std::vector<std::string>{c.Verify ? "Verifying 3/3" : "Comparing 3/3"});
    EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{c.Result ? "the same" : "new"});
  }
}

// For kind 1 the tag is the four bytes found 72 bytes before the container's end, taken in their
// stored order. A single "I" request with send mode 1 covers the whole image.
TEST(CompareUp, KindOneTagComesFromTheEndOfTheContainer) {
  WireBench bench(kPlainType, 115200);
  constexpr std::int32_t kLength = 0x2345;
  SetImage(bench.Ctx, 1, kLength);
  FillImage(bench.Ctx, kLength);
  const std::uint8_t* bytes = bench.Ctx.FirmwareImage.Bytes.data();
  const std::string tag(reinterpret_cast<const char*>(bytes) + kLength - 72, 4);
  bench.Device.OnCommand = [&tag](std::size_t, const std::string&) { return tag; };
  EXPECT_TRUE(Compare_uP(bench.Ctx, true, false, 0));
  EXPECT_EQ(bench.Device.Commands, std::vector<std::string>{"I"});
  const BlockQuery q = BuildBlockQuery(bench.Ctx, 0, true, 1);
  EXPECT_EQ(q.Request, "I");
  EXPECT_EQ(q.SendMode, 1);
  EXPECT_EQ(q.Check, BlockCheck::Tag);
  EXPECT_EQ(std::string(q.Expected.begin(), q.Expected.end()), tag);
}

// A kind-1 container shorter than 72 bytes has no tag position inside it, and the expected value
// is all zeros.
TEST(CompareUp, ShortKindOneContainerExpectsZerosInsteadOfReadingOutside) {
  Context ctx;
  SetImage(ctx, 1, 10);
  const BlockQuery q = BuildBlockQuery(ctx, 0, false, 0);
  EXPECT_EQ(q.Expected, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

// ---- block requests and expected values ----

class BlockQueries : public ::testing::Test {
 protected:
  // Always fills 0x400000 bytes whatever the length, so every block index and table offset used
  // below stays inside filled data.
  void Image(std::int32_t length, std::uint16_t type = kPlainType) {
    SetImage(ctx, 0, length);
    ctx.FirmwareImage.DeviceType = type;
    FillImage(ctx, 0x400000);
  }
  // Big-endian bytes of the hash, the order BlockQuery::Expected uses.
  std::array<std::uint8_t, 4> Hashed(std::uint32_t b, std::uint32_t seed) const {
    const std::uint32_t v = BlockHash(ctx.FirmwareImage.Bytes.span(), b, seed);
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
  }
  // Stores 0x44332211 little-endian and returns it big-endian, matching how table checks expect a
  // stored word.
  std::array<std::uint8_t, 4> TableWord(std::uint32_t at) {
    PutLe32(ctx, at, 0x44332211u);
    return {0x44, 0x33, 0x22, 0x11};
  }
  Context ctx;
};

TEST_F(BlockQueries, RangesFollowTheClassTheTypeAndTheKind) {
  struct Case {
    std::uint8_t Kind;
    std::int32_t Length;
    std::uint16_t Type;
    bool Verify;
    std::uint32_t First;
    std::uint32_t Last;
  };
  // Last is one past the final block: 0x63C8 gives 0..192, and 192 blocks are asked. Verifying can
  // widen the range (0x3DE44: 1888 to 1920). Some types and classes start later (24, 20), and
  // kinds 1 and 2 have a single query.
  const Case cases[] = {
      {0, 0x63C8, kPlainType, false, 0, 192},     {0, 0x3DE44, kPlainType, false, 0, 1888},
      {0, 0x3DE44, kPlainType, true, 0, 1920},    {0, 0x1354B4, kPlainType, true, 0, 9600},
      {0, 0x886B, kPlainType, false, 20, 256},    {0, 0x3000, kPlainType, false, 0, 256},
      {0, 0x8004, kPlainType, false, 0, 256},     {0, 0x10004, kPlainType, false, 0, 512},
      {0, 0x63C8, 28, false, 24, 192},            {0, 0x886B, 230, true, 24, 256},
      {1, 0x63C8, 28, false, 0, 1},               {2, 0x4000, 38, true, 0, 1},
  };
  for (const Case& c : cases) {
    SetImage(ctx, c.Kind, c.Length);
    ctx.FirmwareImage.DeviceType = c.Type;
    const CompareRange r = CompareBlocks(ctx, c.Verify);
    EXPECT_EQ(r.First, c.First) << std::hex << c.Length << " type " << std::dec << c.Type;
    EXPECT_EQ(r.Last, c.Last) << std::hex << c.Length << " type " << std::dec << c.Type;
  }
}

TEST_F(BlockQueries, TableClassesReadTheirTable) {
  Image(0x63C8);
  const auto expected = TableWord(0x6080 + 4 * 17);
  const BlockQuery q = BuildBlockQuery(ctx, 17, false, 0);
  EXPECT_EQ(q.Request, "L" + Be3(17 * 128));
  EXPECT_EQ(q.SendMode, 0);
  EXPECT_EQ(q.Check, BlockCheck::Table);
  EXPECT_EQ(q.Expected, expected);
}

// "C" asks memory-module types when verifying; "L" everything else.
TEST_F(BlockQueries, RequestLetter) {
  struct Case {
    std::uint16_t Type;
    bool Verify;
    char Letter;
  };
  for (const Case& c : {Case{kMemoryType, true, 'C'}, Case{kMemoryType, false, 'L'}, Case{kPlainType, true, 'L'},
                        Case{102, true, 'C'}}) {
    Image(0x3DE44, c.Type);
    EXPECT_EQ(BuildBlockQuery(ctx, 40, c.Verify, 0).Request[0], c.Letter) << c.Type;
  }
}

TEST_F(BlockQueries, AddressForms) {
  struct Case {
    std::int32_t Length;
    std::uint32_t Block;
    std::string Address;
  };
  // Address forms per class: a big-endian address plus a base (0x8000, 0x9000, 0x8C00), with
  // 0x2188B blocks from 1024 on restarting at 0x4000. Otherwise the address is little-endian: 959
  // * 128 = 0x1DF80 gives 80 DF 01. Some classes add a base here too: 0xE004 adds 0x1000 (0xDF80
  // to 0xEF80) and 0x7004 adds 0x8000.
  const Case cases[] = {
      {0x214B, 20, Be3(20 * 128 + 0x8000)},
      {0x886B, 255, Be3(255 * 128 + 0x8000)},
      {0x2188B, 1023, Be3(1023 * 128 + 0x8000)},
      {0x2188B, 1030, Be3(6 * 128 + 0x4000)},
      {0x19CCB, 3, Be3(3 * 128 + 0x9000)},
      {0x203EB, 999, Be3(999 * 128 + 0x8C00)},
      {0x1E004, 959, std::string("\x80\xDF\x01", 3)},
      {0x80004, 4095, std::string("\x80\xFF\x07", 3)},
      {0xE004, 447, std::string("\x80\xEF", 2)},
      {0x7004, 1, std::string("\x80\x80", 2)},
      {0x10004, 511, std::string("\x80\xFF", 2)},
      {0x3000, 2, std::string("\x00\x01", 2)},
  };
  for (const Case& c : cases) {
    Image(c.Length);
    EXPECT_EQ(BuildBlockQuery(ctx, c.Block, false, 0).Request, "L" + c.Address) << std::hex << c.Length;
  }
}

// Each sum class expects the answer a correct device would give, sum and complement bytes
// included.
TEST_F(BlockQueries, SumClassesExpectTheBlockSum) {
  for (const std::int32_t length : {0x1E004, 0x80004, 0xE004, 0x7004, 0x10004, 0x3000}) {
    Image(length);
    const BlockQuery q = BuildBlockQuery(ctx, 9, false, 0);
    EXPECT_EQ(q.Check, BlockCheck::Sum);
    const std::string answer = SumAnswer(ctx.FirmwareImage.Bytes.span(), 9);
    EXPECT_EQ(std::string(q.Expected.begin(), q.Expected.end()), answer) << std::hex << length;
  }
}

// The largest class skips its boot area while comparing and hashes from block 1984 on, asked
// with "C"; when verifying every block is asked with "C" and hashed.
TEST_F(BlockQueries, Class185CC8) {
  // Below block 1984 the expected values come from the table at 0x183D80, as with other table
  // classes. When comparing, blocks 1984..2015 are skipped, and blocks from 2016 are hashed with
  // their address as seed and asked with "C". When verifying nothing is skipped and block 5 is
  // hashed too.
  Image(0x185CC8);
  struct Skip {
    std::uint32_t Block;
    bool Verify;
    std::uint32_t Asked;
  };
  for (const Skip& s : {Skip{1983, false, 1983}, Skip{1984, false, 2016}, Skip{2015, false, 2016},
                        Skip{2016, false, 2016}, Skip{1990, true, 1990}}) {
    EXPECT_EQ(NextComparedBlock(ctx, s.Block, s.Verify), s.Asked) << s.Block << " " << s.Verify;
  }
  const auto table = TableWord(0x183D80 + 4 * 1983);
  BlockQuery q = BuildBlockQuery(ctx, 1983, false, 0);
  EXPECT_EQ(q.Request, "L" + Be3(1983 * 128));
  EXPECT_EQ(q.Check, BlockCheck::Table);
  EXPECT_EQ(q.Expected, table);

  q = BuildBlockQuery(ctx, 2016, false, 0);
  EXPECT_EQ(q.Request, "C" + Be3(2016 * 128));
  EXPECT_EQ(q.Check, BlockCheck::Hash);
  EXPECT_EQ(q.Expected, Hashed(2016, 2016 * 128));

  q = BuildBlockQuery(ctx, 5, true, 0);
  EXPECT_EQ(q.Request, "C" + Be3(5 * 128));
  EXPECT_EQ(q.Expected, Hashed(5, 5 * 128));
  EXPECT_EQ(CompareBlocks(ctx, false).Last, 12411u);
}

// Blocks up to 9499 use the table at 0x12C000. From 9500 on, the seed is the block address minus
// 0x124600, and 9500 * 128 is 0x128E00.
TEST_F(BlockQueries, Class1354B4HashesItsLastBlocksWithAShiftedSeed) {
  Image(0x1354B4);
  const auto table = TableWord(0x12C000 + 4 * 9499);
  BlockQuery q = BuildBlockQuery(ctx, 9499, true, 0);
  EXPECT_EQ(q.Check, BlockCheck::Table);
  EXPECT_EQ(q.Expected, table);
  q = BuildBlockQuery(ctx, 9500, true, 0);
  EXPECT_EQ(q.Check, BlockCheck::Hash);
  EXPECT_EQ(q.Expected, Hashed(9500, 0x128E00 - 0x124600));
  q = BuildBlockQuery(ctx, 9599, true, 0);
  EXPECT_EQ(q.Expected, Hashed(9599, 9599 * 128 - 0x124600));
}

// Blocks past 1984 of this class are addressed from the start of a second bank with send mode 1:
// block 1985 goes out at 128. Their expected words still come from the table at 0x13A100, indexed
// by the full block number.
TEST_F(BlockQueries, Class143E44AsksTheSecondBankWithSendModeOne) {
  Image(0x143E44, kMemoryType);
  const BlockQuery low = BuildBlockQuery(ctx, 1983, true, 0);
  EXPECT_EQ(low.Request, "L" + Be3(1983 * 128));
  EXPECT_EQ(low.SendMode, 0);
  const BlockQuery high = BuildBlockQuery(ctx, 1985, true, 0);
  EXPECT_EQ(high.Request, "L" + Be3(128));
  EXPECT_EQ(high.SendMode, 1);
  const auto table = TableWord(0x13A100 + 4 * 1985);
  EXPECT_EQ(BuildBlockQuery(ctx, 1985, true, 0).Expected, table);
}

// The 0x8700 base serves both as the address offset and as the hash seed.
TEST_F(BlockQueries, Class194BHashesEveryBlock) {
  Image(0x194B);
  const BlockQuery q = BuildBlockQuery(ctx, 3, false, 0);
  EXPECT_EQ(q.Request, "L" + Be3(3 * 128 + 0x8700));
  EXPECT_EQ(q.Check, BlockCheck::Hash);
  EXPECT_EQ(q.Expected, Hashed(3, 3 * 128 + 0x8700));
}

// Fixed results that pin the hash down against any change in how it is computed.
TEST(BlockHash, KnownValues) {
  std::vector<std::uint8_t> zeros(128, 0);
  EXPECT_EQ(BlockHash(zeros, 0, 0), 0xC0D9F20Eu);
  std::vector<std::uint8_t> ramp(256);
  for (std::size_t k = 0; k < 128; ++k) ramp[128 + k] = static_cast<std::uint8_t>(k * 37 + 5);
  EXPECT_EQ(BlockHash(ramp, 1, 0x4800), 0x5BC7692Cu);
  std::vector<std::uint8_t> ones(128, 0xFF);
  EXPECT_EQ(BlockHash(ones, 0, 0xFFFFFFFFu), 0x303FC0EFu);
  // Bytes beyond the end count as zero.
  EXPECT_EQ(BlockHash(std::span<const std::uint8_t>(zeros).first(5), 0, 0), 0xC0D9F20Eu);
  // Neither a short span nor an empty one with a block far past its end is read out of range:
  // missing bytes count as zero, which gives the all-zero result.
  EXPECT_EQ(BlockHash({}, 1000, 0), 0xC0D9F20Eu);
}

// ---- time base, stage title, type predicates ----

TEST(SendTimeBase, FormsByClass) {
  // Command holds the exact bytes expected for each class, N and doubling setting. Kinds 1 and 2
  // and the 0x80004, 0x1E004 and 0x63C8 classes send no time base.
  struct Case {
    std::uint8_t Kind;
    std::int32_t Length;
    bool Double;
    std::uint16_t N;
    std::string Command;  // empty: nothing is sent
  };
  const Case cases[] = {
      {0, 0x7004, false, 5, std::string("\x5A\x08", 2)},
      {0, 0xE004, true, 16000, std::string("\x5A\x08", 2)},
      {0, 0x10004, false, 5, std::string("\x8A\xFB\xFF", 3)},
      {0, 0x3000, false, 65, std::string("\x8A\xBF\xFF", 3)},
      {0, 0x3000, true, 16000, std::string("\x8A\x00\x83", 3)},
      {0, 0x8004, false, 16000, std::string("\x8A\x80\xC1", 3)},
      {0, 0x80004, false, 5, ""},
      {0, 0x1E004, false, 5, ""},
      {0, 0x63C8, false, 5, ""},
      {1, 0x3000, false, 5, ""},
      {2, 0x10004, false, 5, ""},
  };
  for (const Case& c : cases) {
    WireBench bench(kPlainType, 115200);
    SetImage(bench.Ctx, c.Kind, c.Length);
    bench.Ctx.RunState.DoubleTimeBase = c.Double;
    // Acknowledging every command keeps sendTimeBase from timing out, which the test checks after
    // each case.
    bench.Device.OnCommand = [](std::size_t, const std::string&) { return std::string{"+"}; };
    sendTimeBase(bench.Ctx, c.N);
    const std::vector<std::string> expected = c.Command.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{c.Command};
    EXPECT_EQ(bench.Device.Commands, expected) << std::hex << c.Length;
    EXPECT_FALSE(bench.Ctx.TimedOut);
  }
}

TEST(StageTitle, NamesThePartOfAMultiPartImage) {
  struct Case {
    std::uint8_t Kind;
    std::uint8_t Parts;
    std::uint8_t Part;
    std::string Line;
  };
  // The "n/m" suffix appears only for kind 2 with more than one part, numbered MemoryPart + 1 of
  // MemoryParts.
  const Case cases[] = {
      {2, 2, 0, "Writing to memory 1/2"},
      {2, 3, 2, "Writing to memory 3/3"},
      {2, 1, 0, "Writing to memory"},
      {0, 2, 1, "Writing to memory"},
      {1, 2, 1, "Writing to memory"},
  };
  for (const Case& c : cases) {
    isp_test::RecordingBoard board;
    Context ctx;
    ctx.Board = &board;
    ctx.FirmwareImage.ContainerKind = c.Kind;
    ctx.RunState.MemoryParts = c.Parts;
    ctx.RunState.MemoryPart = c.Part;
    stageTitle(ctx, "Writing to memory");
    EXPECT_EQ(board.Lines, std::vector<std::string>{c.Line});
  }
  Context ctx;
  // A context without a board is accepted and shows nothing.
  stageTitle(ctx, "Comparing");  // no board: nothing to show, nothing to break
}

TEST(MemoryTypes, WritesToMemoryAndVerifiedAfterWrite) {
  struct Case {
    std::uint16_t Type;
    bool Writes;
    bool Verified;
  };
  // Verified implies Writes in every listed case, while types such as 102 and 116 write without
  // being verified; type 0 is neither.
  const Case cases[] = {
      {4, false, false},   {5, true, true},     {27, false, false},  {28, true, true},    {30, true, true},
      {31, false, false},  {102, true, false},  {116, true, false},  {119, true, false},  {125, true, false},
      {126, false, false}, {131, true, true},   {136, true, false},  {137, true, true},   {150, true, false},
      {225, true, true},   {230, false, false}, {239, true, false},  {240, true, true},   {260, false, false},
      {293, false, false}, {306, false, false}, {314, true, true},   {315, false, false}, {0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WritesToMemory(c.Type), c.Writes) << c.Type;
    EXPECT_EQ(VerifiedAfterWrite(c.Type), c.Verified) << c.Type;
  }
}

}  // namespace
}  // namespace quillon
