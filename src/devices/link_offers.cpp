/*
 * Decides which port-dialog options a device type gets and which framing type its commands use.
 * The lists are inclusive ranges tested through TypeIn. FramingType turns 199 into 30199 only
 * through Rs485Offered, which scans the expander flags. RestartOffered stacks the no-restart list
 * and the CRC-32 range, and either one suppresses the option.
 */
#include "devices/link_offers.h"

#include <array>

#include "core/context.h"
#include "core/helpers.h"
#include "devices/firmware_types.h"
#include "devices/frame_families.h"

namespace quillon {
namespace {

constexpr std::uint16_t kRs485Type = 199;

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

constexpr TypeRange kUnscrambledTypes[] = {
    {28, 28},   {38, 38},   {109, 109}, {159, 159}, {163, 163}, {166, 168}, {176, 176}, {179, 179},
    {189, 190}, {193, 217}, {220, 220}, {223, 226}, {228, 229}, {232, 238}, {241, 241}, {243, 243},
    {245, 245}, {247, 247}, {249, 253}, {263, 272}, {285, 292}, {294, 300}, {305, 305}, {310, 311},
    {313, 314},
};


}  // namespace

// 199, offered and unchecked, gives 30199. 199 checked or not offered stays 199. Every other type
// passes through unchanged.
std::uint16_t FramingType(std::uint16_t type, bool rs485Checked, bool rs485Offered) {
  if (type == kRs485Type && rs485Offered && !rs485Checked) return kDirect199Framing;
  return type;
}

std::uint16_t FramingType(const Context& ctx, const LinkOptions& options) {
  return FramingType(ctx.FirmwareImage.DeviceType, options.UseRs485, Rs485Offered(ctx.PresentTypes));
}

// A flag for 199 plus one for 195 gives false; 199 alone gives true.
bool Rs485Offered(const PresentTypeFlags& present) {
  if (!present.Get(kRs485Type)) return false;
  for (std::uint16_t type = kBusModuleFirst; type <= kBusModuleLast; ++type)
    if (type != kRs485Type && present.Get(type)) return false;
  return true;
}

bool SlowModeOffered(std::uint16_t type) { return TypeIn(type, kSlowModeTypes); }

// A framing of 199 arises only when RS-485 is checked or not offered, so that bus case has no
// restart. 30199 instead falls through to the list, which skips 199.
bool NoRestartOption(std::uint16_t type, std::uint16_t framingType) {
  return framingType == kRs485Type || TypeIn(type, kNoRestartTypes);
}

// 166..168 are absent from the no-restart list, so the CRC-32 test is what withholds the option
// from them.
bool RestartOffered(std::uint16_t type, std::uint16_t framingType) {
  return !NoRestartOption(type, framingType) && !IsCrc32Family(type);
}

bool IsCrc32Family(std::uint16_t type) { return type >= 166 && type <= 168; }

// The family-H types, whose commands otherwise go out as stuffed frames.
bool DirectConnectionOffered(std::uint16_t type) { return IsFamilyH(type); }

bool UnscrambledLinkType(std::uint16_t type) { return TypeIn(type, kUnscrambledTypes); }

bool Meridan2ExpandersOffered(std::uint16_t type) { return IsCrc32Family(type); }

}  // namespace quillon
