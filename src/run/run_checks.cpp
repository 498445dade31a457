#include "run/run_checks.h"

#include <array>
#include <cstring>

#include "app/helpers.h"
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

bool HoldsFirmwareSet(const Context& ctx) {
  static constexpr TypeRange kSetTypes[] = {
      {5, 5},     {26, 26},   {28, 28},   {34, 34},   {39, 39},   {41, 41},   {99, 100},  {105, 105},
      {131, 131}, {135, 135}, {137, 137}, {146, 148}, {152, 154}, {157, 158}, {166, 176}, {191, 191},
      {210, 214}, {218, 219}, {231, 232}, {241, 253}, {256, 259}, {261, 261}, {263, 269}, {271, 271},
      {292, 292}, {301, 304}, {307, 308},
  };
  for (const TypeRange& r : kSetTypes) {
    for (std::uint32_t t = r.First; t <= r.Last; ++t) {
      if (ctx.PresentTypes.Get(static_cast<std::uint16_t>(t))) return true;
    }
  }
  return false;
}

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
  std::string_view floor;
  if (TypeIn(type, {{103, 103}})) floor = "1.01";
  else if (TypeIn(type, {{22, 23}, {114, 115}})) floor = "1.03";
  else if (TypeIn(type, {{53, 55}, {131, 131}, {142, 142}, {144, 144}})) floor = "1.07";
  else if (TypeIn(type, {{154, 154}, {191, 191}})) floor = "1.09";
  else if (TypeIn(type, {{21, 21}, {52, 52}})) floor = "1.12";
  else if (TypeIn(type, {{49, 49}})) floor = "1.14";
  else if (TypeIn(type, {{200, 200}})) floor = "2.01";
  else if (TypeIn(type, {{81, 81}, {127, 127}})) floor = "2.02";
  else if (TypeIn(type, {{38, 38}, {90, 90}, {118, 118}, {135, 135}, {143, 143}})) floor = "2.03";
  else if (TypeIn(type, {{194, 197}, {203, 206}})) floor = "2.04";
  else if (TypeIn(type, {{198, 198}, {207, 207}})) floor = "2.05";
  else if (TypeIn(type, {{93, 93}, {132, 132}, {199, 199}})) floor = "2.15";
  else if (TypeIn(type, {{101, 101}})) floor = "3.01";
  else if (TypeIn(type, {{128, 128}, {133, 133}})) floor = "5.02";
  else if (TypeIn(type, {{193, 193}, {201, 202}})) floor = "5.04";
  else if (TypeIn(type, {{19, 19}, {56, 56}, {104, 104}})) floor = "6.15";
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
