/*
 * Answers the firmware store's questions about device types from constant tables. Inclusive range
 * tables are tested through TypeIn, and ordered type lists are handed out as spans. The order of
 * TypePriority and of each family list carries meaning, so reordering a row changes behaviour and
 * not just layout. HasPresentFlag joins the expander range with the priority list. AnyPresent
 * walks the presence flags with a predicate, and HoldsFirmwareSetType is that walk with
 * FirmwareSetType. Nothing here holds mutable state, so the calls can be made in any order.
 */
#include "devices/firmware_types.h"

#include <algorithm>
#include <array>

#include "core/helpers.h"
#include "core/records.h"

namespace quillon {
namespace {

// The order is the priority: when several of these firmwares are present, the one listed later
// wins. Membership alone also gives a type its presence flag in HasPresentFlag.
constexpr std::uint16_t kTypePriority[] = {
    146, 147, 152, 148, 169, 171, 170, 172, 174, 175, 173, 153, 241, 243, 242, 244, 246,
    248, 245, 247, 267, 269, 266, 268, 265, 264, 263, 166, 167, 168, 131, 154, 191, 135,
    271, 292, 157, 158, 218, 219, 256, 257, 258, 259, 301, 302, 303, 304, 28,  176, 210,
    211, 212, 213, 214, 249, 250, 251, 252, 253, 99,  34,  5,   231, 100, 308, 39,  105,
    41,  261, 307, 26,  137, 232, 159, 189, 190, 217, 225, 226, 286, 287, 290, 291, 294,
    295, 296, 297, 298, 299, 311};

// Each pair is an inclusive range, so {99, 100} covers both types and {166, 176} covers eleven.
constexpr TypeRange kSetTypes[] = {
    {5, 5},     {26, 26},   {28, 28},   {34, 34},   {39, 39},   {41, 41},   {99, 100},  {105, 105},
    {131, 131}, {135, 135}, {137, 137}, {146, 148}, {152, 154}, {157, 158}, {166, 176}, {191, 191},
    {210, 214}, {218, 219}, {231, 232}, {241, 253}, {256, 259}, {261, 261}, {263, 269}, {271, 271},
    {292, 292}, {301, 304}, {307, 308},
};

// The order, not the numbers, decides the fallback firmware, so new members must go in at the
// right position.
constexpr std::uint16_t kFamilyA[] = {146, 147, 152, 148, 169, 171, 170, 172, 174, 175, 173, 153, 241, 243,
                                     242, 244, 246, 248, 245, 247, 263, 264, 265, 266, 268, 267, 269};
// The subset of family A that the set check reads; the remaining family-A members are left out of
// it.
constexpr std::uint16_t kFamilyACore[] = {146, 147, 152, 148, 169, 171, 170, 172,
                                         173, 153, 241, 243, 263, 264, 265, 266};
constexpr std::uint16_t kFamilyB[] = {166, 167, 168};
constexpr std::uint16_t kFamilyC[] = {190, 217, 286, 287, 290, 291, 294, 297, 311};
constexpr std::uint16_t kFamilyD[] = {131, 154, 191};
constexpr std::uint16_t kFamilyE[] = {135, 271, 292};
constexpr std::uint16_t kFamilyF[] = {157, 158, 256, 257};
constexpr std::uint16_t kFamilyG[] = {218, 219, 258, 259};
constexpr std::uint16_t kFamilyH[] = {301, 302, 303, 304};
constexpr std::uint16_t kFamilyI[] = {28, 176};
constexpr std::uint16_t kFamilyJ[] = {210, 211, 212, 213, 214, 249, 250, 251, 252, 253};
constexpr std::uint16_t kFamilyK[] = {5, 34, 99, 231};
constexpr std::uint16_t kFamilyL[] = {39, 41, 100, 105, 261, 307, 308};
constexpr std::uint16_t kFamilyM[] = {26, 137, 232};

// Whole sets beside the families: partial sets of family L, and family M without 137.
constexpr std::uint16_t kFamilyLSet1[] = {39, 41, 100, 105, 308};
constexpr std::uint16_t kFamilyLSet2[] = {39, 100, 105, 261, 308};
constexpr std::uint16_t kFamilyLSet3[] = {39, 100, 307, 308};
constexpr std::uint16_t kFamilyMSet[] = {26, 232};

// Each entry is one complete set. Families A and C have no entry, and L appears only through its
// three partial sets, so holding all of L is not listed as whole.
constexpr std::span<const std::uint16_t> kWholeSets[] = {
    kFamilyB, kFamilyD, kFamilyE,     kFamilyF,     kFamilyG,     kFamilyH,    kFamilyI,
    kFamilyJ, kFamilyK, kFamilyLSet1, kFamilyLSet2, kFamilyLSet3, kFamilyMSet, kFamilyM,
};

// Every range lies inside family A's members: 146..148, 152..153, 169..175, 241..248 and 263..269.
constexpr TypeRange kSelfChosenTypes[] = {{146, 148}, {152, 153}, {169, 175}, {241, 248}, {263, 269}};

}  // namespace

// Only capital letters match; 'a' or any other character gives an empty span.
std::span<const std::uint16_t> FirmwareFamilyMembers(char family) {
  switch (family) {
    case 'A': return kFamilyA;
    case 'B': return kFamilyB;
    case 'C': return kFamilyC;
    case 'D': return kFamilyD;
    case 'E': return kFamilyE;
    case 'F': return kFamilyF;
    case 'G': return kFamilyG;
    case 'H': return kFamilyH;
    case 'I': return kFamilyI;
    case 'J': return kFamilyJ;
    case 'K': return kFamilyK;
    case 'L': return kFamilyL;
    case 'M': return kFamilyM;
    default: return {};
  }
}

std::span<const std::uint16_t> FirmwareFamilyACore() { return kFamilyACore; }

std::span<const std::span<const std::uint16_t>> WholeFirmwareSets() { return kWholeSets; }

bool SelfChosenFirmwareType(std::uint16_t type) { return TypeIn(type, kSelfChosenTypes); }

// Inclusive bounds, so the range holds fifteen types, 193 to 207.
bool IsExpanderType(std::uint16_t type) { return type >= kBusModuleFirst && type <= kBusModuleLast; }

// The two ranges skip 200 only, so 199 counts here even though it can also be reached directly.
bool ExpanderSetType(std::uint16_t type) { return TypeIn(type, {{193, 199}, {201, 207}}); }

bool ResetByteExpanderType(std::uint16_t type) { return IsExpanderType(type) && type != 199; }

std::span<const std::uint16_t> TypePriority() { return kTypePriority; }

// The expander test goes first and costs nothing; otherwise a linear search of the priority list
// follows. For example, 28 gives true and 1 gives false.
bool HasPresentFlag(std::uint16_t type) {
  if (IsExpanderType(type)) return true;
  return std::find(std::begin(kTypePriority), std::end(kTypePriority), type) != std::end(kTypePriority);
}

bool FirmwareSetType(std::uint16_t type) { return TypeIn(type, kSetTypes); }

// Every flag index below kTypes is visited, and the predicate runs only for set flags. The walk
// stops at the first match and gives false when no flag is set.
bool AnyPresent(const PresentTypeFlags& present, bool (*predicate)(std::uint16_t)) {
  for (std::uint32_t t = 0; t < PresentTypeFlags::kTypes; ++t) {
    const auto type = static_cast<std::uint16_t>(t);
    if (present.Get(type) && predicate(type)) return true;
  }
  return false;
}

bool HoldsFirmwareSetType(const PresentTypeFlags& present) { return AnyPresent(present, FirmwareSetType); }

}  // namespace quillon
