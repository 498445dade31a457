// The programming run: the Program action and the run over the loaded firmware.
#pragma once

#include "core/context.h"
#include "run/run_window.h"

namespace quillon {

// The Program action: runs the loaded firmware (and, for an executable carrying unrelated
// firmwares, container after container until a device answers), then shows the outcome on
// the status board and in ctx.ExitCode. Returns when the run is over.
void IprogramClick(Context& ctx, RunWindow& window);

// One run over the current firmware; its outcome is in ctx.ExitCode and ctx.RunState.
void Programowanie(Context& ctx, RunWindow& window);

}  // namespace quillon
