/*
 * Builds the operator's check list of bus modules from ctx.BusModuleTable. BuildModuleList walks
 * every address, and AddModuleLine writes one line per present module: its address, its name
 * padded to a shared width, then its version or its trouble, plus whether the item is enabled and
 * checked. The name column only widens; when it widens after lines exist, the list is cleared and
 * built again. ModuleUpToDate leaves modules that already hold a carried firmware unchecked, and
 * languageMismatch disables modules whose language differs from the image's. SetGeometry sizes the
 * dialog last, from the final item count.
 */
#include "families/bus/module_list.h"

#include <algorithm>
#include <cstddef>

#include "core/helpers.h"
#include "devices/bus_types.h"
#include "families/bus/bus_procedures.h"
#include "firmware/catalogue.h"

namespace quillon {
namespace {

constexpr char kConflictText[] = "ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)";
// The part of a version text compared with a carried firmware's.
constexpr std::size_t kComparedVersionLength = 52;
// Dialog heights for up to kPlainItems items, and what every further item adds, up to kMaxRows.
constexpr int kFormHeight = 136;
constexpr int kListHeight = 68;
constexpr std::size_t kPlainItems = 4;
constexpr std::size_t kMaxRows = 32;
constexpr int kRowHeight = 16;

std::string RightTrimmedBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string AddressText(std::uint16_t address) {
  // Four hex digits behind "0x", high byte first: address 0x01A3 gives "0x01A3".
  return "0x" + HexText(address >> 8, 2) + HexText(address & 0xFFu, 2);
}

bool Described(const std::string& versionText) {
  // The version itself starts at index 2, which is what substr(2) relies on elsewhere.
  return versionText.size() > 1 && versionText[1] == kMarkerDescribed;
}

void SetGeometry(ModuleListRecord& list) {
  const std::size_t rows = std::min(list.Items.size(), kMaxRows);
  // Example: 10 items add (10 - 4) * 16 = 96, so the form is 232 and the list 164; past 32 items
  // the growth stays at 28 * 16 = 448.
  const int grow = rows > kPlainItems ? static_cast<int>(rows - kPlainItems) * kRowHeight : 0;
  list.FormHeight = kFormHeight + grow;
  list.ListHeight = kListHeight + grow;
}

// Adds the line of the module at address. A known module with a longer name than every one
// before widens the name column; when lines were already added with the narrower column the
// line is not added and false asks for the whole list again.
bool AddModuleLine(Context& ctx, std::uint16_t address, std::size_t& width) {
  const BusModule& module = ctx.BusModuleTable[address];
  if (module.Type == kModuleAbsent) return true;
  std::string line = AddressText(address) + " (";
  bool ok = true;
  const bool known = BusModuleType(module.Type);
  std::string name;
  if (known) {
    std::uint16_t code = module.Type;
    name = LookupDevice(code, {}).Name;
    line += name;
    if (line.size() > width) {
      const std::size_t previous = width;
      width = line.size();
      // The first known module sets the width from 0 without a restart; a later, longer name
      // restarts the build. Since the width only grows, the rebuilds end.
      if (previous != 0) return false;
    } else {
      // Pads shorter names with blanks so that every "): " lines up.
      line.append(width - line.size(), ' ');
    }
    line += "): ";
  } else if (module.Type == kModuleConflict) {
    line += kConflictText;
    ok = false;
  } else {
    line += "UNKNOWN TYPE " + std::to_string(module.Type) + ")";
    ok = false;
  }
  if (ok) line += Described(module.VersionText) ? " v" + module.VersionText.substr(2) : std::string{" ???"};
  const bool present = known && ctx.PresentTypes.Get(module.Type);
  // 255 passes no forced language, so only the module's own language is weighed.
  const bool languageOk = !languageMismatch(255, module.Language, ctx.FirmwareImage.Language);
  // An up-to-date module stays enabled but starts unchecked.
  if (ok && ModuleUpToDate(ctx, name, module)) ok = false;
  ctx.ModuleList.Items.push_back({ShortString(line), address, present && languageOk, present && languageOk && ok});
  return true;
}

}  // namespace

bool languageMismatch(std::uint8_t forced, std::uint8_t moduleLanguage, std::uint8_t fileLanguage) {
  // With a forced language, only it is matched against the file; otherwise a module language of
  // 255 never mismatches. Example: module 3 and file 2 first mismatch, then the 2/3 pair clears
  // it.
  bool mismatch = forced != 255 ? forced != fileLanguage : moduleLanguage != 255 && moduleLanguage != fileLanguage;
  const auto bothIn = [&](std::uint8_t a, std::uint8_t b) {
    return (moduleLanguage == a || moduleLanguage == b) && (fileLanguage == a || fileLanguage == b);
  };
  // Two pairs of firmware languages are interchangeable.
  if (bothIn(2, 3) || bothIn(9, 15)) mismatch = false;
  return mismatch;
}

bool ModuleUpToDate(const Context& ctx, std::string_view moduleName, const BusModule& module) {
  const std::string prefix = std::string{moduleName} + " v";
  const std::string hardwareText =
      module.VersionText.size() > 2 ? module.VersionText.substr(2, kComparedVersionLength) : std::string{};
  // Clamping keeps a bad Count from indexing past Entries.
  const std::int32_t count = std::clamp(ctx.FirmwareList.Count, 0, kFirmwareListMax);
  for (std::int32_t i = 0; i < count; ++i) {
    const FirmwareListEntry& entry = ctx.FirmwareList.Entries[static_cast<std::size_t>(i)];
    if (entry.Text.compare(0, prefix.size(), prefix) != 0) continue;
    std::string hardware = RightTrimmedBlanks(hardwareText);
    std::string file = RightTrimmedBlanks(entry.Text.substr(prefix.size(), kComparedVersionLength));
    // For container kind 1 the tags must also match, so equal version texts with different tags
    // are not up to date.
    if (ctx.FirmwareImage.ContainerKind == 1) {
      hardware += module.TagText;
      file += entry.Tag;
    }
    if (hardware == file) return true;
  }
  return false;
}

void BuildModuleList(Context& ctx) {
  ModuleListRecord& list = ctx.ModuleList;
  list.Caption = "Choose which ones you want to update";
  list.AllCaption = "&All";
  list.NoneCaption = "&None";
  list.OkCaption = "&Ok";
  list.CancelCaption = "Cance&l";
  std::size_t width = 0;
  for (bool rebuild = true; rebuild;) {
    rebuild = false;
    list.Items.clear();
    // Stops at the first false so the outer loop clears the items and starts over.
    for (std::uint32_t a = 0; a < kBusAddresses && !rebuild; ++a) rebuild = !AddModuleLine(ctx, static_cast<std::uint16_t>(a), width);
  }
  SetGeometry(list);
}

}  // namespace quillon
