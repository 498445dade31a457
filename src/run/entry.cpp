// Entry into ISP mode: the instruction shown to the operator, and the dispatch to the entry
// procedure of the device's family.
#include "app/helpers.h"
#include "app/status_board.h"
#include "link/link_options.h"
#include "run/entry.h"
#include "run/stages.h"

namespace quillon {
namespace {

// Families whose boot loaders start at power-on and say nothing else first.
bool PowerCycleFamily(std::uint16_t family) {
  return family == kDirect199Framing ||
         TypeIn(family, {{5, 5},     {26, 26},   {28, 30},   {34, 34},   {37, 39},   {42, 42},   {53, 55},
                         {63, 64},   {67, 85},   {88, 91},   {93, 95},   {97, 97},   {99, 102},  {109, 109},
                         {111, 113}, {117, 126}, {128, 129}, {132, 137}, {140, 140}, {143, 143}, {146, 153},
                         {157, 158}, {160, 163}, {169, 176}, {178, 178}, {209, 209}, {215, 216}, {218, 220},
                         {223, 225}, {229, 232}, {239, 248}, {256, 259}, {263, 272}, {292, 292}, {301, 305},
                         {308, 308}});
}

bool StartingFamily(std::uint16_t family) {
  return TypeIn(family, {{159, 159}, {166, 168}, {179, 179}, {189, 190}, {217, 217}, {226, 226}, {286, 287},
                         {290, 291}, {294, 299}, {310, 311}});
}

// Families whose procedures write their own lines.
bool SilentFamily(std::uint16_t family) {
  return TypeIn(family, {{193, 208}, {210, 214}, {228, 228}, {233, 238}, {249, 253}, {285, 285}, {288, 289},
                         {300, 300}, {313, 314}});
}

bool IdentificationPollingFamily(std::uint16_t family) {
  return TypeIn(family, {{208, 208}, {210, 214}, {228, 228}, {233, 238}, {249, 253}, {285, 285}, {288, 289},
                         {300, 300}, {313, 314}});
}

bool CommonPathFamily(std::uint16_t family) {
  return family == kDirect199Framing ||
         TypeIn(family, {{28, 28},   {38, 38},   {53, 55},   {67, 85},   {88, 91},   {93, 95},   {97, 97},
                         {101, 101}, {109, 109}, {111, 115}, {118, 122}, {124, 126}, {128, 129}, {132, 134},
                         {136, 136}, {143, 143}, {149, 151}, {176, 176}, {230, 230}, {239, 239}});
}

// Types without any entry procedure: the run goes straight on to the ready handshake.
bool NoEntryProcedure(std::uint16_t family) {
  return family > 314 ||
         TypeIn(family, {{0, 0},     {106, 108}, {138, 139}, {145, 145}, {155, 156}, {164, 164}, {177, 177},
                         {180, 189}, {192, 192}, {221, 222}, {260, 260}, {273, 284}, {293, 293}, {306, 306},
                         {309, 309}, {312, 312}});
}

}  // namespace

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
    if (type == 2 || type == 45) {
      BoardLine(ctx, "Enter service mode and run service functions  11, 12, 13, 15  in this order");
    } else if (type == 4 || type == 44 || type == 110) {
      BoardLine(ctx, "Enter service mode and run service function 244");
    } else if (type == 51) {
      BoardLine(ctx, "Power off and next power on the device");
    } else if (TypeIn(type, {{53, 55}, {95, 95}, {129, 129}})) {
      BoardLine(ctx, "Enter service mode and run service function 09");
    }
    BoardLine(ctx, TypeIn(type, {{39, 39}, {100, 100}, {308, 308}}) ? "MOBIQ-ETH/PSTN checking" : "Starting ISP mode");
  }
  locals.EntryRetries = 0;
}

void EnterIspMode(Context& ctx, RunLocals& locals) {
  const std::uint16_t family = FramingType(ctx, ctx.Options);
  if (IdentificationPollingFamily(family)) {
    PollIdentification(ctx);
  } else if (CommonPathFamily(family)) {
    EnterCommonPath(ctx, family, locals.EntryRetries);
  } else if (!NoEntryProcedure(family)) {
    // The entry procedures of the other families are not part of this version: the entry ends
    // as a time-out, so the run reports that no device was reached.
    BoardLine(ctx, "Entry procedure of this device");
    BoardStatus(ctx, "not available in this version", 0, kAttrRed | kAttrBold);
    ctx.TimedOut = true;
  }
}

}  // namespace quillon
