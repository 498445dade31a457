// The report at the end of a bus run: one line per module the operator checked, with what the
// run did to it, in two message boxes (errors first), and the exit code of the whole run.
#include <string>

#include "core/checks.h"
#include "core/run_report.h"
#include "core/stage_helpers.h"
#include "families/bus/bus_procedures.h"
#include "firmware/catalogue.h"

namespace quillon {

void ReportBusModules(Context& ctx) {
  std::string okText;
  std::string errText;
  bool anyUpdated = false;
  std::uint32_t code = ctx.ExitCode;
  for (const ModuleListItem& item : ctx.ModuleList.Items) {
    if (!item.Enabled || !item.Checked || item.Object >= kBusAddresses) continue;
    const BusModule& module = ctx.BusModuleTable[item.Object];
    std::uint16_t type = module.Type;
    std::string line = "0x" + HexByte(static_cast<std::uint8_t>(item.Object >> 8)) +
                       HexByte(static_cast<std::uint8_t>(item.Object)) + ": " + LookupDevice(type, {}).Name + " - ";
    const std::uint32_t outcome = code & 0xFFu;
    line += ModuleOutcomeText(module.Result);
    if (module.Result == 5) {
      okText += line + "\r\n";
      if (outcome != 4 && outcome != 6) code = 5;
    } else if (module.Result == 6) {
      okText += line + "\r\n";
      anyUpdated = true;
      if (outcome != 4) code = 6;
    } else {
      errText += line + "\r\n";
      code = 4;
    }
    // A jig has no message box to read: each module's outcome goes to its log.
    if (ctx.Unattended) BoardLine(ctx, line);
  }
  if (!ctx.Unattended) {
    if (!errText.empty()) ctx.Dialogs->ShowMessage(BoxKind::Error, BoxButtons::Ok, errText);
    if (!okText.empty()) ctx.Dialogs->ShowMessage(BoxKind::Information, BoxButtons::Ok, okText);
  }
  // Modules that all held the file's firmware already end as "the same", not as updated.
  const std::uint32_t preset = ctx.RunState.PresetLetter * 256;
  if (!errText.empty())
    ctx.ExitCode = 4;
  else if (anyUpdated)
    ctx.ExitCode = preset + 6;
  else if (!okText.empty())
    ctx.ExitCode = preset + 5;
  else
    ctx.ExitCode = 4;
}

}  // namespace quillon
