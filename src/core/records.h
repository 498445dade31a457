// The firmware records of one program instance: the current image, the store of the
// firmwares carried by the executable, the device types they cover and the firmware list.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/image_buffer.h"
#include "core/size_class.h"

namespace quillon {

inline constexpr int kStoreSlots = 28;
inline constexpr int kFirmwareListMax = 28;

// Marker characters of a Description (its second byte).
inline constexpr char kMarkerPrototype = 0x00;
inline constexpr char kMarkerUnknown = 0x01;
inline constexpr char kMarkerLegacy = 0x02;
inline constexpr char kMarkerDescribed = 0x03;

struct FirmwareImageRecord {
  ImageBuffer Bytes;
  std::int32_t ContainerLength = 0;
  std::uint8_t ContainerKind = 0;
  ImageSizeClass SizeClass = ImageSizeClass::None;
  // Parser output: [0] device type low byte or 0, [1] marker, then the text.
  std::string Description;
  std::uint16_t DescribedType = 0;
  std::uint16_t DeclaredType = 0;
  std::uint16_t DeviceType = 0;
  std::uint8_t Language = 255;
  std::string Summary;
  std::string SourcePath;
  std::string OwnName;
  std::string OwnNote;
};

struct StoreSlot {
  std::uint16_t Type = 0;
  std::int32_t ContainerLength = 0;
  std::uint8_t ContainerKind = 0;
  ImageBuffer Bytes;
};

struct FirmwareStoreRecord {
  std::int32_t SlotCount = 0;
  std::array<StoreSlot, kStoreSlots> Slots;  // slot n (1-based) is Slots[n - 1]
};

struct FirmwareListEntry {
  std::string Text;
  std::string Tag;
};

struct FirmwareListRecord {
  std::int32_t Count = 0;
  std::array<FirmwareListEntry, kFirmwareListMax> Entries;  // entry n (1-based) is Entries[n - 1]
};

// One flag per device type that a container of the executable may carry. Which types have a
// flag at all is device knowledge; the loader sets only those.
class PresentTypeFlags {
 public:
  static constexpr std::uint32_t kTypes = 512;
  bool Get(std::uint16_t type) const { return type < kTypes && flags_[type]; }
  void Set(std::uint16_t type) { if (type < kTypes) flags_[type] = true; }
  void Clear(std::uint16_t type) { if (type < kTypes) flags_[type] = false; }

 private:
  std::array<bool, kTypes> flags_{};
};

}  // namespace quillon
