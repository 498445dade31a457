/*
 * Lists the containers of a firmware file and decides how a set of firmwares is checked and
 * labelled. ReadFiles opens the containers one by one through OpenFile and adds a numbered line
 * for each one, until OpenFile sets ContainerIndex to 0. It then checks the family groups against
 * ctx.PresentTypes and warns once when a set is incomplete. ApplyVersionLabelRules picks the
 * version label: an expander set comes first, then a firmware from the store, then the first group
 * in Groups() with a member present. Both functions read the same group table and share the
 * context's PresentTypes, FirmwareStore.SlotCount and LabelLocked.
 */
#include "firmware/firmware_set.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/helpers.h"
#include "devices/firmware_types.h"
#include "firmware/catalogue.h"
#include "firmware/data/product_data.h"
#include "firmware/loader.h"

namespace quillon {
namespace {

using Types = std::vector<std::uint16_t>;

// How a family shows itself in the version label.
enum class LabelRule { S, H, J, K };

// members decides which group labels a firmware. presentWhenAny decides whether the set check of
// ReadFiles applies and, in the default case, what a complete set must hold. The two lists differ
// only for group A.
struct Group {
  FamilyGroup id;
  Types members;        // the types the label rules look at
  Types presentWhenAny; // the types the set check looks at
  LabelRule rule;
  bool infoImage;       // the Info tool image appears once the set holds a firmware
};

// Copies the family's span into a vector so that groups can hold their lists by value.
Types Members(char family) {
  const std::span<const std::uint16_t> types = FirmwareFamilyMembers(family);
  return Types(types.begin(), types.end());
}

// Group A's members in the order that also decides its fallback firmware.
const Types kGroupA = Members('A');

// The product families in the order in which they are checked and decide the label.
const std::vector<Group>& Groups() {
  // Group A's presence check uses only this list and not every member of kGroupA.
  static const Types coreA(FirmwareFamilyACore().begin(), FirmwareFamilyACore().end());
  // The order of this list decides which group labels a firmware holding members of several
  // groups, because both loops stop or act on the first group that matches.
  static const std::vector<Group> groups = {
      {FamilyGroup::A, kGroupA, coreA, LabelRule::S, true},
      {FamilyGroup::B, Members('B'), Members('B'), LabelRule::S, false},
      {FamilyGroup::C, Members('C'), Members('C'), LabelRule::S, true},
      {FamilyGroup::D, Members('D'), Members('D'), LabelRule::H, false},
      {FamilyGroup::E, Members('E'), Members('E'), LabelRule::H, false},
      {FamilyGroup::F, Members('F'), Members('F'), LabelRule::H, true},
      {FamilyGroup::G, Members('G'), Members('G'), LabelRule::H, true},
      {FamilyGroup::H, Members('H'), Members('H'), LabelRule::H, true},
      {FamilyGroup::I, Members('I'), Members('I'), LabelRule::H, false},
      {FamilyGroup::J, Members('J'), Members('J'), LabelRule::J, false},
      {FamilyGroup::K, Members('K'), Members('K'), LabelRule::K, false},
      {FamilyGroup::L, Members('L'), Members('L'), LabelRule::H, true},
      {FamilyGroup::M, Members('M'), Members('M'), LabelRule::H, true},
  };
  return groups;
}

// An empty list gives false. AllPresent below gives true for an empty list.
bool AnyPresent(const Context& ctx, std::span<const std::uint16_t> types) {
  return std::any_of(types.begin(), types.end(),
                     [&](std::uint16_t t) { return ctx.PresentTypes.Get(t); });
}

bool AllPresent(const Context& ctx, std::span<const std::uint16_t> types) {
  return std::all_of(types.begin(), types.end(),
                     [&](std::uint16_t t) { return ctx.PresentTypes.Get(t); });
}

// Type 199 is left out of this test, so a set whose only expander-set type is 199 does not count
// as an expander set.
bool ExpandersPresent(const Context& ctx) {
  return AnyPresent(ctx.PresentTypes, [](std::uint16_t t) { return ExpanderSetType(t) && t != 199; });
}

// Unlike the presence test, this one also requires 199. Every type in
// kBusModuleFirst..kBusModuleLast that passes ExpanderSetType must be present.
bool ExpandersComplete(const Context& ctx) {
  for (std::uint16_t t = kBusModuleFirst; t <= kBusModuleLast; ++t)
    if (ExpanderSetType(t) && !ctx.PresentTypes.Get(t)) return false;
  return true;
}

bool GroupComplete(const Context& ctx, FamilyGroup id, const Group& group) {
  switch (id) {
    case FamilyGroup::C:
    case FamilyGroup::I:
      return true;
    case FamilyGroup::L:
      return AllPresent(ctx, Types{100, 308, 39}) &&
             (ctx.PresentTypes.Get(307) || AllPresent(ctx, Types{105, 41, 261}));
    case FamilyGroup::M:
      return AllPresent(ctx, Types{26, 232});
    default:
      return AllPresent(ctx, group.presentWhenAny);
  }
}

// A reader firmware's version with build number and date, followed by more text, is cut to
// the version and the date.
std::string CutReaderVersion(const std::string& text) {
  if (text.size() > 21 && text[3] == '.' && text[6] == '.' && text[10] == ' ' && text[21] == ' ' &&
      text[15] == '-' && text[18] == '-')
    return text.substr(0, 21);
  return text;
}

void ShowInfoImage(Context& ctx) { ctx.View->ShowInfoImage(); }

}  // namespace

// haveStored is true only when the firmware store has at least one slot.
void ApplyVersionLabelRules(Context& ctx, bool fromStore, const std::string& versionText) {
  const bool haveStored = ctx.FirmwareStore.SlotCount > 0;
  const std::string& summary = ctx.FirmwareImage.Summary;
  // An expander set wins over every other rule, including fromStore.
  if (ExpandersPresent(ctx)) {
    if (haveStored) ShowInfoImage(ctx);
    SetVersionLabel(ctx, FamilyHeading(FamilyGroup::Expanders));
    return;
  }
  if (fromStore) {
    SetVersionLabel(ctx, summary);
    return;
  }
  // Only the first group with a member present sets the label, because every case ends at the
  // return below.
  for (const Group& group : Groups()) {
    if (!AnyPresent(ctx, group.members)) continue;
    const std::string heading = FamilyHeading(group.id);
    switch (group.rule) {
      // Without stored firmware the label is just the summary and stays unlocked. With stored
      // firmware it becomes the heading and the version text, cut for group C, and is locked.
      case LabelRule::S:
        if (!haveStored) {
          SetVersionLabel(ctx, summary);
          break;
        }
        if (group.infoImage) ShowInfoImage(ctx);
        SetVersionLabel(ctx, ShortString(heading + "\r\n" +
                                         (group.id == FamilyGroup::C ? CutReaderVersion(versionText)
                                                                     : versionText)));
        ctx.LabelLocked = true;
        break;
      // The heading and the version text are shown and locked whether or not firmware is stored.
      // Only the Info image depends on the store.
      case LabelRule::H:
        SetVersionLabel(ctx, ShortString(heading + "\r\n" + versionText));
        ctx.LabelLocked = true;
        if (group.infoImage && haveStored) ShowInfoImage(ctx);
        break;
      // The summary is shown first. When firmware is stored it is replaced by the bare heading for
      // J, or by the heading and the version text for K, and locked.
      case LabelRule::J:
      case LabelRule::K:
        SetVersionLabel(ctx, summary);
        if (haveStored) {
          ShowInfoImage(ctx);
          SetVersionLabel(ctx, group.rule == LabelRule::J ? heading
                                                          : ShortString(heading + "\r\n" + versionText));
          ctx.LabelLocked = true;
        }
        break;
    }
    return;
  }
  SetVersionLabel(ctx, summary);
}

// The list, its lines and the index are cleared first, so each call rebuilds them from the first
// container.
void ReadFiles(Context& ctx) {
  ctx.FirmwareList.Count = 0;
  ctx.ContainerLines.clear();
  ctx.ContainerIndex = 0;
  for (;;) {
    // The index is raised before each OpenFile call. OpenFile ends the scan by setting it back to
    // 0.
    ++ctx.ContainerIndex;
    OpenFile(ctx);
    if (ctx.TerminateRequested) return;
    if (ctx.ContainerIndex == 0) break;
    // LookupDevice receives a copy, so the image's DeclaredType is not changed.
    std::uint16_t declared = ctx.FirmwareImage.DeclaredType;
    const DeviceName name = LookupDevice(declared, ctx.FirmwareImage.OwnName);
    std::string line = NumberText(ctx.ContainerIndex, 2) + ": " + ctx.FirmwareImage.Summary + name.ChipSuffix;
    // Only the first CRLF is removed, which joins a two-line summary into one list line.
    const auto crlf = line.find("\r\n");
    if (crlf != std::string::npos) line.erase(crlf, 2);
    ctx.ContainerLines.push_back(ShortString(line));
  }
  ctx.SetMode = true;
  // The flag is cleared again below whenever an expander set or any family group is present.
  ctx.SeveralFirmwares = ctx.ContainerLines.size() > 1;

  bool incomplete = false;
  if (ExpandersPresent(ctx)) {
    ctx.SeveralFirmwares = false;
    if (!ExpandersComplete(ctx)) incomplete = true;
  }
  for (const Group& group : Groups()) {
    if (group.id == FamilyGroup::E) continue;
    // Group C is not checked when the store holds exactly one slot.
    if (group.id == FamilyGroup::C && ctx.FirmwareStore.SlotCount == 1) continue;
    if (!AnyPresent(ctx, group.presentWhenAny)) continue;
    ctx.SeveralFirmwares = false;
    // A complete group only clears SeveralFirmwares. An incomplete one also raises the warning,
    // and only group A goes on to the fallback.
    if (GroupComplete(ctx, group.id, group)) continue;
    incomplete = true;
    if (group.id != FamilyGroup::A) continue;
    // An incomplete panel set falls back to its single most preferred firmware.
    std::uint16_t fallback = 0;
    // The last type of kGroupA that is present wins. If none is present, fallback stays 0.
    for (std::uint16_t t : kGroupA)
      if (ctx.PresentTypes.Get(t)) fallback = t;
    // All of group A's types are cleared before the reopen, and the label is unlocked so that the
    // fallback firmware can set it again.
    for (std::uint16_t t : kGroupA) ctx.PresentTypes.Clear(t);
    ctx.LabelLocked = false;
    OpenFile(ctx, {}, 0, fallback);
    if (ctx.TerminateRequested) return;
  }
  // The warning is shown once, however many groups were incomplete.
  if (incomplete)
    ctx.Dialogs->ShowMessage(BoxKind::Warning, BoxButtons::Ok, std::string(kIncompleteSet));
}

}  // namespace quillon
