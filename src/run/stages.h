// The stages of a programming run and what they hand back to the run driver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/stage_helpers.h"
#include "core/context.h"
#include "run/run_window.h"

namespace quillon {

// Values of one call of Programowanie that survive its jumps back to a pass start.
struct RunLocals {
  bool Reload = true;  // the firmware must be read from the executable once
  bool SetSwitch = false;  // the run switched to the next firmware of a set
  bool Programmed = false;  // a write finished in this module pass
  bool ShowSuccessLater = false;
  bool ConfirmOnSame = false;
  std::uint8_t EntryRetries = 0;
  bool WriteStarted = false;
  // Second device passes made to confirm a write.
  std::uint8_t ConfirmPasses = 0;
};

// Where the run goes after a stage.
enum class Flow {
  Continue,      // on with the next stage
  EndOfRun,      // leave the run at once, exit code unchanged
  ModulePass,    // back to the module pass start
  DevicePass,    // back to the device pass start
  Entry,         // back to the entry into ISP mode
  Bookkeeping,   // on to the module bookkeeping at the end of the run
  Skip,          // nothing is written to this memory part
};

// Link preparation and operator choices: port, options, firmware choice and load, the
// per-device values and the card address.
Flow PrepareLink(Context& ctx, RunWindow& window, RunLocals& locals);

// The expander file server in place of programming, when the port dialog asked for it: the
// link at 115200 bit/s, files served from the working folder until Stop, the port closed.
// Exit code 6 when the server was stopped, 4 when its port went away or memory ran out, 2
// when the port could not be opened. Always the end of the run.
Flow ServeExpanderFiles(Context& ctx, RunWindow& window);

// The start of a repeat pass: waits until the device shows that it finished its own update.
// Continue: on with the entry; Skip: the device is in its boot loader (on at the ready
// handshake); Bookkeeping: the pass ends here; EndOfRun: the device did not come back in
// its time, or Stop.
Flow WaitForEndOfProgramming(Context& ctx);
// The operator's instruction shown before the entry.
void ShowEntryInstruction(Context& ctx, RunLocals& locals);
// The entry procedure of the device's family; TimedOut set afterwards = no boot loader.
// Bookkeeping: a bus run whose modules are all served; EndOfRun: a bus run that ends here;
// Skip: no boot loader to program, the device is restarted without writing.
Flow EnterIspMode(Context& ctx, RunLocals& locals);
// The entry of the bus-module families: discovers the bus once per run, then programs its
// keypads or readers by broadcast (Bookkeeping, or EndOfRun for the adapter 225) or picks the
// next checked expander (Continue with BusAddress and ModuleCursor on it; Bookkeeping when
// none is left). EndOfRun with TimedOut when the discovery ended the run.
Flow EnterBusModules(Context& ctx);
// The end of a module pass: records the pass's outcome for the module being served and says
// whether another module follows; after the last one the per-module report.
void ModuleBookkeeping(Context& ctx, bool& nextModule);

// The ready handshake, resynchronisation, speed-up and the memory parts.
Flow ReadyHandshake(Context& ctx);
// Identification of the ISP module for the current memory part, the link key, and the
// firmware versions in hardware and file.
Flow IdentifyModule(Context& ctx, RunLocals& locals);
// Whether the file may and should be written into this memory part.
Flow CheckCompatibility(Context& ctx, RunLocals& locals);
// Erase, blank check, write and verify of the current memory part.
Flow WriteMemoryPart(Context& ctx, RunWindow& window, RunLocals& locals);
// The next memory part: Continue when one is left to identify, Skip when none is left.
Flow NextMemoryPart(Context& ctx);
// The restart of the device and the decision on a further device pass; Continue means the
// finishing follows.
Flow RestartDevice(Context& ctx, RunLocals& locals);
// Success message, default settings and serial number, then the run's result. EndOfRun when
// a stage of it failed.
Flow FinishRun(Context& ctx, RunLocals& locals);

// Shared helpers of the stages.
// Requests the end of the program (for unattended runs that cannot go on).
void RequestTermination(Context& ctx);
// Says on the status board that the selected port could not be opened, and why.
void ReportPortNotOpened(Context& ctx);
// The restart command of the boot loaders: the single byte F4, acknowledged.
void SendRestartCommand(Context& ctx);

}  // namespace quillon
