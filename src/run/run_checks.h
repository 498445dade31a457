// Small predicates and records the identification and the compatibility checks share.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"

namespace quillon {

// The version text of a device whose ISP module names its type but whose firmware says
// nothing about itself ("?.?? ????-??-??", written with escapes against trigraphs).
inline constexpr std::string_view kUnknownVersionText = "?.?\? ???\?-?\?-?\?";

// A version record is described (marker 3) or legacy (marker 2, identified by checksum).
bool IsDescribed(const std::string& record);
bool IsLegacy(const std::string& record);
// A legacy record of a 24 MHz build.
bool IsLegacy24MHz(const std::string& record);
// The image has a size class other than the 32 KiB and 64 KiB classes.
bool HasLargeSizeClass(const FirmwareImageRecord& image);
// The executable carries a firmware set (one of the device families chosen by type).
bool HoldsFirmwareSet(const Context& ctx);
// Parses the description of the current memory part of a two-part image into FileVersion.
void ParsePartDescription(Context& ctx);
// The file's version record the checks compare: the current part's for two-part images.
const std::string& FileVersionRecord(const Context& ctx);
// The 32-bit little-endian word at offset of the image buffer; 0 beyond its end.
std::uint32_t ImageLong(const Context& ctx, std::size_t offset);

// The region floor: a firmware older than the floor of a region-bound device is refused (the
// device is restarted). True when refused.
bool RefusedByRegionFloor(Context& ctx);

}  // namespace quillon
