/*
 * Models a device's flash memory holding a firmware image and computes the answers its boot loader
 * gives about it. Each kind-0 container length is looked up in kLayouts to get its size class:
 * addressing, boot blocks, check type, hash table and second-processor split; kind-1 and kind-2
 * images use kFlat. The DeviceMemory constructor sizes one or two contiguous areas filled with
 * 0xFF. Load places an image as the write lays it out; WriteBlock and Erase change the memory and
 * track the highest block written per area, which CheckAnswer, TagAnswer and Description read
 * back. SealImage works on the image side, writing the tag, description copies and hash table that
 * DeviceMemory later recomputes.
 */
#include "sim/device_memory.h"

#include <algorithm>

#include "core/helpers.h"
#include "core/checks.h"

namespace quillon::sim {
namespace {

// Writes, checks, addresses and the high-water marks all work in 128-byte blocks.
constexpr std::size_t kBlock = 128;
constexpr std::size_t kDescription = 64;
// Largest image a container carries.
constexpr std::size_t kMaxPayload = 16u * 1024u * 1024u;

constexpr std::string_view kReadyLower = "ISP ready";
constexpr std::string_view kReadyDash = "ISP-Ready";
constexpr std::string_view kReadyUpper = "ISP READY";
constexpr std::string_view kReadyShort = "SP-Ready";

using A = AddressForm;
using U = EraseUnlock;
using C = BlockCheck;
using O = OptionFamily;

// Columns: container length, blocks written, first block, address form, address of block 0,
// blocks from 1024 at 0x4000, blank-check step, erase unlock, block check, check table offset,
// blocks compared, option family, option values offset, second processor from, ready text.
constexpr SizeClassLayout kLayouts[] = {
    {0x63C8, 193, 0, A::Be3, 0, false, 1, U::None, C::Hash, 0x6080, 192, O::None, 0, 0, kReadyLower},
    {0x73C4, 224, 0, A::Be3, 0, false, 3, U::KeyMsbFirst, C::Hash, 0x7000, 224, O::None, 0, 0, kReadyDash},
    {0xD6C4, 416, 0, A::Be3, 0, false, 39, U::CcKey, C::Hash, 0xD000, 416, O::ProtectionA, 0, 0, kReadyDash},
    {0xE744, 448, 0, A::Be3, 0, false, 36, U::KeyMsbFirst, C::Hash, 0xE000, 448, O::None, 0, 0, kReadyDash},
    {0xF7C4, 480, 0, A::Be3, 0, false, 35, U::PrgKeyLsbFirst, C::Hash, 0xF000, 480, O::None, 0, 0, kReadyDash},
    {0x1CE44, 896, 0, A::Be3, 0, false, 16, U::None, C::Hash, 0x1C000, 896, O::None, 0, 0, kReadyDash},
    {0x1D684, 912, 0, A::Be3, 0, false, 16, U::KeyMsbFirst, C::Hash, 0x1C800, 912, O::None, 0, 0, kReadyDash},
    {0x1E004, 960, 0, A::Le3, 0, false, 17, U::KeyMsbFirst, C::Sum, 0, 960, O::None, 0, 0, kReadyDash},
    {0x3DE44, 1920, 0, A::Be3, 0, false, 7, U::KeyMsbFirst, C::Hash, 0x3C000, 1920, O::None, 0, 0, kReadyDash},
    {0x185CC8, 12411, 0, A::Be3, 0, false, 6, U::None, C::Hash, 0x183D80, 1984, O::ProtectionD, 0, 0, kReadyLower},
    {0x3FF44, 1984, 0, A::Be3, 0, false, 8, U::CcKey, C::Hash, 0x3E000, 1984, O::ProtectionA, 0, 0, kReadyDash},
    {0x3FFC8, 1985, 0, A::Be3, 0, false, 128, U::None, C::Hash, 0x3E080, 1985, O::ProtectionD, 0, 0, kReadyLower},
    {0x143E44, 10050, 0, A::Be3, 0, false, 64, U::None, C::Hash, 0x13A100, 10048, O::ProtectionD, 0, 1985, kReadyLower},
    {0x7FE44, 3968, 0, A::Be3, 0, false, 8, U::None, C::Hash, 0x7C000, 3968, O::None, 0, 0, kReadyDash},
    {0x81F44, 4032, 0, A::Be3, 0, false, 4, U::KeyMsbFirst, C::Hash, 0x7E000, 4032, O::None, 0, 0, kReadyDash},
    {0xE80C4, 7200, 0, A::Be3, 0, false, 2, U::None, C::Hash, 0xE1000, 7200, O::ProtectionE, 0, 0, kReadyDash},
    {0x100CC4, 7968, 0, A::Be3, 0, false, 2, U::KeyMsbFirst, C::Hash, 0xF9000, 7968, O::None, 0, 0, kReadyDash},
    {0x100C44, 7968, 0, A::Be3, 0, false, 2, U::None, C::Hash, 0xF9000, 7968, O::ProtectionE, 0, 0, kReadyDash},
    {0x103E44, 8064, 0, A::Be3, 0, false, 2, U::None, C::Hash, 0xFC000, 8064, O::ProtectionE, 0, 0, kReadyDash},
    {0x104EC4, 8096, 0, A::Be3, 0, false, 2, U::None, C::Hash, 0xFD000, 8096, O::ProtectionE, 0, 0, kReadyDash},
    {0x20BE44, 16256, 0, A::Be3, 0, false, 1, U::None, C::Hash, 0x1FC000, 16256, O::ProtectionE, 0, 0, kReadyDash},
    {0x1354B4, 9600, 0, A::Be3, 0, false, 52, U::None, C::Hash, 0x12C000, 9600, O::None, 0, 0, kReadyLower},
    {0x194B, 50, 0, A::Be3, 0x8700, false, 327, U::None, C::Hash, 0, 50, O::PairedBytes, 0x1940, 0, kReadyUpper},
    {0x214B, 64, 20, A::Be3, 0x8000, false, 372, U::None, C::Hash, 0x2000, 64, O::PairedBytes, 0x2140, 0, kReadyUpper},
    {0x886B, 256, 20, A::Be3, 0x8000, false, 69, U::None, C::Hash, 0x8400, 256, O::PairedBytes, 0x8860, 0, kReadyUpper},
    {0x19CCB, 800, 0, A::Be3, 0x9000, false, 32, U::None, C::Hash, 0x19000, 800, O::PairedBytes, 0x19CC0, 0, kReadyUpper},
    {0x203EB, 1000, 0, A::Be3, 0x8C00, false, 32, U::None, C::Hash, 0x1F400, 1000, O::PairedBytes, 0x203E0, 0, kReadyUpper},
    {0x2188B, 1040, 20, A::Be3, 0x8000, true, 32, U::None, C::Hash, 0x20800, 1040, O::PairedBytes, 0x21880, 0, kReadyUpper},
    {0x844B, 256, 20, A::Be3, 0x8000, true, 32, U::None, C::Hash, 0x8000, 256, O::SingleBytes, 0x8440, 0, kReadyUpper},
    {0x1084B, 512, 20, A::Be3, 0x8000, true, 32, U::None, C::Hash, 0x10000, 512, O::SingleBytes, 0x10840, 0, kReadyUpper},
    {0x2104B, 1024, 20, A::Be3, 0x8000, true, 32, U::None, C::Hash, 0x20000, 1024, O::PairedBytes, 0x21040, 0, kReadyUpper},
    {0x80004, 4096, 0, A::Le3, 0, false, 4, U::Short, C::Sum, 0, 4096, O::None, 0, 0, kReadyShort},
    {0xE004, 448, 0, A::Le2, 0x1000, false, 32, U::None, C::Sum, 0, 448, O::ThreeBytes, 0, 0, kReadyUpper},
    {0x7004, 224, 0, A::Le2, 0x8000, false, 64, U::None, C::Sum, 0, 224, O::ThreeBytes, 0, 0, kReadyUpper},
    {0x10004, 512, 0, A::Le2, 0, false, 32, U::None, C::Sum, 0, 512, O::None, 0, 0, kReadyLower},
    {0x8004, 256, 0, A::Le2, 0, false, 64, U::None, C::Sum, 0, 256, O::None, 0, 0, kReadyLower},
};

// Used for kind-1 and kind-2 images: big-endian 3-byte addresses from 0, no boot blocks, summed
// block checks, no hash table and no second processor.
constexpr SizeClassLayout kFlat{0, 0, 0, A::Be3, 0, false, 64, U::None, C::Sum, 0, 0, O::None, 0, 0, kReadyLower};

// Image blocks from here on use the class's second way of seeding the hash.
constexpr std::uint32_t kLateHashFrom = 0x128E00;
// For example, the block at address 0x128E00 is hashed with the seed 0x4800.
constexpr std::uint32_t kLateHashShift = 0x124600;
// Second-processor blocks of the class that has one, as the block check requests name them.
constexpr std::uint32_t kSecondComparedFrom = 1984;

// Little-endian; the caller must keep at + 3 inside b.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFu);
}

// For example, 200 becomes 256, and 256 stays 256.
std::size_t RoundUp(std::size_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// The bytes of a kind-1 image the updater writes: the whole blocks in front of its tag and
// description (68 bytes at the end of the payload).
std::size_t Kind1WrittenBytes(std::size_t payload) { return payload >= 68 ? (payload - 68) / kBlock * kBlock : 0; }

// The container length counts four bytes beyond the payload; lengths of 4 or less, including
// negative ones, give 0, which the constructor rejects.
std::size_t PayloadOf(std::int32_t containerLength) {
  return containerLength > 4 ? static_cast<std::size_t>(containerLength) - 4 : 0;
}

// Where the description block lies in a kind-0 image of this class.
std::size_t Kind0DescriptionOffset(std::int32_t length) {
  const std::size_t payload = PayloadOf(length);
  // In the classes of the group with 0x214B, the description sits 71 bytes before the end. For
  // 0x214B the payload is 0x2147, so the description is at 0x2100, just in front of the option
  // values at 0x2140.
  switch (length) {
    case 0x8004: return 0x7FC0;
    case 0x10004: return 0xFFC0;
    case 0x80004: return 0x44;
    case 0x7004:
    case 0xE004: return 0;
    case 0x1E004: return 0xF0;
    case 0x194B: case 0x214B: case 0x886B: case 0x19CCB: case 0x203EB:
    case 0x2188B: case 0x844B: case 0x1084B: case 0x2104B: return payload - 71;
    default: return payload - kDescription;
  }
}

// The kind-2 header records: the parts the image is made of.
struct PartRecord {
  // The byte offset of the part's data in the payload, and its length in 128-byte blocks.
  std::size_t DataOffset = 0;
  std::size_t Blocks = 0;
};

// The parts of a kind-2 payload; false when the header does not fit the payload.
bool ReadParts(std::span<const std::uint8_t> payload, std::vector<PartRecord>& parts, std::string& error) {
  if (payload.size() < kBlock) {
    error = "a two-part image needs at least its 128-byte header record";
    return false;
  }
  // Byte 63 of the first record selects the mode. In modes 0 and 2 the part count comes from the
  // first part's data offset: an offset of 0x180 gives (384 - 128) / 128 = 2 parts, and an offset
  // of 128 or less gives one. In every other mode there is one record.
  const std::uint8_t mode = payload[63];
  std::size_t count = 1;
  if (mode == 0 || mode == 2) {
    const std::uint32_t first = Le32(payload, 0);
    count = first > kBlock ? (first - kBlock) / kBlock : 1;
    count = std::max<std::size_t>(count, 1);
  }
  if (count * kBlock > payload.size()) {
    error = "the image's header records do not fit its length";
    return false;
  }
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t at = p * kBlock;
    const std::uint64_t offset = Le32(payload, at);
    const std::uint64_t blocks = Le32(payload, at + 4);
    // Checking offset against the size first keeps the subtraction from wrapping, and the 64-bit
    // product cannot overflow for a 32-bit block count.
    if (offset > payload.size() || blocks * kBlock > payload.size() - offset) {
      error = "part " + std::to_string(p) + " of the image lies outside it";
      return false;
    }
    parts.push_back({static_cast<std::size_t>(offset), static_cast<std::size_t>(blocks)});
  }
  return true;
}

}  // namespace

// Linear search: the first matching row wins, and any length not listed gives nullptr.
const SizeClassLayout* LayoutOfClass(std::int32_t containerLength) {
  for (const SizeClassLayout& layout : kLayouts) {
    if (layout.ContainerLength == containerLength) return &layout;
  }
  return nullptr;
}

const SizeClassLayout& FlatLayout() { return kFlat; }

// Takes the first row with a split. In kLayouts only the 0x143E44 row has one: 10050 - 1985 = 8065
// blocks, or 1,032,320 bytes. This size is also used for the second memory of two-processor
// devices of other classes.
std::size_t SecondProcessorBytes() {
  for (const SizeClassLayout& layout : kLayouts) {
    if (layout.SecondProcessorFrom != 0) return std::size_t{layout.Blocks - layout.SecondProcessorFrom} * kBlock;
  }
  return 0;
}

// For each byte, x moves on by the byte, bits 7 to 14 are folded down by three, x moves on by the
// position modulo 7, and the result passes through RotateLeft1. Because the seed is the block's
// address, identical blocks at different addresses hash differently.
std::uint32_t BlockHash(std::span<const std::uint8_t> block, std::uint32_t seed) {
  std::uint32_t x = seed;
  for (std::size_t k = 0; k < block.size(); ++k) {
    IncLong(x, block[k]);
    x ^= (x & 0x7F80u) >> 3;
    IncLong(x, static_cast<std::uint32_t>(k % 7));
    x = RotateLeft1(x);
  }
  return x;
}

// Runs Crc32Step over each byte, starting from kCrc32Start; nothing is done to the result
// afterwards, so an empty span gives kCrc32Start.
std::uint32_t FirmwareTag(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = kCrc32Start;
  for (std::uint8_t b : bytes) Crc32Step(crc, b);
  return crc;
}

DeviceMemory::DeviceMemory(std::uint8_t kind, std::int32_t containerLength, std::uint32_t typeFirstBlock,
                           std::string& error, bool twoProcessors)
    : kind_(kind), length_(containerLength) {
  // On any error the constructor returns early with bytes_ empty, so callers must test error
  // before using the object.
  error.clear();
  const std::size_t payload = PayloadOf(containerLength);
  if (kind > 2) {
    error = "container kind must be 0, 1 or 2";
    return;
  }
  if (payload == 0 || payload > kMaxPayload) {
    error = "container length must be 5 to 16 MiB + 4";
    return;
  }
  std::size_t area1 = 0;
  if (kind == 0) {
    layout_ = LayoutOfClass(containerLength);
    if (layout_ == nullptr) {
      error = "container length " + std::to_string(containerLength) + " is no size class of a kind-0 image";
      return;
    }
    // A nonzero typeFirstBlock overrides the class's own first block.
    firstBlock_ = typeFirstBlock != 0 ? typeFirstBlock : layout_->FirstBlock;
    if (layout_->SecondProcessorFrom != 0) {
      // Each processor holds exactly the blocks the write sends it.
      area0_ = std::size_t{layout_->SecondProcessorFrom} * kBlock;
      area1 = std::size_t{layout_->Blocks - layout_->SecondProcessorFrom} * kBlock;
    } else {
      // The larger of the payload and the written blocks, rounded up. For class 0x63C8 the payload
      // is 25,540 bytes against 193 × 128 = 24,704, so area 0 is 25,600 bytes.
      area0_ = RoundUp(std::max<std::size_t>(payload, std::size_t{layout_->Blocks} * kBlock));
      if (twoProcessors) area1 = SecondProcessorBytes();
    }
  } else {
    layout_ = &kFlat;
    area0_ = RoundUp(payload);
    // Parts beyond the first go to the second memory part.
    if (kind == 2) area1 = area0_;
    else if (twoProcessors) area1 = SecondProcessorBytes();
  }
  // Both areas share one buffer, with area 1 starting at area0_.
  bytes_.assign(area0_ + area1, 0xFF);
}

// Any nonzero area selects the second one.
std::span<const std::uint8_t> DeviceMemory::Area(int area) const {
  const std::span<const std::uint8_t> all(bytes_);
  return area == 0 ? all.first(area0_) : all.subspan(area0_);
}

bool DeviceMemory::Load(std::span<const std::uint8_t> payload, std::string& error) {
  // The payload must be exactly the container's payload size.
  if (payload.size() != PayloadOf(length_)) {
    error = "the firmware is " + std::to_string(payload.size()) + " bytes; the layout wants " +
            std::to_string(PayloadOf(length_));
    return false;
  }
  if (const std::size_t split = SplitAt(); split != 0) {
    // As the write lays it out: the blocks from the split on in the second processor, from
    // its address 0 up to the last block written.
    const std::size_t end = std::size_t{layout_->Blocks} * kBlock;
    // For class 0x143E44, end is 1,286,400 bytes of a 1,326,656-byte payload; the remaining 40,256
    // bytes, which include the description, are not loaded.
    std::copy_n(payload.begin(), split, bytes_.begin());
    std::copy(payload.begin() + static_cast<std::ptrdiff_t>(split), payload.begin() + static_cast<std::ptrdiff_t>(end),
              bytes_.begin() + static_cast<std::ptrdiff_t>(area0_));
    highWater_[0] = split;
    highWater_[1] = end - split;
    return true;
  }
  if (kind_ == 0 || kind_ == 1) {
    std::copy(payload.begin(), payload.end(), bytes_.begin());
    // Kind 1 counts the whole blocks in front of the trailing 68 bytes. Kind 0 counts the class's
    // written blocks, even when the payload is longer.
    highWater_[0] = kind_ == 1 ? (payload.size() >= 68 ? (payload.size() - 68) / kBlock * kBlock : 0)
                               : std::size_t{layout_->Blocks} * kBlock;
    return true;
  }
  std::vector<PartRecord> parts;
  if (!ReadParts(payload, parts, error)) return false;
  const std::uint8_t mode = payload[63];
  // Mode 1 copies everything from the start to the end of the last part into area 0, header
  // records included.
  if (mode == 1) {
    const PartRecord& last = parts.back();
    const std::size_t end = last.DataOffset + last.Blocks * kBlock;
    std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(end), bytes_.begin());
    highWater_[0] = end;
    return true;
  }
  // In modes 0 and 2, part p goes to area p, and parts after the second are ignored. Mode 2 puts
  // the part's 128-byte header record in front of its data.
  for (std::size_t p = 0; p < parts.size() && p < 2; ++p) {
    std::size_t at = p == 0 ? 0 : area0_;
    std::size_t written = 0;
    if (mode == 2) {
      std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(p * kBlock), kBlock, bytes_.begin() + static_cast<std::ptrdiff_t>(at));
      at += kBlock;
      written = kBlock;
    }
    const std::size_t n = parts[p].Blocks * kBlock;
    if (written + n > AreaSize(static_cast<int>(p))) {
      error = "part " + std::to_string(p) + " does not fit its memory";
      return false;
    }
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(parts[p].DataOffset), n,
                bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    highWater_[p] = written + n;
  }
  return true;
}

// The request must hold at least this many address bytes.
std::size_t DeviceMemory::AddressBytes() const { return layout_->Form == AddressForm::Le2 ? 2 : 3; }

// For example, the bytes 01 02 03 read as 0x010203 in Be3 and as 0x030201 in Le3.
std::uint32_t DeviceMemory::ReadAddress(std::string_view request) const {
  const auto at = [&request](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(request[i])); };
  switch (layout_->Form) {
    case AddressForm::Le2: return at(0) | (at(1) << 8);
    case AddressForm::Le3: return at(0) | (at(1) << 8) | (at(2) << 16);
    default: return (at(0) << 16) | (at(1) << 8) | at(2);
  }
}

std::optional<std::size_t> DeviceMemory::BlockOffset(int area, std::uint32_t address) const {
  std::uint64_t offset = 0;
  if (area == 0) {
    // In these classes, addresses 0x4000 to 0x7FFF name blocks 1024 and up: 0x4080 gives offset
    // 131,200, which is block 1025.
    if (layout_->HighBlocksAt4000 && address >= 0x4000 && address < 0x8000) {
      offset = std::uint64_t{1024} * kBlock + (address - 0x4000);
    } else {
      if (address < layout_->AddressBase) return std::nullopt;
      offset = address - layout_->AddressBase;
    }
  } else {
    offset = address;
  }
  // The offset must fall on a block boundary and the whole block must lie inside the area.
  if (offset % kBlock != 0 || offset + kBlock > AreaSize(area)) return std::nullopt;
  return static_cast<std::size_t>(offset);
}

bool DeviceMemory::InBootArea(int area, std::size_t offset) const {
  return area == 0 && offset < std::size_t{firstBlock_} * kBlock;
}

// Erase keeps the boot blocks; clamping to area0_ keeps the start inside the area.
std::size_t DeviceMemory::EraseStart(int area) const {
  return area == 0 ? std::min<std::size_t>(std::size_t{firstBlock_} * kBlock, area0_) : 0;
}

// The offset counts across both areas. The stored value is written again after every write and
// erase, so the cell always reads back as that value.
void DeviceMemory::SetStuckCell(std::size_t offset, std::uint8_t value) {
  if (offset >= bytes_.size()) return;
  stuckAt_ = offset;
  stuckValue_ = value;
  ApplyStuckCell();
}

void DeviceMemory::ApplyStuckCell() {
  if (stuckAt_) bytes_[*stuckAt_] = stuckValue_;
}

void DeviceMemory::WriteBlock(int area, std::size_t offset, std::span<const std::uint8_t> data) {
  WritePartial(area, offset, data, data.size());
}

void DeviceMemory::WritePartial(int area, std::size_t offset, std::span<const std::uint8_t> data, std::size_t count) {
  // The count is clipped to the data and to one block; a write that would pass the area's end is
  // dropped without notice.
  count = std::min({count, data.size(), kBlock});
  if (offset + count > AreaSize(area)) return;
  const std::size_t base = area == 0 ? 0 : area0_;
  std::copy_n(data.begin(), count, bytes_.begin() + static_cast<std::ptrdiff_t>(base + offset));
  ApplyStuckCell();
  // Only full-block writes raise the high-water mark, so bytes from a partial write fall outside
  // TagAnswer's span.
  if (count == kBlock) highWater_[area == 0 ? 0 : 1] = std::max(highWater_[area == 0 ? 0 : 1], offset + kBlock);
}

void DeviceMemory::Erase(int area) {
  const std::size_t base = area == 0 ? 0 : area0_;
  const std::size_t start = EraseStart(area);
  std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(base + start),
            bytes_.begin() + static_cast<std::ptrdiff_t>(base + AreaSize(area)), std::uint8_t{0xFF});
  ApplyStuckCell();
  // The mark drops to 0 even though the boot blocks keep their data.
  highWater_[area == 0 ? 0 : 1] = 0;
}

std::optional<std::size_t> DeviceMemory::FirstNonBlank(int area) const {
  const auto bytes = Area(area);
  // Returns an offset from the start of the area, searching from the erase start, so a stuck cell
  // holding anything but 0xFF shows up here.
  for (std::size_t i = EraseStart(area); i < bytes.size(); ++i) {
    if (bytes[i] != 0xFF) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> DeviceMemory::CheckOffset(int area, std::uint32_t address) const {
  // For class 0x8004, area 0 is 0x8000 bytes, a power of two, so address 0x8080 checks the block
  // at 0x80.
  if (area == 0 && layout_->Form == AddressForm::Le2 && layout_->AddressBase == 0 && area0_ > 0 &&
      (area0_ & (area0_ - 1)) == 0) {
    // A 2-byte address space larger than the memory: the upper address lines are not decoded.
    address = static_cast<std::uint32_t>(address % area0_);
  }
  return BlockOffset(area, address);
}

std::string DeviceMemory::CheckAnswer(int area, std::size_t offset, std::uint32_t address) const {
  // The offset must come from CheckOffset, so that a whole block lies behind it.
  const auto block = Area(area).subspan(offset, kBlock);
  std::string answer;
  if (layout_->Check == BlockCheck::Sum) {
    // The sum is started with 0x9B and 0x45; the answer is s0, s1 and then their complements.
    const std::uint16_t sum = StuffSum(block, 0x9B, 0x45);
    const auto s0 = static_cast<std::uint8_t>(sum >> 8);
    const auto s1 = static_cast<std::uint8_t>(sum & 0xFFu);
    for (std::uint8_t b : {s0, s1, static_cast<std::uint8_t>(~s0), static_cast<std::uint8_t>(~s1)})
      answer.push_back(static_cast<char>(b));
    return answer;
  }
  // The hash is seeded with the address the request names, not with the offset in memory, and is
  // answered high byte first.
  std::uint32_t seed = address;
  if (layout_->ContainerLength == 0x1354B4 && address >= kLateHashFrom) seed = address - kLateHashShift;
  const std::uint32_t hash = BlockHash(block, seed);
  for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(static_cast<char>((hash >> shift) & 0xFFu));
  return answer;
}

std::string DeviceMemory::TagAnswer(int area) const {
  // The tag covers only up to the high-water mark, so after an Erase it is the tag of nothing.
  const std::size_t end = std::min(highWater_[area == 0 ? 0 : 1], AreaSize(area));
  const std::uint32_t tag = FirmwareTag(Area(area).first(end));
  std::string answer;
  for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(static_cast<char>((tag >> shift) & 0xFFu));
  return answer;
}

std::size_t DeviceMemory::SplitAt() const {
  // Nonzero only for a kind-0 image whose class has a second processor.
  return kind_ == 0 ? std::size_t{layout_->SecondProcessorFrom} * kBlock : 0;
}

DeviceMemory::Place DeviceMemory::DescriptionPlace() const {
  // The image's description block lies behind the blocks written; the firmware carries a
  // copy in the last 64 bytes of its last block, which the second processor holds.
  if (SplitAt() != 0) return {1, AreaSize(1) >= kDescription ? AreaSize(1) - kDescription : AreaSize(1)};
  if (kind_ == 0) return {0, Kind0DescriptionOffset(length_)};
  // The updater writes only the whole blocks in front of a kind-1 image's tag, so the
  // description block at the end of the image never reaches the device; the application
  // carries a copy in the last 64 bytes of what is written, and the boot loader reports that.
  const std::size_t written = Kind1WrittenBytes(PayloadOf(length_));
  // For example, a 1000-byte payload writes 896 bytes, which puts the copy at offset 832.
  return {0, written >= kDescription ? written - kDescription : PayloadOf(length_)};
}

std::string DeviceMemory::Description(int area) const {
  if (kind_ == 2) {
    // Each part's firmware carries its description in the last 64 bytes written to it.
    const std::size_t end = std::min(highWater_[area == 0 ? 0 : 1], AreaSize(area));
    if (end < kDescription) return {};
    const auto bytes = Area(area).subspan(end - kDescription, kDescription);
    return std::string(bytes.begin(), bytes.end());
  }
  // For kinds 0 and 1 only area 0 answers, and DescriptionPlace moves to area 1 itself when the
  // image is split.
  if (area != 0) return {};
  const Place place = DescriptionPlace();
  if (place.Offset + kDescription > AreaSize(place.Area)) return {};
  const auto bytes = Area(place.Area).subspan(place.Offset, kDescription);
  return std::string(bytes.begin(), bytes.end());
}

// Changes payload in place. In each kind the description copies are written before any tag, so
// every tag covers the copies.
bool SealImage(std::vector<std::uint8_t>& payload, std::uint8_t kind, std::string& error) {
  if (payload.size() > kMaxPayload) {
    error = "the image is larger than 16 MiB";
    return false;
  }
  const auto length = static_cast<std::int32_t>(payload.size() + 4);
  const std::span<const std::uint8_t> view(payload);
  if (kind == 1) {
    if (payload.size() < 68) {
      error = "a kind-1 image needs at least 68 bytes";
      return false;
    }
    const std::size_t written = Kind1WrittenBytes(payload.size());
    // The copy of the description the device reports lies in the written part.
    if (written >= kDescription)
      std::copy(payload.end() - static_cast<std::ptrdiff_t>(kDescription), payload.end(),
                payload.begin() + static_cast<std::ptrdiff_t>(written - kDescription));
    const std::uint32_t tag = FirmwareTag(view.first(written));
    // The tag sits in the first four of the trailing 68 bytes, high byte first, outside the bytes
    // it covers.
    for (int i = 0; i < 4; ++i) payload[payload.size() - 68 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((tag >> (24 - 8 * i)) & 0xFFu);
    return true;
  }
  if (kind == 2) {
    std::vector<PartRecord> parts;
    if (!ReadParts(view, parts, error)) return false;
    // Only mode 0 gets tags. Each part's record receives the description from bytes 64 to 127 of
    // that record, and its tag, little-endian, at byte 8.
    if (payload[63] != 0) {
      error = "only two-part images that write their parts' data alone carry a tag of their data";
      return false;
    }
    for (std::size_t p = 0; p < parts.size(); ++p) {
      // The copy of the part's description (in its header record) that the device reports.
      const std::size_t end = parts[p].DataOffset + parts[p].Blocks * kBlock;
      if (parts[p].Blocks * kBlock >= kDescription && p * kBlock + 128 <= payload.size())
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(p * kBlock + 64), kDescription,
                    payload.begin() + static_cast<std::ptrdiff_t>(end - kDescription));
      const std::uint32_t tag = FirmwareTag(view.subspan(parts[p].DataOffset, parts[p].Blocks * kBlock));
      PutLe32(payload, p * kBlock + 8, tag);
    }
    return true;
  }
  if (kind != 0) {
    error = "container kind must be 0, 1 or 2";
    return false;
  }
  const SizeClassLayout* layout = LayoutOfClass(length);
  if (layout == nullptr) {
    error = "an image of " + std::to_string(payload.size()) + " bytes is of no size class";
    return false;
  }
  const std::size_t description = Kind0DescriptionOffset(length);
  if (layout->SecondProcessorFrom != 0) {
    // The copy of the description the device reports, at the end of the last block written.
    const std::size_t end = std::size_t{layout->Blocks} * kBlock;
    // For class 0x143E44 this copies the description from 1,326,592 to 1,286,336, the last 64
    // bytes of block 10049, which Load puts at the end of area 1.
    if (end >= kDescription && end <= description)
      std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(description), kDescription,
                  payload.begin() + static_cast<std::ptrdiff_t>(end - kDescription));
  }
  if (layout->TableAt == 0) return true;
  // As many entries as there are blocks compared, and never into the description.
  const std::size_t entries = std::min<std::size_t>(layout->ComparedBlocks, (description - layout->TableAt) / 4);
  for (std::size_t b = layout->FirstBlock; b < entries; ++b) {
    // The address the request names and the image block the device holds there.
    std::uint32_t address = static_cast<std::uint32_t>(b * kBlock + layout->AddressBase);
    std::size_t source = b;
    // For example, block 1024 is named by address 0x4000.
    if (layout->HighBlocksAt4000 && b >= 1024) address = static_cast<std::uint32_t>((b - 1024) * kBlock + 0x4000);
    if (layout->SecondProcessorFrom != 0 && b >= kSecondComparedFrom) {
      // For class 0x143E44, compared block 1984 is named by address 0 and taken from image block
      // 1985, the first block of area 1.
      address = static_cast<std::uint32_t>((b - kSecondComparedFrom) * kBlock);
      source = b - kSecondComparedFrom + layout->SecondProcessorFrom;
    }
    // Entries stop at the first block that lies past the payload.
    if ((source + 1) * kBlock > payload.size()) break;
    std::uint32_t seed = address;
    // This seeding matches CheckAnswer, so each table entry equals the device's answer for that
    // block; entries are stored little-endian at TableAt + 4 × b.
    if (layout->ContainerLength == 0x1354B4 && address >= kLateHashFrom) seed = address - kLateHashShift;
    PutLe32(payload, layout->TableAt + 4 * b, BlockHash(view.subspan(source * kBlock, kBlock), seed));
  }
  return true;
}

}  // namespace quillon::sim
