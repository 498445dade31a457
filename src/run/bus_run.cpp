// The module buses in the run: the entry that discovers the bus and programs its keypads and
// readers by broadcast, or hands the run one checked expander after the other, and the
// outcome of the single reader adapter.

#include "core/helpers.h"
#include "core/status_board.h"
#include "devices/bus_types.h"
#include "families/bus/bus_procedures.h"
#include "link/serial_link.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"
#include "run/stages.h"

namespace quillon {
namespace {

// The adapter 225 has no report: the status board says how its update ended, and the exit
// code is its module's outcome. An update that did not end (Stop, a lost port) is an error.
void FinishReaderAdapter(Context& ctx) {
  const ModuleListRecord& list = ctx.ModuleList;
  const BusModule& adapter = ctx.BusModuleTable[kReaderConfigurationAddress];
  const bool updated = list.Items.size() == 1 && list.Items.front().Object == kReaderConfigurationAddress &&
                       adapter.Type == kReaderAdapterType && adapter.Result == 6;
  if (updated) {
    BoardLine(ctx, "");
    BoardStatus(ctx, "firmware successfully updated", 0, 10);
  } else if (!ctx.StopRequested) {
    BoardStatus(ctx, "ERROR", 4, kAttrRed | kAttrBold);
  }
  const std::int32_t result = adapter.Result;
  ctx.ExitCode = updated ? static_cast<std::uint32_t>(result) : 4;
}

// The first enabled and checked list line whose address is at least from; kBusAddresses when
// none is left.
std::uint16_t NextCheckedModule(const Context& ctx, std::uint16_t from) {
  std::uint16_t best = kBusAddresses;
  for (const ModuleListItem& item : ctx.ModuleList.Items)
    if (item.Enabled && item.Checked && item.Object >= from && item.Object < best) best = item.Object;
  return best;
}

}  // namespace

Flow EnterBusModules(Context& ctx) {
  RunStateRecord& run = ctx.RunState;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  if (type == kReaderAdapterType) {
    // The adapter's own boot loader answers first.
    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    IspIdentify(ctx, reply, typeWord, extra, 9, 16, 0, true);
    if (ctx.TimedOut) return Flow::EndOfRun;
  }
  // Over USB the keypad bus adapter is its own device; the bus is reached over a COM port.
  if (ctx.LinkChoice == 0) return Flow::Continue;
  if (!SetLinkSpeed(ctx, *ctx.Serial, 38400, 'N')) {
    ReportPortNotOpened(ctx);
    ctx.TimedOut = true;
    return Flow::EndOfRun;
  }
  if (run.ModuleCursor > kBusAddresses - 1) {
    discoverBusModules(ctx);
    run.ModuleCursor = 0;
  }
  if (ctx.TimedOut) return Flow::EndOfRun;

  if (BroadcastBusType(type)) {
    programSelectedModules(ctx);
    ctx.Countdown = 0;
    if (type == kReaderAdapterType) {
      FinishReaderAdapter(ctx);
      return Flow::EndOfRun;
    }
    run.DeviceReached = true;
    // Every checked module has its outcome already: straight on to the report.
    run.ModuleCursor = kBusAddresses;
    return Flow::Bookkeeping;
  }

  // Expanders: the next checked module goes through the single-device path.
  const std::uint16_t next = NextCheckedModule(ctx, run.ModuleCursor);
  if (next >= kBusAddresses) {
    run.ModuleCursor = kBusAddresses;
    return Flow::Bookkeeping;
  }
  run.ModuleCursor = next;
  ctx.BusAddress = next;
  return Flow::Continue;
}

void ModuleBookkeeping(Context& ctx, bool& nextModule) {
  RunStateRecord& run = ctx.RunState;
  nextModule = false;
  if (run.ModuleCursor < kBusAddresses) {
    ctx.BusModuleTable[run.ModuleCursor].Result = static_cast<std::int32_t>(ctx.ExitCode & 0xFFu);
    ++run.ModuleCursor;
    if (run.ModuleCursor < kBusAddresses) {
      nextModule = true;
      return;
    }
  }
  if (run.ModuleCursor == kBusAddresses && !ctx.StopRequested) {
    ReportBusModules(ctx);
    if (ctx.Unattended) run.QuitAfterRun = true;
  }
}

}  // namespace quillon
