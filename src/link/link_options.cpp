/*
 * Decides which link options the settings offer for a device type code by testing it against fixed
 * tables of inclusive type ranges. FramingType may replace type 199 with kDirect199Framing, and
 * NoRestartOption and RestartOffered take that framing type as their second argument. Rs485Offered
 * reads which types are present, and the Context overload of FramingType feeds its answer in
 * together with the operator's RS-485 choice.
 */
#include "link/link_options.h"

#include <algorithm>
#include <array>

#include "app/context.h"

namespace quillon {
namespace {

// An inclusive range of device type codes; a single type has first == last.
struct TypeRange {
  std::uint16_t first;
  std::uint16_t last;
};

template <std::size_t N>
bool InRanges(const std::array<TypeRange, N>& ranges, std::uint16_t type) {
  // A linear scan, so the tables need no order and a range may hold one type or many.
  return std::any_of(ranges.begin(), ranges.end(),
                     [type](const TypeRange& range) { return type >= range.first && type <= range.last; });
}

constexpr std::uint16_t kRs485Type = 199;
constexpr TypeRange kBusModuleTypes = {193, 207};
constexpr TypeRange kCrc32Types = {166, 168};

constexpr auto kSlowModeTypes = std::to_array<TypeRange>({
    {1, 1},     {2, 2},     {5, 5},     {7, 7},     {11, 11},   {12, 12},   {25, 25},
    {27, 27},   {29, 29},   {30, 30},   {33, 33},   {34, 34},   {36, 36},   {37, 37},
    {40, 40},   {42, 42},   {45, 45},   {58, 58},   {61, 61},   {99, 99},   {126, 126},
    {135, 135}, {140, 140}, {159, 159}, {231, 231}, {240, 240}, {271, 271}, {292, 292},
});

constexpr auto kNoRestartTypes = std::to_array<TypeRange>({
    {28, 28},   {38, 38},   {68, 75},   {80, 85},   {88, 88},   {97, 97},   {101, 101}, {102, 102},
    {109, 109}, {114, 118}, {123, 123}, {134, 134}, {151, 151}, {159, 159}, {160, 160}, {162, 162},
    {163, 163}, {176, 176}, {179, 179}, {189, 189}, {190, 190}, {193, 198}, {200, 217}, {220, 220},
    {223, 226}, {228, 230}, {233, 238}, {249, 253}, {270, 270}, {272, 272}, {285, 291}, {294, 300},
    {310, 310}, {311, 311}, {313, 313}, {314, 314},
});

constexpr auto kDirectConnectionTypes = std::to_array<TypeRange>({{94, 95}, {129, 129}});

}  // namespace

std::uint16_t FramingType(std::uint16_t type, bool rs485Checked, bool rs485Offered) {
  // Type 199 with RS-485 offered but unchecked gives kDirect199Framing; checked, or not offered,
  // it stays 199. Every other type passes through unchanged.
  if (type == kRs485Type && rs485Offered && !rs485Checked) return kDirect199Framing;
  return type;
}

std::uint16_t FramingType(const Context& ctx, const LinkOptions& options) {
  return FramingType(ctx.FirmwareImage.DeviceType, options.UseRs485, Rs485Offered(ctx.PresentTypes));
}

bool Rs485Offered(const PresentTypeFlags& present) {
  if (!present.Get(kRs485Type)) return false;
  // Any other present type in 193..207 withdraws the offer: present {199} gives true, {199, 200}
  // false, and {199, 150} true because 150 lies outside the bus-module range.
  for (std::uint16_t type = kBusModuleTypes.first; type <= kBusModuleTypes.last; ++type)
    if (type != kRs485Type && present.Get(type)) return false;
  return true;
}

bool SlowModeOffered(std::uint16_t type) { return InRanges(kSlowModeTypes, type); }

bool NoRestartOption(std::uint16_t type, std::uint16_t framingType) {
  // Type 199 is not in kNoRestartTypes, so for it the answer comes only from framingType: a
  // framing left at 199 means no restart option.
  return framingType == kRs485Type || InRanges(kNoRestartTypes, type);
}

bool RestartOffered(std::uint16_t type, std::uint16_t framingType) {
  // Types 166..168 never offer a restart, even though none of them is in kNoRestartTypes.
  return !NoRestartOption(type, framingType) && !IsCrc32Family(type);
}

bool IsCrc32Family(std::uint16_t type) { return type >= kCrc32Types.first && type <= kCrc32Types.last; }

bool DirectConnectionOffered(std::uint16_t type) { return InRanges(kDirectConnectionTypes, type); }

// Uses the same 166..168 test as IsCrc32Family.
bool Meridan2ExpandersOffered(std::uint16_t type) { return IsCrc32Family(type); }

}  // namespace quillon
