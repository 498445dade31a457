// The end of a device pass without a second pass: the success message and the run's result.
#include "app/helpers.h"
#include "families/compare.h"
#include "link/link_options.h"
#include "run/stages.h"

namespace quillon {
namespace {

bool BusModule(const Context& ctx) {
  return FramingType(ctx, ctx.Options) == 199 ||
         TypeIn(ctx.FirmwareImage.DeviceType, {{159, 159}, {189, 190}, {193, 198}, {200, 207}, {217, 217},
                                               {225, 226}, {286, 287}, {290, 291}, {294, 299}, {311, 311}});
}

bool SerialNumberGroup(std::uint16_t type) {
  return TypeIn(type, {{28, 28}, {38, 38}, {118, 118}, {134, 134}, {151, 151}, {176, 176}, {230, 230}});
}

}  // namespace

Flow FinishRun(Context& ctx, RunLocals& locals) {
  RunStateRecord& run = ctx.RunState;
  // The success message follows a write; a device that was not written goes straight on.
  if (locals.WriteStarted && !BusModule(ctx)) {
    if (SerialNumberGroup(ctx.FirmwareImage.DeviceType)) {
      locals.ShowSuccessLater = true;
    } else {
      BoardLine(ctx, "");
      BoardStatus(ctx, "firmware successfully updated", 0, 10);
    }
  }
  if (locals.ShowSuccessLater) {
    BoardLine(ctx, "");
    BoardStatus(ctx, "firmware successfully updated", 0, 10);
  }
  const std::uint32_t outcome = ctx.ExitCode & 0xFFu;
  if (outcome != 5 && locals.Programmed) ctx.ExitCode = run.PresetLetter * 256 + 6;
  if ((ctx.ExitCode & 0xFFu) == 5 && WritesToMemory(ctx.FirmwareImage.DeviceType) && locals.ConfirmOnSame) {
    BoardLine(ctx, "");
    BoardStatus(ctx, "firmware successfully updated", 0, 10);
    ctx.ExitCode = run.PresetLetter * 256 + 6;
  }
  ctx.Countdown = 0;
  if (ctx.Unattended) run.QuitAfterRun = true;
  return Flow::Continue;
}

}  // namespace quillon
