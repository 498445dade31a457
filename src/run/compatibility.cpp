// Whether the file may and should be written into this device: the type conflict, the older
// file, the speed increase of older boot loaders, the ISP module update, the "same" test and
// the operator's confirmation.
#include <cstring>

#include "core/helpers.h"
#include "core/status_board.h"
#include "devices/bus_types.h"
#include "devices/link_offers.h"
#include "devices/stage_types.h"
#include "families/compare.h"
#include "families/option_registers.h"
#include "firmware/catalogue.h"
#include "firmware/loader.h"
#include "protocol/link_speed.h"
#include "link/serial_link.h"
#include "protocol/isp.h"
#include "run/run_checks.h"
#include "run/stages.h"

namespace quillon {
namespace {

// Characters 3 to 6 of a version record: the version number.
std::string VersionNumber(const std::string& record) { return record.size() > 2 ? record.substr(2, 4) : std::string{}; }
// Characters from 3 on: the version text.
std::string VersionText(const std::string& record) { return record.size() > 2 ? record.substr(2) : std::string{}; }

// Characters 3 to 21, with a version without build number widened to compare with one.
std::string ComparableText(const std::string& record) {
  // For example, "1.05 2019-01-01" becomes "1.05.000 2019-01-01", so it compares as text against a
  // version that has a build number, such as "1.05.123 …".
  std::string text = record.size() > 2 ? record.substr(2, 19) : std::string{};
  if (text.size() >= 5 && text[4] == ' ') {
    text.resize(std::min<std::size_t>(text.size(), 15));
    text.insert(4, ".000");
  }
  return text;
}

std::string CatalogueName(std::uint16_t type) {
  std::uint16_t code = type;
  if (!CatalogueKnows(code)) return "??? (" + std::to_string(type) + ")";
  return LookupDevice(code, {}).Name;
}

// Asks one of the recurring questions through the operator; true for Yes.
bool Ask(Context& ctx, std::string_view text, int kind, std::uint8_t& counter) {
  // Without a dialog provider, the answer counts as No.
  return ctx.Dialogs != nullptr && AskContinue(*ctx.Dialogs, text, kind, counter);
}

// Ends the checks of this device without writing: the device is restarted and no further
// memory part is looked at.
Flow Refuse(Context& ctx) {
  ctx.RunState.MemoryPart = static_cast<std::uint8_t>(ctx.RunState.MemoryParts - 1);
  return Flow::Skip;
}

// The speed increase of older boot loaders; Continue, Bookkeeping or EndOfRun.
Flow IncreaseSpeed(Context& ctx) {
  RunStateRecord& run = ctx.RunState;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  // The ISP module version is compared as text against "106".
  if (ctx.Options.SlowMode || type == 79 || run.IspModuleVersion < "106") return Flow::Continue;
  std::uint16_t word = 0;
  std::int32_t rate = 57600;
  if (SpeedStepF6Type(type)) {
    word = 0xFFF6;
    rate = 38400;
  } else if (SpeedStepF3Type(type)) {
    word = 0xFFF3;
  } else if (type == 7) {
    word = 0xFFD9;
    rate = 9600;
  } else if (DefaultSettingsGroup(type)) {
    word = 0xDD0F;
  } else if (FastSpeedStepType(type)) {
    word = 0x080B;
    rate = 115200;
  }
  // Nothing to do when the type has no speed word, or when the device was already entered with
  // that word.
  if (word == 0 || word == run.EntryWord) return Flow::Continue;
  BoardLine(ctx, "Increase RS speed");
  bool acknowledged = false;
  for (int attempt = 1; attempt <= 4 && !acknowledged; ++attempt) {
    // Attempts 3 and 4 are sent with the port already at the target rate.
    if (attempt == 3) SetLinkSpeed(ctx, *ctx.Serial, rate, 'N');
    std::string command = ":";
    // The word goes low byte first, so 0xFFF6 is sent as ':' F6 FF.
    command.push_back(static_cast<char>(word & 0xFFu));
    command.push_back(static_cast<char>(word >> 8));
    IspSend(ctx, command, 0);
    ctx.Countdown = 1200;
    std::uint8_t b = 0;
    bool got = false;
    for (;;) {
      IspTick(ctx);
      if (ctx.TimedOut || ctx.Countdown < 200) break;
      got = LinkGetByte(ctx, b);
      if (got) break;
      IspIdle(ctx, ListeningLeft(ctx));
    }
    if (ctx.TimedOut) return Flow::EndOfRun;
    acknowledged = got && b == '+';
    // After a failed attempt, input is drained for 750 ms before the next one.
    if (!acknowledged) IspDelay(ctx, 750, true);
    if (ctx.TimedOut) return Flow::EndOfRun;
  }
  // With no '+' after four attempts, the device goes to bookkeeping without a write.
  if (!acknowledged) return Flow::Bookkeeping;
  // After the '+', the port is closed for 750 ms, then reopened at the new rate, and 500 ms of
  // input is discarded.
  ctx.Serial->RSdone();
  IspDelay(ctx, 750, false);
  if (ctx.TimedOut) return Flow::EndOfRun;
  SetLinkSpeed(ctx, *ctx.Serial, rate, 'N');
  ctx.Serial->RSclear(500);
  BoardStatus(ctx, "ok", 4, 0);
  return Flow::Continue;
}

// A module of a bus on which the operator left more than one module to choose.
bool SeveralBusModules(const Context& ctx) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  return (FramingType(ctx, ctx.Options) == 199 || (BusModuleType(type) && type != 199)) && ctx.EnabledModuleCount > 1;
}

// The operator's answer for a multi-part image is remembered for its later parts.
bool ConfirmOnce(Context& ctx, std::string_view question, int kind, std::uint8_t& counter) {
  RunStateRecord& run = ctx.RunState;
  // A stored 'Y' or 'N' is reused only for container kind 2, so only a multi-part image skips the
  // question after its first part.
  if (run.DowngradeAnswer == 0 || ctx.FirmwareImage.ContainerKind != 2)
    run.DowngradeAnswer = Ask(ctx, question, kind, counter) ? 'Y' : 'N';
  return run.DowngradeAnswer == 'Y';
}

}  // namespace

Flow CheckCompatibility(Context& ctx, RunLocals& locals) {
  RunStateRecord& run = ctx.RunState;
  FirmwareImageRecord& image = ctx.FirmwareImage;
  const std::string& hardware = run.HardwareVersion;
  const std::string& file = FileVersionRecord(ctx);
  const std::uint16_t type = image.DeviceType;

  // 2. Type conflict.
  bool older = false;
  // The type check runs without a version record only when no ISP module type was reported.
  bool conflict = run.IspModuleType == 0 && !NoTypeConflictType(type) &&
                  TypeConflictCandidate(type);
  if (IsLegacy(hardware) || IsDescribed(hardware) || conflict) {
    const std::uint16_t hw = run.HardwareType;
    const std::uint16_t fw = image.DescribedType;
    if (hw != 0 && fw != 0) {
      const auto pair = [hw, fw](std::uint16_t a, std::uint16_t b) { return hw == a && fw == b; };
      // These pairs are accepted in both directions, except 140 on 135, which is accepted one way
      // only.
      if (pair(76, 111) || pair(111, 76) || pair(120, 119) || pair(119, 120) || pair(44, 110) || pair(110, 44) ||
          pair(140, 135)) {
        conflict = false;
      } else if (pair(110, 110)) {
        // The written firmware keeps the device's serial number.
        if (run.HardwareDescription.size() >= 64)
          std::memcpy(image.Bytes.data() + 0xFF78, run.HardwareDescription.data() + 56, 8);
      } else if (pair(15, 14)) {
        conflict = true;
      } else if (pair(14, 15)) {
        BoardLine(ctx, "Overriding RUVO KORVEL by RUVO vek !!!");
        conflict = false;
      } else if (hw != fw) {
        conflict = true;
      }
    }
    // Between two legacy records, the 24 MHz clock flag of the hardware and of the file must
    // match.
    if (IsLegacy(hardware) && IsLegacy(file) && run.HardwareClock24MHz != IsLegacy24MHz(file)) conflict = true;
    const auto third = [](const std::string& r) { return r.size() > 2 ? r[2] : '\0'; };
    if (IsLegacy(hardware) && fw == 44 && third(hardware) != third(file)) conflict = true;
    if (hw == 44 && IsLegacy(file) && third(hardware) != third(file)) conflict = true;
    if ((IsLegacy(hardware) && fw == 45) || (hw == 45 && IsLegacy(file))) conflict = true;
    // A device that identified as 156 (shown as 131) conflicts with files whose dated version text
    // sorts below "1.09 2017-09-18".
    if (hw == 131 && ctx.Type156Seen && (file.size() > 2 ? file.substr(2, 15) : std::string{}) < "1.09 2017-09-18")
      conflict = true;
    // This comes last, so it overrides every earlier conflict for these types.
    if ((fw == 266 || fw == 268) && hw == 177) conflict = false;
  }
  if (conflict && !ctx.OverwriteMode) {
    BoardLine(ctx, "Hardware");
    BoardStatus(ctx, CatalogueName(run.HardwareType), 4, 1);
    BoardLine(ctx, "Firmware for");
    BoardStatus(ctx, CatalogueName(image.DescribedType), 4, 1);
    BoardLine(ctx, "");
    BoardStatus(ctx, "Versions conflict !!!", 4, 9);
    // On refusal, the image takes the hardware's type.
    image.DeviceType = run.HardwareType;
    return Refuse(ctx);
  }

  // 3. Older file.
  if (!(ctx.UseDefaults && ctx.FullAuto)) {
    if (IsLegacy(hardware) && IsLegacy(file)) {
      older = VersionNumber(hardware) > VersionNumber(file);
    } else if (IsDescribed(hardware) && IsDescribed(file)) {
      older = ComparableText(hardware) > ComparableText(file);
    } else if (IsDescribed(hardware) && IsLegacy(file)) {
      // Described hardware with a legacy file always counts as older.
      older = true;
    } else if (IsLegacy(hardware) && IsDescribed(file) && run.IspModuleVersion < "106") {
      older = VersionNumber(hardware) > VersionNumber(file);
    }
    // Hardware that reports the unknown version text never counts as older.
    if (VersionText(hardware).compare(0, kUnknownVersionText.size(), kUnknownVersionText) == 0) older = false;
    // Unattended runs write the older file without asking.
    if (older && !ctx.Unattended) {
      // Several modules of a bus: "Yes to all" answers the same question of the others.
      if (SeveralBusModules(ctx)) {
        if (!Ask(ctx, "Firmware version in file is older than in device.\n\nContinue ?", 4, run.RememberedYes.Q1))
          return Flow::Skip;
      } else if (!(NetworkModuleSetType(type) && locals.ConfirmOnSame)) {
        if (!ConfirmOnce(ctx, "Firmware version in file is older than in device.\n\nContinue ?", 2,
                         run.RememberedYes.Q2))
          return Flow::Skip;
      }
    }
  }

  // 4. The serial number the firmware keeps.
  if (image.DescribedType == 110) {
    BoardLine(ctx, "SN");
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
      if (i != 0) text += "-";
      text += HexText(image.Bytes.data()[0xFF78 + i], 2);
    }
    BoardStatus(ctx, text, 4, 0);
  }

  // 5. Speed increase of older boot loaders.
  const Flow speed = IncreaseSpeed(ctx);
  if (speed != Flow::Continue) return speed;

  // 6. ISP module update.
  if (type == 40 && run.IspModuleVersion < "109") {
    OpenFile(ctx, "MODUP2", 32772);
    if (ctx.TerminateRequested) return Flow::EndOfRun;
    BoardLine(ctx, "Firmware version in hardware");
    BoardStatus(ctx, VersionText(run.HardwareVersion), 4, 0);
    BoardLine(ctx, "Firmware version in file");
    BoardStatus(ctx, VersionText(image.Description), 4, 0);
    run.ModuleUpdateNeeded = true;
  }

  // 7. Same version?
  const std::string& fileNow = FileVersionRecord(ctx);
  bool differ = false;
  if (IsLegacy(hardware) && IsLegacy(fileNow)) differ = VersionNumber(hardware) != VersionNumber(fileNow);
  else if (IsDescribed(hardware) && IsDescribed(fileNow)) differ = VersionText(hardware) != VersionText(fileNow);
  else if (IsDescribed(hardware) && IsLegacy(fileNow)) differ = true;
  else if (IsLegacy(hardware) && IsDescribed(fileNow) && run.IspModuleVersion >= "106") differ = true;
  if (!differ) {
    const bool same = Compare_uP(ctx, false, true, 0);
    if (ctx.TimedOut) return Flow::EndOfRun;
    if (same) {
      const std::uint8_t options = checkOptionRegisters(ctx, false);
      if (ctx.TimedOut) return Flow::EndOfRun;
      // A result of 2 falls through to the update decision, so the device is written although its
      // memory matches.
      if (options == 2) {
        BoardStatus(ctx, "need update", 4, 0);
      } else {
        // ModuleBookkeeping keeps only the low byte; letter 'A' (65) gives 65*256+5 = 16645,
        // stored as 5.
        ctx.ExitCode = run.PresetLetter * 256 + 5;
        if (NetworkModuleType(image.DeviceType)) {
          // The first present type in this order is opened for a module pass; when none is
          // present, the device is skipped.
          for (const std::uint16_t next : {std::uint16_t{100}, std::uint16_t{308}, std::uint16_t{39}}) {
            if (!ctx.PresentTypes.Get(next)) continue;
            OpenFile(ctx, {}, 0, next);
            if (ctx.TerminateRequested) return Flow::EndOfRun;
            locals.Reload = false;
            locals.SetSwitch = true;
            return Flow::ModulePass;
          }
        }
        return Flow::Skip;
      }
    }
  }

  // 8. Update decision.
  ctx.ExitCode = 4;
  // No confirmation is asked when unattended or when repeating after a module update.
  if (!ctx.Unattended && !run.RepeatAfterModuleUpdate) {
    if (run.ModuleUpdateNeeded) {
      if (!Ask(ctx, "ISP module should be updated.  Continue ?", 1, run.RememberedYes.Q3)) return Flow::Skip;
    } else if (VersionNumber(hardware) != VersionNumber(fileNow) && type == 50 && VersionNumber(hardware) == "1.00") {
      if (!Ask(ctx, "Updating firmware will result in settings loss.  Continue ?", 1, run.RememberedYes.Q4))
        return Flow::Skip;
    } else if (!older && SeveralBusModules(ctx)) {
      if (!Ask(ctx, "Continue ?", 3, run.RememberedYes.Q5)) return Flow::Skip;
    } else if (!older && !(NetworkModuleSetType(type) && locals.ConfirmOnSame)) {
      if (!ConfirmOnce(ctx, "Continue ?", 1, run.RememberedYes.Q6)) return Flow::Skip;
    }
  }
  return Flow::Continue;
}

}  // namespace quillon
