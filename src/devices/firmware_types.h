// Device types as the firmware store sees them: which types have a presence flag, which of
// them a load picks by itself, the expander range of the device bus, and the firmware sets.
#pragma once

#include <cstdint>
#include <span>

namespace quillon {

class PresentTypeFlags;

// The expander range of the device bus (193..207); type 199 among them may also be reached
// directly.
inline constexpr std::uint16_t kBusModuleFirst = 193;
inline constexpr std::uint16_t kBusModuleLast = 207;
bool IsExpanderType(std::uint16_t type);
// The expanders whose firmwares make up the expander set (all but 200).
bool ExpanderSetType(std::uint16_t type);
// The expanders that answer a failed identification only after a reset byte (all but 199).
bool ResetByteExpanderType(std::uint16_t type);

// Device types a load picks by itself once the set is enumerated: the last one whose
// firmware is present wins.
std::span<const std::uint16_t> TypePriority();
// Whether a type has a presence flag (the priority types and the expanders).
bool HasPresentFlag(std::uint16_t type);

// The product families whose firmwares a program may carry as a set, by their letter 'A'..'M':
// the member types in the order that decides the fallback firmware (empty for another letter),
// and for family A the core members the set check looks at.
std::span<const std::uint16_t> FirmwareFamilyMembers(char family);
std::span<const std::uint16_t> FirmwareFamilyACore();
// The firmware sets that make up a whole executable on their own: no firmware question then.
std::span<const std::span<const std::uint16_t>> WholeFirmwareSets();
// The family members whose firmwares are chosen by the device itself.
bool SelfChosenFirmwareType(std::uint16_t type);

// Types whose firmwares come as a set: a program holding one of them holds a firmware set.
bool FirmwareSetType(std::uint16_t type);
// Whether the flags show a firmware of one of those types.
bool HoldsFirmwareSetType(const PresentTypeFlags& present);
// Whether the flags show a firmware of a type for which the predicate holds.
bool AnyPresent(const PresentTypeFlags& present, bool (*predicate)(std::uint16_t));

}  // namespace quillon
