// The reader bus: the free address the broadcasts go to, the recursive range search that
// halves every range some reader answered in, and the identification at the configuration
// address.
#include <cstdint>
#include <optional>
#include <string>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "devices/bus_types.h"
#include "families/bus/bus_procedures.h"
#include "families/bus/bus_waits.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

// Free-address search: tries per address, and equal answers in a row that settle it.
constexpr int kFreeAddressTries = 8;
constexpr int kFreeAddressSame = 3;
// Range requests are repeated until this many tries in a row agree.
constexpr int kRangeSame = 2;
constexpr std::uint16_t kBroadcastMark = 0x8000;

// Identification at the configuration address: tries, settling answers, the discard in front
// of each try and the listening countdown (it ends below 200, so 400 ms of listening).
constexpr int kProbeTries = 8;
constexpr int kProbeSame = 3;
constexpr std::uint32_t kProbeDiscardMs = 60;
constexpr std::uint32_t kProbeCountdown = 600;
// The identification request that goes once in place of the request text, and its report:
// the report code, the maker's vendor code, then nine bytes of model, version and serial.
constexpr char kIdentificationRequest[] = {0x61, 0x00};
constexpr char kIdentificationReport = 0x45;
constexpr std::size_t kIdentificationReportLength = 13;

struct RangeProgress {
  std::int32_t Done = 0;
  std::int32_t Total = 0;
};

char High(std::uint16_t v) { return static_cast<char>((v >> 8) & 0xFFu); }
char Low(std::uint16_t v) { return static_cast<char>(v & 0xFFu); }

// Counts equal outcomes in a row: the first, and every one unlike the one before, counts 1.
template <typename T>
class SameInARow {
 public:
  int Add(const T& value) {
    same_ = previous_ && *previous_ == value ? same_ + 1 : 1;
    previous_ = value;
    return same_;
  }

 private:
  std::optional<T> previous_;
  int same_ = 0;
};

// Walks down from BusAddress until an address gives no answer to "Y" (or address 0 is
// reached). False when TimedOut ended it.
bool FindFreeAddress(Context& ctx) {
  for (;;) {
    SameInARow<std::string> same;
    std::string reply;
    for (int attempt = 0; attempt < kFreeAddressTries; ++attempt) {
      if (bus::StopChecked(ctx)) return false;
      SendFrame(ctx, *ctx.Serial, "Y", 0);
      if (bus::StopChecked(ctx)) return false;
      reply = bus::ListenReplies(ctx);
      if (ctx.TimedOut) return false;
      if (same.Add(reply) >= kFreeAddressSame) break;
    }
    if (reply.empty()) return true;
    --ctx.BusAddress;
    if (ctx.BusAddress == 0) return true;
  }
}

void ScanRange(Context& ctx, BusModuleTableRecord& table, std::uint16_t first, std::uint16_t last,
               RangeProgress& progress) {
  bus::RepeatLimit limit(ctx);
  SameInARow<bool> same;
  bool got = false;
  do {
    if (bus::StopChecked(ctx)) return;
    SendFrame(ctx, *ctx.Serial, std::string{'\xFC', High(first), Low(first), High(last), Low(last)}, 0);
    if (bus::StopChecked(ctx)) return;
    got = bus::ListenRaw(ctx);
    if (ctx.TimedOut || limit.Expired()) return;
  } while (same.Add(got) < kRangeSame);
  if (!got) {
    progress.Done += last + 1 - first;
    BoardProgress(ctx, progress.Done, progress.Total);
    return;
  }
  if (first == last) {
    ++progress.Done;
    BoardProgress(ctx, progress.Done, progress.Total);
    table[first].Type = kModuleUnread;
    return;
  }
  const auto mid = static_cast<std::uint16_t>((first + last) / 2);
  ScanRange(ctx, table, first, mid, progress);
  if (ctx.TimedOut) return;
  ScanRange(ctx, table, static_cast<std::uint16_t>(mid + 1), last, progress);
}

}  // namespace

void rangeScan(Context& ctx, std::string_view title, BusModuleTableRecord& table, std::uint16_t first,
               std::uint16_t last) {
  if (first > last || last >= kBusAddresses) return;
  RangeProgress progress;
  if (!title.empty()) {
    progress.Total = last + 1 - first;
    BoardLine(ctx, title);
    BoardProgress(ctx, progress.Done, progress.Total);
    ctx.BusAddress = last;
    if (!FindFreeAddress(ctx)) return;
    ctx.BusAddress = static_cast<std::uint16_t>(ctx.BusAddress | kBroadcastMark);
    ctx.BroadcastAddress = ctx.BusAddress;
    table.Reset(kModuleAbsent);
  }
  ScanRange(ctx, table, first, last, progress);
}

bool probeConfigurationAddress(Context& ctx) {
  SameInARow<std::string> same;
  int inARow = 0;
  std::string reply;
  for (int attempt = 0; attempt < kProbeTries && inARow < kProbeSame && !ctx.TimedOut; ++attempt) {
    bus::DiscardInput(ctx, kProbeDiscardMs);
    if (ctx.TimedOut) break;
    ctx.PendingHeader.assign(kIdentificationRequest, sizeof kIdentificationRequest);
    IspSend(ctx, "Y", 0);
    reply = IspReadReply(ctx, kByteStringMax, kProbeCountdown);
    if (ctx.TimedOut) break;
    inARow = same.Add(reply);
  }
  if (inARow < kProbeSame || reply.size() != kIdentificationReportLength || reply[0] != kIdentificationReport)
    return false;
  const auto vendor = MakerVendorCode();
  for (std::size_t i = 0; i < vendor.size(); ++i)
    if (static_cast<std::uint8_t>(reply[1 + i]) != vendor[i]) return false;
  return true;
}

}  // namespace quillon
