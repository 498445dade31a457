// The step to the next memory part, and the restart of the device with the decision on a
// further device pass.
#include <optional>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "devices/stage_types.h"
#include "families/compare.h"
#include "link/event_pump.h"
#include "devices/hid_types.h"
#include "link/serial_link.h"
#include "protocol/isp.h"
#include "run/stages.h"

namespace quillon {
namespace {

// Second passes that may follow writes before the update counts as failed.
constexpr std::uint8_t kConfirmPasses = 2;

// Pumps and drops received bytes until the countdown, started at countdown, falls below 200;
// false when TimedOut ended it.
bool DrainFor(Context& ctx, std::uint32_t countdown) {
  ctx.Countdown = countdown;
  for (;;) {
    IspTick(ctx);
    std::uint8_t dropped = 0;
    const bool got = LinkGetByte(ctx, dropped);
    if (ctx.TimedOut) return false;
    if (ctx.Countdown < 200) return true;
    if (!got) IspIdle(ctx, ListeningLeft(ctx));
  }
}

}  // namespace

Flow NextMemoryPart(Context& ctx) {
  RunStateRecord& run = ctx.RunState;
  ++run.MemoryPart;
  while (ctx.FirmwareImage.ContainerKind == 2 && run.MemoryPart < run.MemoryParts) {
    if (run.DowngradeAnswer != 'N') return Flow::Continue;
    ++run.MemoryPart;
  }
  return Flow::Skip;
}

Flow RestartDevice(Context& ctx, RunLocals& locals) {
  RunStateRecord& run = ctx.RunState;
  FirmwareImageRecord& image = ctx.FirmwareImage;
  const std::uint16_t type = image.DeviceType;

  // 7. Restart.
  const bool skipRestart = run.SecondPass && NoSecondRestartType(type);
  // A device confirmed by a repeat pass may take its port away as it restarts (a USB-serial
  // device re-enumerating): the repeat pass waits for it, so the loss does not end the run.
  std::optional<PortMayVanishScope> mayVanish;
  if (run.VerifyPass) mayVanish.emplace(ctx);
  if (!skipRestart) {
    BoardLine(ctx, "Restarting");
    if (image.SizeClass == ImageSizeClass::C143E44) IspCommand(ctx, "\xF4", false, 1);
    if (image.ContainerKind == 2) {
      for (run.MemoryPart = 1; run.MemoryPart < run.MemoryParts; ++run.MemoryPart) IspCommand(ctx, "\xF4", false, 0);
      run.MemoryPart = 0;
    }
    if (type == 43) {
      IspSend(ctx, "\xF4", 0);
      ctx.Serial->RSclear(250);
    } else {
      IspCommand(ctx, "\xF4", false, 0);
    }
    if (NetworkCheckType(type) && ctx.HidFramed && !run.VerifyPass) {
      ctx.HidFramed = false;
      IspCommand(ctx, "\xF4", false, 0);
    }
    if (HidLinkActive(ctx) && !KeepsHidDeviceType(type))
      ctx.HidDevice = nullptr;
    if (ctx.TimedOut) return Flow::EndOfRun;
    BoardStatus(ctx, "ok", 4, 0);
  }

  // 8. After the restart.
  if (run.VerifyPass) {
    // A device that keeps reporting its old firmware after being written would be written
    // again and again; after the third write the update counts as failed.
    if (++locals.ConfirmPasses > kConfirmPasses) {
      BoardLine(ctx, "");
      BoardStatus(ctx, "ERROR", 4, 9);
      return Flow::EndOfRun;
    }
    if (!NoPortReleaseType(type)) {
      ctx.Serial->RSdone();
      if (!DrainFor(ctx, 2700)) return Flow::EndOfRun;
    }
    run.SecondPass = true;
    return Flow::DevicePass;
  }
  if (HidStreamResetType(type)) {
    ctx.HidFramed = false;
    ctx.HidStreamReset = true;
    IspSend(ctx, "", 0);
  }
  if (RestartPauseType(type)) {
    if (!DrainFor(ctx, 400)) return Flow::EndOfRun;
  }
  if (!locals.WriteStarted) return Flow::Continue;
  if (run.ModuleUpdateNeeded) {
    run.RepeatAfterModuleUpdate = true;
    return Flow::DevicePass;
  }
  return Flow::Continue;
}

}  // namespace quillon
