#include "families/compare.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "core/checks.h"
#include "devices/link_offers.h"
#include "devices/stage_types.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr std::uint32_t kBlockSize = 128;
constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

// How the block address is written behind the request letter.
enum class Address : std::uint8_t {
  Be3,  // three bytes, most significant first
  Le3,  // three bytes, least significant first
  Le2,  // two bytes, least significant first
};

enum class Expect : std::uint8_t { Table, Hash, Sum };

// Handling that only one class needs.
enum class Rule : std::uint8_t {
  None,
  // Skips Skip..SkipEnd - 1 while comparing; asks with "C" from HashFrom on and when
  // verifying, and then expects the host hash.
  SkipHash,
  // Always asks with "L"; the blocks from SplitBlock on go out with send mode 1.
  SecondBank,
};

// One size class: how its blocks are asked for and what the answers must be.
struct CompareClass {
  std::int32_t Length;          // container length L; 0: every other kind-0 length
  std::uint32_t Blocks;         // the range ends before this block when comparing
  std::uint32_t VerifyBlocks;   // ... and before this one when verifying
  std::uint32_t First;          // first block asked
  Address Form;
  std::uint32_t Base;           // address of block 0
  std::uint32_t SplitBlock;     // from this block on the address counts from SplitBase (0: never)
  std::uint32_t SplitBase;
  Expect Check;
  std::uint32_t Table;          // image offset of the check table (32-bit little-endian words)
  std::uint32_t HashFrom;       // Table classes: blocks from here on are hashed instead
  std::int32_t SeedAdjust;      // hash seed = b * 128 + SeedAdjust
  std::uint32_t Skip;           // SkipHash: first block skipped while comparing
  std::uint32_t SkipEnd;        // SkipHash: first block after the skipped ones
  Rule Special;
};

using enum Address;
using enum Expect;
using enum Rule;

// The size classes of kind-0 images, one row each (fields as in CompareClass: cmp / ver are the
// blocks compared when comparing / verifying, sbase the address of the split block, hash the
// first hashed block). The last row stands for every length not listed. Class 1354B4 hashes the
// blocks from 9500 on, that is from address 0x128E00.
constexpr CompareClass kClasses[] = {
    // L       cmp    ver    1st form base    split sbase   check  table     hash    seed       skip  end   rule
    {0x63C8,   192,   192,   0,  Be3, 0,      0,    0,      Table, 0x6080,   kNever, 0,         0,    0,    None},
    {0x73C4,   224,   224,   0,  Be3, 0,      0,    0,      Table, 0x7000,   kNever, 0,         0,    0,    None},
    {0xD6C4,   416,   416,   0,  Be3, 0,      0,    0,      Table, 0xD000,   kNever, 0,         0,    0,    None},
    {0xE744,   448,   448,   0,  Be3, 0,      0,    0,      Table, 0xE000,   kNever, 0,         0,    0,    None},
    {0xF7C4,   480,   480,   0,  Be3, 0,      0,    0,      Table, 0xF000,   kNever, 0,         0,    0,    None},
    {0x1CE44,  896,   896,   0,  Be3, 0,      0,    0,      Table, 0x1C000,  kNever, 0,         0,    0,    None},
    {0x1D684,  912,   912,   0,  Be3, 0,      0,    0,      Table, 0x1C800,  kNever, 0,         0,    0,    None},
    {0x1E004,  960,   960,   0,  Le3, 0,      0,    0,      Sum,   0,        kNever, 0,         0,    0,    None},
    {0x3DE44,  1888,  1920,  0,  Be3, 0,      0,    0,      Table, 0x3C000,  kNever, 0,         0,    0,    None},
    {0x185CC8, 12411, 12411, 0,  Be3, 0,      0,    0,      Table, 0x183D80, 1984,   0,         1984, 2016, SkipHash},
    {0x3FF44,  1984,  1984,  0,  Be3, 0,      0,    0,      Table, 0x3E000,  kNever, 0,         0,    0,    None},
    {0x3FFC8,  1984,  1985,  0,  Be3, 0,      0,    0,      Table, 0x3E080,  kNever, 0,         0,    0,    None},
    {0x143E44, 10048, 10048, 0,  Be3, 0,      1984, 0,      Table, 0x13A100, kNever, 0,         0,    0,    SecondBank},
    {0x7FE44,  3936,  3968,  0,  Be3, 0,      0,    0,      Table, 0x7C000,  kNever, 0,         0,    0,    None},
    {0x81F44,  4032,  4032,  0,  Be3, 0,      0,    0,      Table, 0x7E000,  kNever, 0,         0,    0,    None},
    {0xE80C4,  7168,  7200,  0,  Be3, 0,      0,    0,      Table, 0xE1000,  kNever, 0,         0,    0,    None},
    {0x100CC4, 7936,  7968,  0,  Be3, 0,      0,    0,      Table, 0xF9000,  kNever, 0,         0,    0,    None},
    {0x100C44, 7936,  7968,  0,  Be3, 0,      0,    0,      Table, 0xF9000,  kNever, 0,         0,    0,    None},
    {0x103E44, 8064,  8064,  0,  Be3, 0,      0,    0,      Table, 0xFC000,  kNever, 0,         0,    0,    None},
    {0x104EC4, 8064,  8096,  0,  Be3, 0,      0,    0,      Table, 0xFD000,  kNever, 0,         0,    0,    None},
    {0x20BE44, 16256, 16256, 0,  Be3, 0,      0,    0,      Table, 0x1FC000, kNever, 0,         0,    0,    None},
    {0x1354B4, 9500,  9600,  0,  Be3, 0,      0,    0,      Table, 0x12C000, 9500,   -0x124600, 0,    0,    None},
    {0x194B,   50,    50,    0,  Be3, 0x8700, 0,    0,      Hash,  0,        kNever, 0x8700,    0,    0,    None},
    {0x214B,   64,    64,    20, Be3, 0x8000, 0,    0,      Table, 0x2000,   kNever, 0,         0,    0,    None},
    {0x886B,   256,   256,   20, Be3, 0x8000, 256,  0x4000, Table, 0x8400,   kNever, 0,         0,    0,    None},
    {0x19CCB,  800,   800,   0,  Be3, 0x9000, 0,    0,      Table, 0x19000,  kNever, 0,         0,    0,    None},
    {0x203EB,  1000,  1000,  0,  Be3, 0x8C00, 0,    0,      Table, 0x1F400,  kNever, 0,         0,    0,    None},
    {0x2188B,  1040,  1040,  20, Be3, 0x8000, 1024, 0x4000, Table, 0x20800,  kNever, 0,         0,    0,    None},
    {0x844B,   256,   256,   20, Be3, 0x8000, 0,    0,      Table, 0x8000,   kNever, 0,         0,    0,    None},
    {0x1084B,  512,   512,   20, Be3, 0x8000, 0,    0,      Table, 0x10000,  kNever, 0,         0,    0,    None},
    {0x2104B,  1024,  1024,  20, Be3, 0x8000, 0,    0,      Table, 0x20000,  kNever, 0,         0,    0,    None},
    {0x80004,  4096,  4096,  0,  Le3, 0,      0,    0,      Sum,   0,        kNever, 0,         0,    0,    None},
    {0xE004,   448,   448,   0,  Le2, 0x1000, 0,    0,      Sum,   0,        kNever, 0,         0,    0,    None},
    {0x7004,   224,   224,   0,  Le2, 0x8000, 0,    0,      Sum,   0,        kNever, 0,         0,    0,    None},
    {0x10004,  512,   512,   0,  Le2, 0,      0,    0,      Sum,   0,        kNever, 0,         0,    0,    None},
    {0,        256,   256,   0,  Le2, 0,      0,    0,      Sum,   0,        kNever, 0,         0,    0,    None},
};

const CompareClass& ClassOf(const Context& ctx) {
  const auto length = static_cast<std::int32_t>(ctx.FirmwareImage.SizeClass);
  for (const CompareClass& c : kClasses) {
    if (c.Length == length && length != 0) return c;
  }
  return kClasses[std::size(kClasses) - 1];
}

bool TagImage(const Context& ctx) {
  const std::uint8_t kind = ctx.FirmwareImage.ContainerKind;
  return kind == 1 || kind == 2;
}

std::uint8_t ByteAt(std::span<const std::uint8_t> bytes, std::uint64_t index) {
  return index < bytes.size() ? bytes[static_cast<std::size_t>(index)] : std::uint8_t{0};
}

std::array<std::uint8_t, 4> BigEndian(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>((v >> 16) & 0xFFu),
          static_cast<std::uint8_t>((v >> 8) & 0xFFu), static_cast<std::uint8_t>(v & 0xFFu)};
}

std::string AddressBytes(Address form, std::uint64_t address) {
  const auto byte = [address](int shift) { return static_cast<char>((address >> shift) & 0xFFu); };
  switch (form) {
    case Address::Be3: return {byte(16), byte(8), byte(0)};
    case Address::Le3: return {byte(0), byte(8), byte(16)};
    case Address::Le2: return {byte(0), byte(8)};
  }
  return {};
}

BlockQuery TagQuery(const Context& ctx, std::uint8_t sendMode) {
  const std::span<const std::uint8_t> bytes = ctx.FirmwareImage.Bytes.span();
  BlockQuery q;
  q.Request = "I";
  q.SendMode = sendMode;
  q.Check = BlockCheck::Tag;
  if (ctx.FirmwareImage.ContainerKind == 1) {
    // The tag sits 72 bytes before the end of the container; a container too short to hold
    // it expects zeros (and so simply differs).
    const std::int64_t at = std::int64_t{ctx.FirmwareImage.ContainerLength} - 72;
    for (std::size_t k = 0; k < 4; ++k)
      q.Expected[k] = at < 0 ? std::uint8_t{0} : ByteAt(bytes, static_cast<std::uint64_t>(at) + k);
  } else {
    // The device answers the tag bytes of the part header (offsets 8..11) last byte first.
    const std::uint64_t header = std::uint64_t{ctx.RunState.MemoryPart} * kBlockSize;
    for (std::size_t k = 0; k < 4; ++k) q.Expected[k] = ByteAt(bytes, header + 11 - k);
  }
  return q;
}

// Outcome of one pass over the blocks.
enum class Pass : std::uint8_t { Same, Different, Restart, TimedOut };

// Waits for the four tag bytes; true when they came. The CRC-32 panels count only bytes of a
// tag reply, and their tag is asked only twice when it differs.
bool AwaitTag(Context& ctx, std::array<std::uint8_t, 4>& reply, std::uint32_t& differentRun) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const bool panel = IsCrc32Family(type);
  std::uint32_t timeout = 3200;
  if (panel) {
    timeout = 20000;
    if (ctx.RunState.MemoryPart == 1) timeout = 4000;
    if (ctx.RunState.MemoryPart == 2) timeout = 3000;
  }
  ctx.Countdown = timeout;
  std::size_t count = 0;
  for (;;) {
    const std::uint32_t passed = timeout - std::min(ctx.Countdown, timeout);
    BoardProgress(ctx, static_cast<std::int32_t>(passed), static_cast<std::int32_t>(timeout));
    IspTick(ctx);
    bool got = false;
    std::uint8_t b = 0;
    while (count < reply.size() && LinkGetByte(ctx, b)) {
      got = true;
      if (panel && ctx.LastReplyCode != 'I') {
        count = 0;
        continue;
      }
      reply[count++] = b;
    }
    if (count == reply.size()) {
      if (panel && ctx.RunState.MemoryPart != 1) differentRun = 2;
      return true;
    }
    if (ctx.TimedOut || ctx.Countdown < 200) return false;
    if (!got) IspIdle(ctx, ListeningLeft(ctx));
  }
}

// Collects the four answer bytes of a block request within one 1200 ms countdown.
bool AwaitBlockAnswer(Context& ctx, std::array<std::uint8_t, 4>& reply) {
  ctx.Countdown = 1200;
  std::size_t count = 0;
  for (;;) {
    IspTick(ctx);
    bool got = false;
    std::uint8_t b = 0;
    while (count < reply.size() && LinkGetByte(ctx, b)) {
      got = true;
      reply[count++] = b;
    }
    if (count == reply.size()) return true;
    if (ctx.TimedOut || ctx.Countdown < 200) return false;
    if (!got) IspIdle(ctx, ListeningLeft(ctx));
  }
}

bool DescriptionDiffers(const Context& ctx) {
  const std::string& device = ctx.RunState.HardwareDescription;
  constexpr std::size_t kDescriptionSize = 64;
  if (device.size() != kDescriptionSize) return true;
  const std::span<const std::uint8_t> bytes = ctx.FirmwareImage.Bytes.span();
  const std::uint64_t at = std::uint64_t{ctx.RunState.MemoryPart} * kBlockSize + 64;
  for (std::size_t k = 0; k < kDescriptionSize; ++k) {
    if (ByteAt(bytes, at + k) != static_cast<std::uint8_t>(device[k])) return true;
  }
  return false;
}

// One pass over the blocks of the image.
Pass ComparePass(Context& ctx, bool verify, std::uint8_t sendMode) {
  if (ctx.FirmwareImage.ContainerKind == 2 && !verify && DescriptionDiffers(ctx)) return Pass::Different;
  const CompareRange range = CompareBlocks(ctx, verify);
  const auto progressTotal = static_cast<std::int32_t>(range.Last == 0 ? 0 : range.Last - 1);
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  constexpr int kAttempts = 5;
  constexpr std::uint32_t kDifferentAnswers = 3;
  constexpr std::uint32_t kIgnoredBlock = 127;
  std::uint32_t b = range.First;
  std::uint32_t differentRun = 0;
  bool different = false;
  while (b < range.Last && differentRun < kDifferentAnswers) {
    b = NextComparedBlock(ctx, b, verify);
    if (b >= range.Last) break;
    const BlockQuery query = BuildBlockQuery(ctx, b, verify, sendMode);
    different = false;
    bool valid = false;
    for (int attempt = 0; attempt < kAttempts && !valid; ++attempt) {
      std::array<std::uint8_t, 4> reply{};
      IspSend(ctx, query.Request, query.SendMode);
      if (query.Check == BlockCheck::Tag) {
        valid = AwaitTag(ctx, reply, differentRun);
      } else {
        valid = AwaitBlockAnswer(ctx, reply);
        if (valid && query.Check == BlockCheck::Sum)
          valid = reply[0] == static_cast<std::uint8_t>(~reply[2]) && reply[1] == static_cast<std::uint8_t>(~reply[3]);
      }
      if (ctx.TimedOut) return Pass::TimedOut;
      if (valid) {
        const std::size_t compared = query.Check == BlockCheck::Sum ? 2 : 4;
        different = !std::equal(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(compared),
                                query.Expected.begin());
        if (!verify && RandomTagType(type) && b == kIgnoredBlock) different = false;
      } else {
        LinkFlush(ctx);
        IspResync(ctx);
        if (ctx.TimedOut) return Pass::TimedOut;
      }
      BoardProgress(ctx, static_cast<std::int32_t>(b), progressTotal);
    }
    if (!valid) {
      LinkFlush(ctx);
      IspResync(ctx);
      return ctx.TimedOut ? Pass::TimedOut : Pass::Restart;
    }
    if (different) {
      ++differentRun;
    } else {
      differentRun = 0;
      ++b;
    }
  }
  return different ? Pass::Different : Pass::Same;
}

}  // namespace

CompareRange CompareBlocks(const Context& ctx, bool verify) {
  if (TagImage(ctx)) return {0, 1};
  const CompareClass& c = ClassOf(ctx);
  CompareRange range{c.First, verify ? c.VerifyBlocks : c.Blocks};
  if (StartsAtBlock24(ctx.FirmwareImage.DeviceType)) range.First = 24;
  return range;
}

std::uint32_t NextComparedBlock(const Context& ctx, std::uint32_t b, bool verify) {
  if (verify || TagImage(ctx)) return b;
  const CompareClass& c = ClassOf(ctx);
  if (c.Special == Rule::SkipHash && b >= c.Skip && b < c.SkipEnd) return c.SkipEnd;
  return b;
}

BlockQuery BuildBlockQuery(const Context& ctx, std::uint32_t b, bool verify, std::uint8_t tagSendMode) {
  if (TagImage(ctx)) return TagQuery(ctx, tagSendMode);
  const CompareClass& c = ClassOf(ctx);
  const std::span<const std::uint8_t> bytes = ctx.FirmwareImage.Bytes.span();
  const std::uint64_t blockAddress = std::uint64_t{b} * kBlockSize;
  const bool split = c.SplitBlock != 0 && b >= c.SplitBlock;

  BlockQuery q;
  char letter = verify && WritesToMemory(ctx.FirmwareImage.DeviceType) ? 'C' : 'L';
  if (c.Special == Rule::SkipHash) letter = b >= c.HashFrom || verify ? 'C' : 'L';
  if (c.Special == Rule::SecondBank) letter = 'L';
  q.Request.push_back(letter);
  const std::uint64_t address =
      split ? std::uint64_t{b - c.SplitBlock} * kBlockSize + c.SplitBase : blockAddress + c.Base;
  q.Request += AddressBytes(c.Form, address);
  q.SendMode = c.Special == Rule::SecondBank && split ? 1 : 0;

  if (c.Check == Expect::Sum) {
    q.Check = BlockCheck::Sum;
    std::uint8_t s0 = 0x9B;
    std::uint8_t s1 = 0x45;
    for (std::uint64_t k = 0; k < kBlockSize; ++k) StuffSumStep(s0, s1, ByteAt(bytes, blockAddress + k));
    q.Expected = {s0, s1, static_cast<std::uint8_t>(~s0), static_cast<std::uint8_t>(~s1)};
    return q;
  }
  const bool hashed =
      c.Check == Expect::Hash || b >= c.HashFrom || (c.Special == Rule::SkipHash && verify);
  if (hashed) {
    q.Check = BlockCheck::Hash;
    auto seed = static_cast<std::uint32_t>(blockAddress & 0xFFFFFFFFu);
    if (c.SeedAdjust >= 0) {
      IncLong(seed, static_cast<std::uint32_t>(c.SeedAdjust));
    } else {
      DecLong(seed, static_cast<std::uint32_t>(-std::int64_t{c.SeedAdjust}));
    }
    q.Expected = BigEndian(BlockHash(bytes, b, seed));
    return q;
  }
  q.Check = BlockCheck::Table;
  const std::uint64_t at = std::uint64_t{c.Table} + 4 * std::uint64_t{b};
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | ByteAt(bytes, at + static_cast<std::uint64_t>(k));
  q.Expected = BigEndian(v);
  return q;
}

std::uint32_t BlockHash(std::span<const std::uint8_t> image, std::uint32_t block, std::uint32_t seed) {
  std::uint32_t x = seed;
  const std::uint64_t start = std::uint64_t{block} * kBlockSize;
  for (std::uint32_t k = 0; k < kBlockSize; ++k) {
    IncLong(x, ByteAt(image, start + k));
    x ^= (x & 0x7F80u) >> 3;
    IncLong(x, k % 7);
    x = RotateLeft1(x);
  }
  return x;
}

bool Compare_uP(Context& ctx, bool verify, bool report, std::uint8_t sendMode) {
  // A device that stops answering would make the comparison start over for ever: each pass
  // ends after five invalid answers in a row and starts again. After the third restart the
  // comparison gives up as a time-out, so that a silent device ends the run instead.
  constexpr int kMaxRestarts = 3;
  bool different = false;
  for (int restarts = 0;; ++restarts) {
    stageTitle(ctx, verify ? "Verifying" : "Comparing");
    sendTimeBase(ctx, 5);
    if (ctx.TimedOut) return false;
    const Pass pass = ComparePass(ctx, verify, sendMode);
    if (pass == Pass::TimedOut) return false;
    if (pass == Pass::Restart) {
      if (restarts >= kMaxRestarts) {
        ctx.TimedOut = true;
        return false;
      }
      continue;
    }
    different = pass == Pass::Different;
    break;
  }
  if (report) BoardStatus(ctx, different ? "new" : "the same", 4, 0);
  return !different;
}

void stageTitle(Context& ctx, std::string_view text) {
  std::string line{text};
  const std::uint8_t parts = ctx.RunState.MemoryParts;
  if (ctx.FirmwareImage.ContainerKind == 2 && parts != 1)
    line += " " + std::to_string(ctx.RunState.MemoryPart + 1) + "/" + std::to_string(parts);
  BoardLine(ctx, ShortString(line));
}

void sendTimeBase(Context& ctx, std::uint16_t n) {
  if (ctx.FirmwareImage.ContainerKind != 0) return;
  const std::int32_t length = ClassOf(ctx).Length;
  const bool shortForm = length == 0x7004 || length == 0xE004;
  if (!shortForm && length != 0x10004 && length != 0) return;
  if (shortForm) {
    IspCommand(ctx, "\x5A\x08", false, 0);
    return;
  }
  std::uint32_t ticks = n;
  if (ctx.RunState.DoubleTimeBase) ticks *= 2;
  // The device counts the ticks up to the 16-bit overflow.
  std::uint32_t start = 0x10000;
  DecLong(start, ticks);
  const std::string command{'\x8A', static_cast<char>(start & 0xFFu), static_cast<char>((start >> 8) & 0xFFu)};
  IspCommand(ctx, command, false, 0);
}

}  // namespace quillon
