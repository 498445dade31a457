// The simulated device's program memory: how the boot loader of each image size class lays
// it out (block count, address form of its requests, the boot area it keeps to itself, the
// second processor), and what the boot loader computes over it (blank check, block checks,
// the firmware tag, the description it reports).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sim {

// How a block address travels in the boot loader's requests.
enum class AddressForm : std::uint8_t { Be3, Le3, Le2 };

// The keys the boot loader wants before it erases.
enum class EraseUnlock : std::uint8_t {
  None,
  KeyMsbFirst,    // "(" KEY1 and "T" KEY2, most significant byte first
  PrgKeyLsbFirst, // "(" PRGKEY1 and "T" PRGKEY2, least significant byte first
  CcKey,          // CC KEY1 and CC KEY2, least significant byte first
  Short,          // "(" 60 and "T" D0
};

// What the boot loader answers to a block check request.
enum class BlockCheck : std::uint8_t {
  Sum,   // the two-byte running check from 9B 45 over the block, then both bytes inverted
  Hash,  // the 32-bit block hash seeded with the block's address, most significant byte first
};

// The option registers of the chip family behind the boot loader.
enum class OptionFamily : std::uint8_t { None, ThreeBytes, PairedBytes, SingleBytes, ProtectionA, ProtectionD, ProtectionE };

// Memory layout of one image size class (kind-0 images) or of the flat kind-1 and kind-2
// images (ContainerLength 0 in the table entry that stands for them).
struct SizeClassLayout {
  std::int32_t ContainerLength = 0;
  std::uint32_t Blocks = 0;         // blocks the updater writes
  std::uint32_t FirstBlock = 0;     // blocks below this hold the boot loader itself
  AddressForm Form = AddressForm::Be3;
  std::uint32_t AddressBase = 0;    // device address of block 0
  bool HighBlocksAt4000 = false;    // blocks from 1024 on live at device address 0x4000
  std::uint32_t BlankStep = 64;     // the updater's progress per "." of the blank check
  EraseUnlock Unlock = EraseUnlock::None;
  BlockCheck Check = BlockCheck::Sum;
  std::uint32_t TableAt = 0;        // where the image keeps the expected block checks (0 = none)
  std::uint32_t ComparedBlocks = 0; // blocks the updater compares
  OptionFamily Options = OptionFamily::None;
  std::uint32_t OptionBytesAt = 0;  // where the image keeps the expected option values
  std::uint32_t SecondProcessorFrom = 0;  // blocks from here go to the second processor (0 = none)
  std::string_view ReadyText = "ISP ready";
};

// The layout of a kind-0 image of container length L; nullptr when L is no size class.
const SizeClassLayout* LayoutOfClass(std::int32_t containerLength);
// The layout of the flat images of kinds 1 and 2 (3-byte addresses, most significant first).
const SizeClassLayout& FlatLayout();

// The 32-bit block hash: x from seed; per byte k: x += byte; x ^= (x & 0x7F80) >> 3;
// x += k mod 7; x rotated left by one bit.
std::uint32_t BlockHash(std::span<const std::uint8_t> block, std::uint32_t seed);
// The firmware tag of a stretch of memory: CRC-32 (polynomial 04C11DB7 from FFFFFFFF, no
// reflection) over it.
std::uint32_t FirmwareTag(std::span<const std::uint8_t> bytes);

// Bytes of the second processor's memory: the blocks the class with a second processor sends
// there.
std::size_t SecondProcessorBytes();

// The device's memory: area 0 (the main processor or memory part 0) and area 1 (the second
// processor or memory part 1), one after the other.
//
// The class with a second processor splits its image where the updater's write splits it:
// image blocks below SecondProcessorFrom lie in area 0 at their own offset, the blocks from
// there up to the last one written lie in area 1 from offset 0. What the image carries behind
// its last written block (block check table, description block) never reaches the device.
class DeviceMemory {
 public:
  // Lays the memory out for an image of this kind and container length; the device type's
  // boot area (firstBlock, 0 = the class's own) applies to kind 0 only. A device with two
  // processors (twoProcessors) has the second processor's memory as area 1 whatever the image
  // class; the class with a second processor has it in any case. Empty error = ok.
  DeviceMemory(std::uint8_t kind, std::int32_t containerLength, std::uint32_t typeFirstBlock, std::string& error,
               bool twoProcessors = false);

  // A faulty cell: the byte at offset of the memory (as Bytes() counts) always reads value,
  // whatever was erased or written there.
  void SetStuckCell(std::size_t offset, std::uint8_t value);

  const SizeClassLayout& Layout() const { return *layout_; }
  std::uint8_t Kind() const { return kind_; }
  std::int32_t ContainerLength() const { return length_; }
  std::size_t AreaSize(int area) const { return area == 0 ? area0_ : bytes_.size() - area0_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::span<const std::uint8_t> Area(int area) const;

  // Puts a firmware payload into memory as the updater would have written it (split between
  // the processors as the write splits it). False with a message when the payload does not
  // fit the layout.
  bool Load(std::span<const std::uint8_t> payload, std::string& error);

  // Byte count of a block address of this layout in a request.
  std::size_t AddressBytes() const;
  // The address in the first AddressBytes() bytes of request (no bounds beyond that).
  std::uint32_t ReadAddress(std::string_view request) const;
  // Offset of the 128-byte block at a device address in an area; nullopt when the address
  // is not a block of that area.
  std::optional<std::size_t> BlockOffset(int area, std::uint32_t address) const;
  // Whether the block at offset lies in the boot loader's own area.
  bool InBootArea(int area, std::size_t offset) const;

  void WriteBlock(int area, std::size_t offset, std::span<const std::uint8_t> data);
  // Writes only the first count bytes of a block (a write cut short by a reset).
  void WritePartial(int area, std::size_t offset, std::span<const std::uint8_t> data, std::size_t count);
  // Erases the area from the end of the boot area on.
  void Erase(int area);
  // The first offset from the end of the boot area on that is not 0xFF; nullopt = blank.
  std::optional<std::size_t> FirstNonBlank(int area) const;
  std::size_t EraseStart(int area) const;

  // The 4-byte block check answer for the block at offset of an area (device address given
  // for the hash seed).
  std::string CheckAnswer(int area, std::size_t offset, std::uint32_t address) const;
  // The offset a block check request names (reads wrap inside a 2-byte address space).
  std::optional<std::size_t> CheckOffset(int area, std::uint32_t address) const;
  // The 4-byte tag answer of a memory area (kinds 1 and 2), most significant byte first.
  std::string TagAnswer(int area) const;
  // The 64-byte description the boot loader reports for an area; empty when the layout
  // keeps none in memory. For the class with a second processor the request to the main boot
  // loader is answered from the second processor, where the firmware's copy lies.
  std::string Description(int area) const;

 private:
  // Where the reported description lies: area and offset in it.
  struct Place {
    int Area = 0;
    std::size_t Offset = 0;
  };
  Place DescriptionPlace() const;
  // Image bytes below this offset lie in area 0, from it in area 1 (0 = no split).
  std::size_t SplitAt() const;

  std::uint8_t kind_ = 0;
  std::int32_t length_ = 0;
  const SizeClassLayout* layout_ = nullptr;
  std::uint32_t firstBlock_ = 0;
  std::size_t area0_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::size_t highWater_[2] = {0, 0};
  std::optional<std::size_t> stuckAt_;
  std::uint8_t stuckValue_ = 0;

  void ApplyStuckCell();
};

// Makes a firmware payload agree with what the simulated boot loaders answer: fills the block
// check table of the kind-0 size classes that carry one, and stores the firmware tag of kind-1
// images (and of each part of a kind-2 image that writes its parts' data only). A kind-1 image
// also gets a copy of its description block in the last 64 bytes it writes, and each part of
// a kind-2 image a copy of its part's description in the last 64 bytes of its data: there the
// simulated device reads the description it reports. The description block itself is left as
// it is. The class with a second processor likewise gets a copy of its description block in
// the last 64 bytes of its last written block (in the second processor). False with a message
// for a payload that has no layout.
bool SealImage(std::vector<std::uint8_t>& payload, std::uint8_t kind, std::string& error);

}  // namespace quillon::sim
