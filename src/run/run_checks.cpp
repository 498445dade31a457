#include "run/run_checks.h"

#include <array>
#include <cstring>

#include "core/helpers.h"
#include "devices/firmware_types.h"
#include "devices/stage_types.h"
#include "firmware/description.h"
#include "run/stages.h"

namespace quillon {

bool IsDescribed(const std::string& record) { return record.size() >= 2 && record[1] == kMarkerDescribed; }

bool IsLegacy(const std::string& record) { return record.size() >= 2 && record[1] == kMarkerLegacy; }

bool IsLegacy24MHz(const std::string& record) {
  return IsLegacy(record) && record.find(" 24MHz") != std::string::npos;
}

bool HasLargeSizeClass(const FirmwareImageRecord& image) {
  return image.SizeClass != ImageSizeClass::None && image.SizeClass != ImageSizeClass::C8004 &&
         image.SizeClass != ImageSizeClass::C10004;
}

bool HoldsFirmwareSet(const Context& ctx) { return HoldsFirmwareSetType(ctx.PresentTypes); }

void ParsePartDescription(Context& ctx) {
  const std::size_t offset = std::size_t{ctx.RunState.MemoryPart} * 128 + 64;
  std::array<std::uint8_t, kDescriptionBlockSize> block{};
  std::memcpy(block.data(), ctx.FirmwareImage.Bytes.data() + offset, block.size());
  FirmwareImageRecord scratch;
  ParseDescription(scratch, DescriptionBlock{block});
  ctx.RunState.PartVersion = scratch.Description;
}

const std::string& FileVersionRecord(const Context& ctx) {
  return ctx.FirmwareImage.ContainerKind == 2 ? ctx.RunState.PartVersion : ctx.FirmwareImage.Description;
}

std::uint32_t ImageLong(const Context& ctx, std::size_t offset) {
  if (offset > ImageBuffer::size() - 4) return 0;
  const std::uint8_t* b = ctx.FirmwareImage.Bytes.data() + offset;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

bool RefusedByRegionFloor(Context& ctx) {
  if (ctx.RunState.RegionText.empty()) return false;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const std::string_view floor = RegionFloor(type);
  if (floor.empty()) return false;
  const std::string& file = ctx.FirmwareImage.Description;
  const std::string version = file.size() > 2 ? file.substr(2, 4) : std::string{};
  if (IsDescribed(file) && version >= floor) return false;
  BoardLine(ctx, "");
  BoardLine(ctx, "");
  BoardStatus(ctx, "Firmware for this device can not be downgraded below version " + std::string{floor}, 4, 9);
  SendRestartCommand(ctx);
  ctx.Countdown = 0;
  return true;
}

}  // namespace quillon
