// Finding the modules of a bus, reading who they are and what firmware they run, and the
// operator's choice of the modules to update.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "devices/bus_types.h"
#include "families/bus/bus_procedures.h"
#include "families/bus/bus_waits.h"
#include "families/bus/module_list.h"
#include "families/bus/version_reply.h"
#include "families/query_module.h"
#include "firmware/description.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr std::uint8_t kGroupRequest = 0xFD;
constexpr std::uint8_t kGroupRequestIsp = 0xFE;
constexpr char kStartIsp[] = "\xA4";
constexpr char kRestart[] = "\xF4";
constexpr char kRegisterRead[] = "\xDD";
constexpr std::uint16_t kReaderLastAddress = 126;

// The expander bus's broadcast that starts ISP mode: ten of them, the pauses after them
// falling from 860 ms by 60 ms.
constexpr int kStartIspPasses = 10;
constexpr std::uint32_t kStartIspFirstPauseMs = 860;
constexpr std::uint32_t kStartIspPauseStepMs = 60;
// The modules that did not take the broadcast: two restarts, then five entries addressed to
// each, the pauses after them falling from 600 ms by 100 ms.
constexpr std::uint32_t kRestartPauseMs = 2400;
constexpr int kLateEntries = 5;
constexpr std::uint32_t kLateFirstPauseMs = 600;
constexpr std::uint32_t kLatePauseStepMs = 100;
// While versions are read, every fifth module the ISP entry is repeated to the last one.
constexpr std::uint32_t kRepeatEntryEvery = 5;
constexpr std::uint32_t kRepeatEntryPauseMs = 100;

// Version reading: equal answers needed, tries at most.
constexpr int kVersionSame = 3;
constexpr int kVersionTries = 9;
constexpr std::uint32_t kReplyMs = 500;
constexpr std::uint32_t kTagReplyMs = 6000;
constexpr std::size_t kRegisterReplyLength = 12;
constexpr std::size_t kDescriptionReplyLength = 65;
constexpr std::size_t kTagLength = 4;
// The one expander type that takes no register read and whose first round is not used.
constexpr std::uint16_t kNoPhaseOneType = 200;

bool AnyModule(const BusModuleTableRecord& table) {
  for (std::uint32_t a = 0; a < kBusAddresses; ++a)
    if (table[static_cast<std::uint16_t>(a)].Type != kModuleAbsent) return true;
  return false;
}

std::int32_t ModuleCount(const BusModuleTableRecord& table) {
  std::int32_t count = 0;
  for (std::uint32_t a = 0; a < kBusAddresses; ++a)
    if (table[static_cast<std::uint16_t>(a)].Type != kModuleAbsent) ++count;
  return count;
}

// Identification of the reader bus. Readers are searched in 0..126; when none answers, the
// configuration address 127 is looked at (the adapter 225 is always taken to be there).
void IdentifyReaders(Context& ctx, std::uint16_t deviceType) {
  ctx.BusModuleTable.Reset(kModuleAbsent);
  if (deviceType == kReaderAdapterType) {
    ctx.BroadcastAddress = kReaderConfigurationAddress;
  } else {
    rangeScan(ctx, "Identification", ctx.BusModuleTable, 0, kReaderLastAddress);
    if (ctx.TimedOut) return;
  }
  if (AnyModule(ctx.BusModuleTable)) return;
  ctx.BusAddress = kReaderConfigurationAddress;
  if (deviceType == kReaderAdapterType || probeConfigurationAddress(ctx))
    ctx.BusModuleTable[kReaderConfigurationAddress].Type = kModuleUnread;
}

// Identification of the expander bus: a first round while the modules run their firmware,
// the broadcast that starts their ISP mode, and a second round in ISP mode. late[a] marks
// modules that answered only in the first round.
void IdentifyExpanders(Context& ctx, std::uint16_t deviceType, std::vector<bool>& late) {
  groupScan(ctx, "Identification 1/2", ctx.PhaseOneTable, kGroupRequest);
  if (ctx.TimedOut) return;
  if (deviceType == kNoPhaseOneType) {
    for (std::uint32_t a = 0; a < kBusAddresses; ++a) ctx.PhaseOneTable[static_cast<std::uint16_t>(a)].Type = kModuleAbsent;
  }
  BoardLine(ctx, "Starting ISP mode");
  ctx.BusAddress = kNoBusAddress;
  for (std::uint32_t r = 0; r < kStartIspPasses; ++r) {
    BoardProgress(ctx, static_cast<std::int32_t>(r), kStartIspPasses - 1);
    SendFrame(ctx, *ctx.Serial, kStartIsp, 0);
    bus::DiscardInput(ctx, kStartIspFirstPauseMs - kStartIspPauseStepMs * r);
    if (bus::StopChecked(ctx)) return;
  }
  BoardStatus(ctx, "ok", 4, 0);
  groupScan(ctx, "Identification 2/2", ctx.BusModuleTable, kGroupRequestIsp);
  if (ctx.TimedOut) return;
  for (std::uint32_t a = 0; a < kBusAddresses; ++a) {
    const auto address = static_cast<std::uint16_t>(a);
    if (ctx.PhaseOneTable[address].Type == kModuleUnread && ctx.BusModuleTable[address].Type == kModuleAbsent) {
      ctx.BusModuleTable[address].Type = kModuleUnread;
      late[a] = true;
    }
  }
}

// Reads the module's version until three equal good answers came (or nine tries); its Type
// is then the type it reports, else the address counts as a conflict. Returns the version
// digits of the last good answer.
std::string ReadModuleVersion(Context& ctx, BusModule& module) {
  int same = 0;
  std::string previous;
  std::string reply;
  for (int tries = 1; same < kVersionSame && tries <= kVersionTries; ++tries) {
    reply = queryModule(ctx, "Y", false, kVersionReplyLength, kReplyMs, true);
    if (ctx.TimedOut) return {};
    if (!SettleVersionReply(reply)) {
      same = 0;
      continue;
    }
    if (reply != previous) same = 0;
    previous = reply;
    ++same;
  }
  module.Type = same >= kVersionSame ? VersionReplyType(previous) : kModuleConflict;
  return VersionReplyDigits(previous);
}

// Reads the description and, for the tagged types, the tag of a module with a stable type.
void ReadModuleFirmware(Context& ctx, BusModule& module, std::uint16_t deviceType) {
  if (deviceType != kNoPhaseOneType) {
    queryModule(ctx, kRegisterRead, false, kRegisterReplyLength, kReplyMs, true);
    if (ctx.TimedOut) return;
  }
  const std::string description = queryModule(ctx, "W", false, kDescriptionReplyLength, kReplyMs, true);
  if (ctx.TimedOut) return;
  std::array<std::uint8_t, kDescriptionBlockSize> block{};
  std::memcpy(block.data(), description.data(), std::min(block.size(), description.size()));
  FirmwareImageRecord scratch;
  ParseDescription(scratch, DescriptionBlock{block});
  module.VersionText = scratch.Description;
  module.Language = scratch.Language;
  if (TaggedModuleType(module.Type)) module.TagText = queryModule(ctx, "I", false, kTagLength, kTagReplyMs, true);
}

// Reads the identity of every module found: first those that are in ISP mode, then the late
// ones, which are restarted and brought into ISP mode one by one.
void ReadIdentities(Context& ctx, std::uint16_t deviceType, const std::vector<bool>& late, std::int32_t count) {
  const bool adapter = deviceType == kReaderAdapterType;
  const bool expanders = BusVariantOf(deviceType) == BusVariant::Expander;
  if (adapter) {
    BoardLine(ctx, "ISP module version");
    ctx.KeepAliveCounter = 1;
  } else {
    BoardLine(ctx, "Reading versions");
  }
  std::int32_t done = 0;
  for (int pass = 1; pass <= 2; ++pass) {
    bool firstOfPass = true;
    for (std::uint32_t a = 0; a < kBusAddresses; ++a) {
      const auto address = static_cast<std::uint16_t>(a);
      BusModule& module = ctx.BusModuleTable[address];
      if (late[a] != (pass == 2) || module.Type != kModuleUnread) continue;
      if (!adapter) BoardProgress(ctx, done, count);
      if (pass == 2 && firstOfPass) {
        ctx.BusAddress = ctx.BroadcastAddress;
        for (int restart = 0; restart < 2; ++restart) {
          SendFrame(ctx, *ctx.Serial, kRestart, 0);
          bus::DiscardInput(ctx, kRestartPauseMs);
          if (ctx.TimedOut) return;
        }
      }
      firstOfPass = false;
      // Only expanders are kept in ISP mode this way. On the buses programmed by broadcast a
      // module in ISP mode takes every broadcast erase and write, so starting ISP mode there
      // would erase modules the operator never chose (a conflict, an unknown type).
      if (pass == 1 && expanders && static_cast<std::uint32_t>(done) % kRepeatEntryEvery == kRepeatEntryEvery - 1) {
        SendFrame(ctx, *ctx.Serial, kStartIsp, 0);
        bus::DiscardInput(ctx, kRepeatEntryPauseMs);
        if (ctx.TimedOut) return;
      }
      ctx.BusAddress = address;
      if (pass == 2) {
        for (int entry = 0; entry < kLateEntries; ++entry) {
          SendFrame(ctx, *ctx.Serial, kStartIsp, 0);
          bus::DiscardInput(ctx, kLateFirstPauseMs - kLatePauseStepMs * static_cast<std::uint32_t>(entry));
          if (bus::StopChecked(ctx)) return;
        }
      }
      const std::string digits = ReadModuleVersion(ctx, module);
      if (ctx.TimedOut) return;
      if (module.Type < kModuleConflict) {
        if (adapter) BoardStatus(ctx, digits, 4, 0);
        ReadModuleFirmware(ctx, module, deviceType);
        if (ctx.TimedOut) return;
      }
      ++done;
    }
  }
  if (!adapter) BoardProgress(ctx, 100, 100);
}

// The adapter 225 is not listed: its firmware is compared with the carried one, and the run
// goes on only for a different one the operator wants.
void CompareAdapter(Context& ctx) {
  const BusModule& adapter = ctx.BusModuleTable[kReaderConfigurationAddress];
  std::string hardware = adapter.VersionText.size() > 1 && adapter.VersionText[1] == kMarkerDescribed
                             ? "v" + adapter.VersionText.substr(2)
                             : std::string{"???"};
  const std::string& description = ctx.FirmwareImage.Description;
  std::string file = "v" + (description.size() > 2 ? description.substr(2) : std::string{});
  const std::size_t width = std::max(hardware.size(), file.size());
  hardware.resize(width, ' ');
  file.resize(width, ' ');
  BoardLine(ctx, "Firmware version in hardware");
  BoardStatus(ctx, hardware, 4, 0);
  BoardLine(ctx, "Firmware version in file");
  BoardStatus(ctx, file, 0, 0);
  BoardLine(ctx, "Comparing");
  hardware += adapter.TagText;
  if (ctx.FirmwareList.Count > 0) file += ctx.FirmwareList.Entries[0].Tag;
  if (hardware == file) {
    BoardStatus(ctx, "the same", 4, 0);
    ctx.ExitCode = 5;
    ctx.TimedOut = true;
    return;
  }
  BoardStatus(ctx, "new", 4, 0);
  if (!AskContinue(*ctx.Dialogs, "Continue ?", 1, ctx.RunState.RememberedYes.Bus2)) ctx.TimedOut = true;
}

// The operator confirms the list; one who unchecks everything while something could be
// updated is asked again. An unattended run takes the list as it was pre-checked.
void ConfirmModules(Context& ctx) {
  for (;;) {
    if (!ctx.Unattended && !ctx.Dialogs->ChooseModules(ctx.ModuleList)) {
      ctx.TimedOut = true;
      return;
    }
    std::int32_t enabled = 0;
    bool anyChecked = false;
    for (const ModuleListItem& item : ctx.ModuleList.Items) {
      if (!item.Enabled) continue;
      ++enabled;
      anyChecked = anyChecked || item.Checked;
    }
    ctx.EnabledModuleCount = enabled;
    if (enabled == 0 || anyChecked || ctx.Unattended) return;
  }
}

}  // namespace

void discoverBusModules(Context& ctx) {
  const std::uint16_t deviceType = ctx.FirmwareImage.DeviceType;
  const BusVariant variant = BusVariantOf(deviceType);
  if (variant == BusVariant::None) return;
  ctx.BusAddress = ctx.BroadcastAddress = kNoBusAddress;
  ctx.RunState.ModuleCursor = 0;
  ctx.EnabledModuleCount = 0;
  ctx.ModuleList.Items.clear();

  std::vector<bool> late(kBusAddresses, false);
  switch (variant) {
    case BusVariant::Keypad: groupScan(ctx, "Identification", ctx.BusModuleTable, kGroupRequest); break;
    case BusVariant::Reader: IdentifyReaders(ctx, deviceType); break;
    case BusVariant::Expander: IdentifyExpanders(ctx, deviceType, late); break;
    case BusVariant::None: return;
  }
  if (ctx.TimedOut) return;

  const std::int32_t count = ModuleCount(ctx.BusModuleTable);
  if (count == 0) {
    AskContinue(*ctx.Dialogs, "No one was found.", 0, ctx.RunState.RememberedYes.Bus1);
    ctx.TimedOut = true;
    ctx.StopRequested = true;
    return;
  }

  ReadIdentities(ctx, deviceType, late, count);
  if (ctx.TimedOut) return;
  BuildModuleList(ctx);
  if (deviceType == kReaderAdapterType) {
    CompareAdapter(ctx);
  } else {
    ConfirmModules(ctx);
  }
}

}  // namespace quillon
