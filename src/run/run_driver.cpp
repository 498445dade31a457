// The Program action and the run driver: the frame around the stages, with the three nested
// repetitions (module pass, device pass, entry attempt), the jumps between them, and the
// exit codes.

#include <optional>

#include "core/helpers.h"
#include "core/run_report.h"
#include "devices/bus_types.h"
#include "devices/firmware_types.h"
#include "firmware/catalogue.h"
#include "link/hid_device.h"
#include "core/status_board.h"
#include "firmware/loader.h"
#include "devices/link_offers.h"
#include "protocol/link_speed.h"
#include "link/serial_link.h"
#include "link/event_pump.h"
#include "devices/hid_types.h"
#include "protocol/isp.h"
#include "run/run.h"
#include "run/stages.h"

namespace quillon {
namespace {

// Firmware sets and families that are never tried container by container.
bool NeverTriedInTurn(const Context& ctx) {
  if (HoldsFirmwareSetType(ctx.PresentTypes) || AnyPresent(ctx.PresentTypes, ResetByteExpanderType)) return true;
  return ctx.PresentTypes.Get(199) && ctx.Options.UseRs485;
}

// The link a run used, noted for the report while the run still holds it.
void NoteLink(Context& ctx) {
  ReportLink link;
  if (ctx.HidDevice != nullptr) {
    link.LinkKind = ReportLink::Kind::Usb;
    link.VendorId = ctx.HidDevice->VendorId();
    link.ProductId = ctx.HidDevice->ProductId();
    link.Product = ctx.HidDevice->ProductString();
    link.SerialNumber = ctx.HidDevice->SerialNumberString();
  } else if (!ctx.SelectedPort.empty()) {
    link.LinkKind = ReportLink::Kind::Serial;
    link.Port = ctx.SelectedPort;
  } else {
    return;
  }
  ctx.Report.Link = std::move(link);
}

// The report's facts once the run is over: the device, the outcome, the versions after it
// and the modules of a bus run.
void FinishReport(Context& ctx, std::uint32_t startedAt) {
  RunReportRecord& report = ctx.Report;
  report.RunMade = true;
  std::uint16_t type = ctx.FirmwareImage.DeviceType;
  report.DeviceType = type;
  report.DeviceName = type != 0 ? LookupDevice(type, {}).Name : std::string{};
  report.ExitCode = ctx.ExitCode;
  report.Stopped = ctx.StopRequested;
  report.InterruptSignal = ctx.InterruptSignal;
  report.DurationMs = ctx.Pump->TickCount() - startedAt;
  const std::uint32_t outcome = ctx.ExitCode & 0xFFu;
  if (report.BusRun) {
    // Each module has its own versions; the run as a whole has none.
    report.VersionBefore.reset();
    report.VersionInFile.reset();
    for (const ModuleListItem& item : ctx.ModuleList.Items) {
      if (!item.Enabled || !item.Checked || item.Object >= kBusAddresses) continue;
      const BusModule& module = ctx.BusModuleTable[item.Object];
      std::uint16_t moduleType = module.Type;
      ReportModule entry{item.Object, module.Type, LookupDevice(moduleType, {}).Name, ReportVersionText(module.VersionText),
                         module.Result};
      // A broadcast update counts a module as updated once it has every block, before the
      // restart and the verification: a run stopped before those has not updated it.
      if (report.Stopped && BroadcastBusType(ctx.FirmwareImage.DeviceType) && entry.Result == 6) entry.Result = 0;
      report.Modules.push_back(std::move(entry));
    }
  } else if (outcome == 6) {
    report.VersionAfter = report.VersionInFile;
  } else if (outcome == 5) {
    report.VersionAfter = report.VersionBefore;
  }
}

}  // namespace

void IprogramClick(Context& ctx, RunWindow& window) {
  RunStateRecord& run = ctx.RunState;
  ctx.LinkChoice = 0;
  run.PresetLetter = 0;
  run.RememberedYes = RememberedYesCounters{};
  ctx.RetryAutoYes = 0;
  ctx.PortLostSeen = false;
  run.Random.seed(static_cast<std::mt19937::result_type>(ctx.Pump->RandomSeed() & 0xFFFFFFFFu));
  if (ctx.Board != nullptr) ctx.Board->Clear();
  // Every line of the run also becomes a stage of the report, timed on the run's clock.
  ctx.Report = RunReportRecord{};
  const std::uint32_t startedAt = ctx.Pump->TickCount();
  StatusBoard* const board = ctx.Board;
  struct BoardBack {
    Context& Ctx;
    StatusBoard* Board;
    ~BoardBack() { Ctx.Board = Board; }
  } boardBack{ctx, board};
  std::optional<ReportingBoard> reporting;
  if (board != nullptr) {
    reporting.emplace(*board, ctx.Report, [&ctx] { return ctx.Pump->TickCount(); });
    ctx.Board = &*reporting;
  }
  ctx.ContainerIndex = 0;
  for (;;) {
    ++ctx.ContainerIndex;
    Programowanie(ctx, window);
    NoteLink(ctx);
    if (run.ModuleCursor != 0xFFFF) ctx.Report.BusRun = true;
    ctx.KeepAliveCounter = 0;
    // The device's reports no longer go to the program.
    if (HidDeviceList* list = window.UsbDeviceList(); list != nullptr)
      list->Release();
    else
      ctx.HidDevice = nullptr;
    if (ctx.StopRequested || run.DeviceReached || (ctx.ExitCode & 0xFFu) != 3 || ctx.ContainerIndex == 0 ||
        run.ChosenFirmware != 0 || ctx.FirmwareImage.DeviceType == 0 || NeverTriedInTurn(ctx) ||
        ctx.TerminateRequested)
      break;
  }
  if (!ctx.StopRequested && ctx.ContainerIndex == 0) ctx.ExitCode = 3;
  // After a Stop the device list shows what is plugged in now.
  if (ctx.StopRequested && HidLinkActive(ctx) && window.UsbDeviceList() != nullptr) window.UsbDeviceList()->Rebuild();
  ctx.Serial->RSdone();
  const std::uint32_t outcome = ctx.ExitCode & 0xFFu;
  if ((outcome != 5 && outcome != 6) || ctx.StopRequested) {
    if (ctx.Board != nullptr) {
      const std::string& last = ctx.Board->LastStatus();
      if (!last.empty() && last != "?") ctx.Board->AddLine("");
      ctx.Board->ShowStatus("?", 4, 0);
    }
  }
  if (reporting) reporting->Finish();
  ctx.Board = board;
  reporting.reset();
  FinishReport(ctx, startedAt);
  window.AllEnable();
  if (run.QuitAfterRun) ctx.TerminateRequested = true;
  if (run.DeviceReached && ctx.FullAuto) ctx.TerminateRequested = true;
  // A signal asked the program to end: it ends with this run.
  if (ctx.InterruptSignal != 0) ctx.TerminateRequested = true;
  ctx.Unattended = false;
}

void Programowanie(Context& ctx, RunWindow& window) {
  RunStateRecord& run = ctx.RunState;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  window.AllDisable(ctx.Unattended && !IsCrc32Family(type));
  ctx.Countdown = 0;
  ctx.ExpectFfEcho = true;
  ctx.ExpectPrefix = 0;
  run.MemoryPart = 0;
  run.MemoryParts = 1;
  run.DowngradeAnswer = 0;
  run.ModuleCursor = 0xFFFF;
  RunLocals locals;

  enum class Step { ModulePass, DevicePass, Entry, Ready, Identify, Bookkeeping };
  Step step = Step::ModulePass;
  for (;;) {
    switch (step) {
      case Step::ModulePass:
        run.FirstAttempt = true;
        run.DeviceReached = false;
        run.RepeatAfterModuleUpdate = false;
        run.SecondPass = false;
        run.FlashKeysSent = false;
        locals.Programmed = false;
        [[fallthrough]];
      case Step::DevicePass: {
        ctx.HidFramed = locals.SetSwitch;
        ctx.HidStreamReset = false;
        run.ModuleUpdateNeeded = false;
        run.VerifyPass = false;
        ctx.ScramblerOn = false;
        window.ClearExtraPort();
        if (PrepareLink(ctx, window, locals) != Flow::Continue) return;
        if (run.SecondPass) {
          // The device finishes its own update first; the port may be gone meanwhile.
          const Flow waited = WaitForEndOfProgramming(ctx);
          if (waited == Flow::EndOfRun || (waited == Flow::Skip && ctx.TimedOut)) {
            if (ctx.FullAuto) RequestTermination(ctx);
            return;
          }
          if (waited == Flow::Skip) {
            step = Step::Ready;
            continue;
          }
          if (waited == Flow::Bookkeeping) {
            step = Step::Bookkeeping;
            continue;
          }
        }
        if (!HidLinkActive(ctx)) {
          if (!SetLinkSpeed(ctx, *ctx.Serial, 115200, 'N')) {
            ReportPortNotOpened(ctx);
            // In a repeat pass the update has begun: a port that did not come back leaves the
            // run with the outcome of an unfinished update (4), not that of a port never opened.
            if (!run.SecondPass) ctx.ExitCode = 2;
            if (ctx.FullAuto) RequestTermination(ctx);
            return;
          }
        }
        ShowEntryInstruction(ctx, locals);
        [[fallthrough]];
      }
      case Step::Entry: {
        ctx.ExitCode = 3;
        const Flow entered = EnterIspMode(ctx, locals);
        if (entered == Flow::Bookkeeping) {
          step = Step::Bookkeeping;
          continue;
        }
        if (entered == Flow::EndOfRun) {
          if (ctx.FullAuto) RequestTermination(ctx);
          return;
        }
        if (entered == Flow::Skip) {
          // No boot loader to program: the device is restarted as it is and the pass ends.
          Flow restarted = RestartDevice(ctx, locals);
          if (restarted == Flow::Continue) {
            if (FinishRun(ctx, locals) == Flow::EndOfRun) return;
            restarted = Flow::Bookkeeping;
          }
          switch (restarted) {
            case Flow::ModulePass: step = Step::ModulePass; continue;
            case Flow::DevicePass: step = Step::DevicePass; continue;
            case Flow::Entry: step = Step::Entry; continue;
            case Flow::Bookkeeping: step = Step::Bookkeeping; continue;
            default: return;
          }
        }
        if (ctx.TimedOut && !ctx.StopRequested && FramingType(ctx, ctx.Options) == kDirect199Framing) {
          ++locals.EntryRetries;
          if (locals.EntryRetries < 4) {
            ctx.TimedOut = false;
            step = Step::Entry;
            continue;
          }
        }
        if (ctx.TimedOut) {
          if (ctx.FullAuto) RequestTermination(ctx);
          return;
        }
        [[fallthrough]];
      }
      case Step::Ready: {
        const Flow ready = ReadyHandshake(ctx);
        if (ready == Flow::EndOfRun) return;
        if (ready == Flow::Bookkeeping) {
          step = Step::Bookkeeping;
          continue;
        }
        [[fallthrough]];
      }
      case Step::Identify: {
        Flow flow = IdentifyModule(ctx, locals);
        if (flow == Flow::Continue) flow = CheckCompatibility(ctx, locals);
        if (flow == Flow::Continue) flow = WriteMemoryPart(ctx, window, locals);
        if (flow == Flow::Skip || flow == Flow::Continue) {
          if (NextMemoryPart(ctx) == Flow::Continue) {
            step = Step::Identify;
            continue;
          }
          flow = RestartDevice(ctx, locals);
          if (flow == Flow::Continue) {
            if (FinishRun(ctx, locals) == Flow::EndOfRun) return;
            step = Step::Bookkeeping;
            continue;
          }
        }
        switch (flow) {
          case Flow::ModulePass: step = Step::ModulePass; continue;
          case Flow::DevicePass: step = Step::DevicePass; continue;
          case Flow::Entry: step = Step::Entry; continue;
          case Flow::Bookkeeping: step = Step::Bookkeeping; continue;
          default: return;
        }
      }
      case Step::Bookkeeping: {
        // Runs over several bus modules count their results here; a single device ends.
        bool nextModule = false;
        ModuleBookkeeping(ctx, nextModule);
        if (nextModule) {
          step = Step::ModulePass;
          continue;
        }
        return;
      }
    }
  }
}

void RequestTermination(Context& ctx) { ctx.TerminateRequested = true; }

void ReportPortNotOpened(Context& ctx) {
  const std::string why = ctx.Serial->OpenError();
  BoardLine(ctx, "Port " + ctx.SelectedPort + " cannot be opened" + (why.empty() ? "" : ": " + why));
  BoardStatus(ctx, "ERROR", 0, kAttrRed | kAttrBold);
}

void SendRestartCommand(Context& ctx) { IspCommand(ctx, "\xF4", false, 0); }

}  // namespace quillon
