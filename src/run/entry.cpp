// Entry into ISP mode: the instruction shown to the operator, and the dispatch to the entry
// procedure of the device's family.
#include <algorithm>
#include <string>

#include "core/helpers.h"
#include "core/status_board.h"
#include "devices/entry_families.h"
#include "devices/link_offers.h"
#include "devices/stage_types.h"
#include "families/entry/entry_procedures.h"
#include "link/serial_link.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"
#include "run/stages.h"

namespace quillon {

void ShowEntryInstruction(Context& ctx, RunLocals& locals) {
  const RunStateRecord& run = ctx.RunState;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const std::uint16_t family = FramingType(ctx, ctx.Options);
  if (run.RestartMode) {
    if (!run.FirstAttempt) {
      BoardLine(ctx, "Restarting");
    } else if (PowerCycleFamily(family)) {
      BoardLine(ctx, "Power off and next power on the device");
    } else if (StartingFamily(family)) {
      BoardLine(ctx, "Starting ISP mode");
    } else if (!SilentFamily(family)) {
      BoardLine(ctx, "Waiting for ISP mode");
    }
  } else {
    if (ServiceFunctions11To15Type(type)) {
      BoardLine(ctx, "Enter service mode and run service functions  11, 12, 13, 15  in this order");
    } else if (ServiceFunction244Type(type)) {
      BoardLine(ctx, "Enter service mode and run service function 244");
    } else if (type == 51) {
      BoardLine(ctx, "Power off and next power on the device");
    } else if (ServiceFunction09Type(type)) {
      BoardLine(ctx, "Enter service mode and run service function 09");
    }
    BoardLine(ctx, NetworkCheckType(type) ? "MOBIQ-ETH/PSTN checking" : "Starting ISP mode");
  }
  locals.EntryRetries = 0;
}

Flow EnterIspMode(Context& ctx, RunLocals& locals) {
  const std::uint16_t family = FramingType(ctx, ctx.Options);
  const EntryRow& row = EntryRowOf(family);
  if (row.Procedure == EntryProcedure::None) return Flow::Continue;
  if (row.Procedure == EntryProcedure::BusModules) return EnterBusModules(ctx);
  const EntryFunction enter = EntryFunctionOf(row.Procedure);
  if (enter == nullptr) {
    // The entry procedures of the other families are not part of this version: the entry
    // ends as a time-out, so the run reports that no device was reached.
    BoardLine(ctx, "Entry procedure of this device");
    BoardStatus(ctx, "not available in this version", 0, kAttrRed | kAttrBold);
    ctx.TimedOut = true;
    return Flow::Continue;
  }
  const EntryCall call{family, row, locals.EntryRetries};
  enter(ctx, call);
  if (call.RestartWithoutWriting && !ctx.TimedOut) return Flow::Skip;
  return Flow::Continue;
}

}  // namespace quillon
