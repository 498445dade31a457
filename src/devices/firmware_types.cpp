#include "devices/firmware_types.h"

#include <algorithm>
#include <array>

#include "core/helpers.h"
#include "core/records.h"

namespace quillon {
namespace {

constexpr std::uint16_t kTypePriority[] = {
    146, 147, 152, 148, 169, 171, 170, 172, 174, 175, 173, 153, 241, 243, 242, 244, 246,
    248, 245, 247, 267, 269, 266, 268, 265, 264, 263, 166, 167, 168, 131, 154, 191, 135,
    271, 292, 157, 158, 218, 219, 256, 257, 258, 259, 301, 302, 303, 304, 28,  176, 210,
    211, 212, 213, 214, 249, 250, 251, 252, 253, 99,  34,  5,   231, 100, 308, 39,  105,
    41,  261, 307, 26,  137, 232, 159, 189, 190, 217, 225, 226, 286, 287, 290, 291, 294,
    295, 296, 297, 298, 299, 311};

constexpr TypeRange kSetTypes[] = {
    {5, 5},     {26, 26},   {28, 28},   {34, 34},   {39, 39},   {41, 41},   {99, 100},  {105, 105},
    {131, 131}, {135, 135}, {137, 137}, {146, 148}, {152, 154}, {157, 158}, {166, 176}, {191, 191},
    {210, 214}, {218, 219}, {231, 232}, {241, 253}, {256, 259}, {261, 261}, {263, 269}, {271, 271},
    {292, 292}, {301, 304}, {307, 308},
};

}  // namespace

bool IsExpanderType(std::uint16_t type) { return type >= kBusModuleFirst && type <= kBusModuleLast; }

bool ResetByteExpanderType(std::uint16_t type) { return IsExpanderType(type) && type != 199; }

std::span<const std::uint16_t> TypePriority() { return kTypePriority; }

bool HasPresentFlag(std::uint16_t type) {
  if (IsExpanderType(type)) return true;
  return std::find(std::begin(kTypePriority), std::end(kTypePriority), type) != std::end(kTypePriority);
}

bool FirmwareSetType(std::uint16_t type) { return TypeIn(type, kSetTypes); }

bool AnyPresent(const PresentTypeFlags& present, bool (*predicate)(std::uint16_t)) {
  for (std::uint32_t t = 0; t < PresentTypeFlags::kTypes; ++t) {
    const auto type = static_cast<std::uint16_t>(t);
    if (present.Get(type) && predicate(type)) return true;
  }
  return false;
}

bool HoldsFirmwareSetType(const PresentTypeFlags& present) { return AnyPresent(present, FirmwareSetType); }

}  // namespace quillon
