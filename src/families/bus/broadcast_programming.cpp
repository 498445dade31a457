// Programming the checked modules of a keypad or reader bus by broadcast: one module type at a
// time, one erase and every requested block go out once to all modules in their boot loader,
// while each module in turn says which blocks it still lacks.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "devices/bus_types.h"
#include "families/bus/bus_procedures.h"
#include "families/compare.h"
#include "families/query_module.h"
#include "firmware/loader.h"
#include "link/event_pump.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

// Requests of the broadcast update (the first byte of each message).
constexpr std::string_view kPrepare{"\xF1\xAA", 2};
constexpr std::string_view kErase{"\x8B", 1};
constexpr std::string_view kBlockRequest{"\xF2", 1};
constexpr char kWriteBlock = '\x83';
constexpr std::string_view kRestart{"\xF4", 1};
constexpr std::string_view kTagRequest{"I", 1};

constexpr std::size_t kBlockRequestReply = 3;  // next block high, low, blocks wanted
constexpr std::uint32_t kBlockRequestAnswerMs = 500;
constexpr std::size_t kTagLength = 4;
constexpr std::uint32_t kTagAnswerMs = 6000;

constexpr std::uint32_t kBlockSize = 128;
// Blocks counted for the progress display; a module may ask for blocks beyond them.
constexpr std::uint32_t kCountedBlocks = 8192;

// The erase wait: a countdown of 8200 ms run down below 200, about 8 s.
constexpr std::uint32_t kEraseCountdownMs = 8200;
constexpr std::int32_t kEraseProgressTotal = 8000;
// The gap after each broadcast block: 50 ms, 120 ms with the slow mode of the port dialog.
constexpr std::uint32_t kGapCountdownMs = 250;
constexpr std::uint32_t kSlowGapCountdownMs = 320;
// A wait that a countdown ends ends when it falls below this.
constexpr std::uint32_t kCountdownFloor = 200;
// The restart wait of the modules other than the adapter: this many periods.
constexpr int kRestartPeriods = 60;

// Nobody watches an unattended run to press Stop: a module that never completes would keep it
// serving for ever. There a module is given up once it has been silent to its requests for
// kUnattendedWaitLimitMs, or has asked for blocks more often than kRequestsPerBlock times the
// block count plus kRequestAllowance (each of its requests has at least one block sent again).
constexpr std::uint32_t kRequestsPerBlock = 4;
constexpr std::uint32_t kRequestAllowance = 64;

using AddressFlags = std::bitset<kBusAddresses>;

bool NobodyWatching(const Context& ctx) { return ctx.Unattended || ctx.FullAuto || ctx.OperatorAbsent; }

std::uint32_t ReadLe32(const ImageBuffer& bytes, std::size_t at) {
  const std::uint8_t* p = bytes.data() + at;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Blocks of 128 bytes the loaded image holds for the modules: kind 1 up to its tag, kind 2 as
// its header says; other kinds none.
std::uint32_t BlockCountOf(const FirmwareImageRecord& image) {
  if (image.ContainerKind == 1) {
    return image.ContainerLength >= 72 ? static_cast<std::uint32_t>(image.ContainerLength - 72) / kBlockSize : 0;
  }
  if (image.ContainerKind == 2) {
    const std::uint64_t count = std::uint64_t{ReadLe32(image.Bytes, 0)} / kBlockSize + ReadLe32(image.Bytes, 4);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int32_t>::max()));
  }
  return 0;
}

// The tag a module reports once it holds the loaded image (the tag of the firmware list):
// kind 1 the four bytes in front of the description, kind 2 bytes 11 down to 8; other kinds,
// and a kind-1 length that leaves no room for a tag, none.
std::string ExpectedTagOf(const FirmwareImageRecord& image) {
  const std::uint8_t* b = image.Bytes.data();
  if (image.ContainerKind == 1) {
    if (image.ContainerLength < 72) return {};
    const auto at = static_cast<std::size_t>(image.ContainerLength - 72);
    if (at + kTagLength > ImageBuffer::size()) return {};
    return std::string(reinterpret_cast<const char*>(b + at), kTagLength);
  }
  if (image.ContainerKind == 2)
    return std::string{static_cast<char>(b[11]), static_cast<char>(b[10]), static_cast<char>(b[9]),
                       static_cast<char>(b[8])};
  return {};
}

// The write request of one block: 0x83, the 24-bit offset high byte first, 128 image bytes.
std::string WriteRequest(const ImageBuffer& bytes, std::uint32_t block) {
  const std::uint32_t offset = block * kBlockSize;
  std::string request;
  request.push_back(kWriteBlock);
  request.push_back(static_cast<char>((offset >> 16) & 0xFFu));
  request.push_back(static_cast<char>((offset >> 8) & 0xFFu));
  request.push_back(static_cast<char>(offset & 0xFFu));
  // Blocks are numbered with 16 bits plus at most 255, so the offset stays far inside the buffer.
  request.append(reinterpret_cast<const char*>(bytes.data() + offset), kBlockSize);
  return request;
}

void StatusOk(Context& ctx) { BoardStatus(ctx, "ok", 4, 0); }

class BroadcastUpdate {
 public:
  explicit BroadcastUpdate(Context& ctx) : ctx_(ctx), requests_(kBusAddresses, 0) {}

  void Run() {
    pending_.reset();
    for (const ModuleListItem& item : Items())
      if (item.Enabled && item.Checked && item.Object < kBusAddresses) pending_.set(item.Object);
    for (;;) {
      const ModuleListItem* first = FirstPending(std::nullopt);
      if (first == nullptr) return;
      groupType_ = ctx_.BusModuleTable[first->Object].Type;
      // A type the program carries no firmware for leaves the image as the load left it; the
      // modules then fail their verification.
      OpenFile(ctx_, {}, 0, groupType_);
      if (!ServeGroup()) return;
    }
  }

 private:
  const std::vector<ModuleListItem>& Items() const { return ctx_.ModuleList.Items; }
  bool Adapter() const { return ctx_.FirmwareImage.DeviceType == kReaderAdapterType; }

  // Enabled, checked, still pending, and (when a type is given) of that type.
  bool Pending(const ModuleListItem& item, std::optional<std::uint16_t> type) const {
    if (!item.Enabled || !item.Checked || item.Object >= kBusAddresses || !pending_.test(item.Object)) return false;
    return !type || ctx_.BusModuleTable[item.Object].Type == *type;
  }

  const ModuleListItem* FirstPending(std::optional<std::uint16_t> type) const {
    for (const ModuleListItem& item : Items())
      if (Pending(item, type)) return &item;
    return nullptr;
  }

  // One module type from the prepare request to the verification. False when TimedOut ended it.
  bool ServeGroup() {
    group_.reset();
    groupSize_ = static_cast<std::int32_t>(
        std::count_if(Items().begin(), Items().end(), [&](const ModuleListItem& i) { return Pending(i, groupType_); }));
    if (!Adapter() && !Prepare()) return false;
    if (!Erase()) return false;
    blockCount_ = BlockCountOf(ctx_.FirmwareImage);
    blockDone_.reset();
    doneCount_ = 0;
    stageTitle(ctx_, WritesToMemory(ctx_.FirmwareImage.DeviceType) ? "Writing to memory" : "Programming");
    if (!ServeBlocks()) return false;
    if (!Restart()) return false;
    return Verify();
  }

  bool Prepare() {
    BoardLine(ctx_, "Preparing");
    std::int32_t k = 0;
    for (const ModuleListItem& item : Items()) {
      if (!Pending(item, groupType_)) continue;
      ctx_.BusAddress = item.Object;
      group_.set(item.Object);
      BoardProgress(ctx_, k, groupSize_ - 1);
      IspCommand(ctx_, kPrepare, false, 0);
      if (ctx_.TimedOut) return false;
      ++k;
    }
    StatusOk(ctx_);
    return true;
  }

  // The adapter acknowledges its erase and every block with "+"; true when one came (other
  // bytes are taken and dropped).
  bool AdapterAcknowledged() {
    if (!Adapter()) return false;
    std::uint8_t b = 0;
    while (LinkGetByte(ctx_, b))
      if (b == '+') return true;
    return false;
  }

  // Waits until the countdown falls below the floor, for the adapter only until it says "+".
  // False when TimedOut ended the wait.
  bool AwaitCountdown(bool showEraseProgress) {
    for (;;) {
      if (showEraseProgress)
        BoardProgress(ctx_, static_cast<std::int32_t>(kEraseCountdownMs - std::min(ctx_.Countdown, kEraseCountdownMs)),
                      kEraseProgressTotal);
      IspTick(ctx_);
      if (ctx_.TimedOut) return false;
      if (AdapterAcknowledged() || ctx_.Countdown < kCountdownFloor) return true;
      // Only the adapter's acknowledgement is awaited; the others' bytes are left queued.
      IspIdle(ctx_, ListeningLeft(ctx_), Adapter());
    }
  }

  bool Erase() {
    ctx_.BusAddress = ctx_.BroadcastAddress;
    BoardLine(ctx_, "Erasing");
    // The keep-alive's "Y" would end the erase wait.
    const std::uint16_t keepAlive = ctx_.KeepAliveCounter;
    ctx_.KeepAliveCounter = 0;
    SendFrame(ctx_, *ctx_.Serial, kErase, 0);
    ctx_.Countdown = kEraseCountdownMs;
    if (!AwaitCountdown(true)) return false;
    StatusOk(ctx_);
    if (keepAlive != 0) ctx_.KeepAliveCounter = 1;
    return true;
  }

  // The answer to a request that is repeated until it is complete. An unattended run gives up
  // on a module that stays silent for kUnattendedWaitLimitMs (nullopt); else only TimedOut
  // ends the requests.
  std::optional<std::string> AskUntilAnswered(std::string_view request, std::size_t length, std::uint32_t timeoutMs) {
    if (!NobodyWatching(ctx_)) return queryModule(ctx_, request, false, length, timeoutMs, true);
    const std::uint32_t start = ctx_.Pump->TickCount();
    for (;;) {
      std::string reply = queryModule(ctx_, request, false, length, timeoutMs, false);
      if (ctx_.TimedOut || reply.size() == length) return reply;
      std::uint32_t silent = ctx_.Pump->TickCount();
      DecLong(silent, start);
      if (silent >= kUnattendedWaitLimitMs) return std::nullopt;
    }
  }

  // Ends an unattended run's service of a module that does not complete: the run stops as
  // after a time-out and the module, left pending, is reported as not updated.
  bool GiveUpModule() {
    BoardStatus(ctx_, "ERROR", 4, kAttrRed | kAttrBold);
    ctx_.Countdown = 0;
    ctx_.TimedOut = true;
    return false;
  }

  bool ServeBlocks() {
    for (;;) {
      const ModuleListItem* item = FirstPending(groupType_);
      if (item == nullptr) return true;
      const std::uint16_t address = item->Object;
      ctx_.BusAddress = address;
      const std::optional<std::string> reply = AskUntilAnswered(kBlockRequest, kBlockRequestReply, kBlockRequestAnswerMs);
      if (ctx_.TimedOut) return false;
      if (!reply) return GiveUpModule();
      const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>((*reply)[i]); };
      std::uint32_t n = at(2);
      if (n == 0) {
        pending_.reset(address);
        ctx_.BusModuleTable[address].Result = 6;
        continue;
      }
      if (NobodyWatching(ctx_) && ++requests_[address] > kRequestsPerBlock * std::uint64_t{blockCount_} + kRequestAllowance)
        return GiveUpModule();
      for (std::uint32_t block = at(0) * 256u + at(1); n > 0; ++block, --n)
        if (!SendBlock(block)) return false;
    }
  }

  // Broadcasts one block and waits the gap behind it. False when TimedOut ended the wait.
  bool SendBlock(std::uint32_t block) {
    if (block < kCountedBlocks && !blockDone_.test(block)) {
      blockDone_.set(block);
      ++doneCount_;
    }
    BoardProgress(ctx_, doneCount_, static_cast<std::int32_t>(blockCount_));
    ctx_.BusAddress = ctx_.BroadcastAddress;
    SendFrame(ctx_, *ctx_.Serial, WriteRequest(ctx_.FirmwareImage.Bytes, block), 0);
    if (Adapter() && ctx_.KeepAliveCounter != 0) ctx_.KeepAliveCounter = 1;
    ctx_.Countdown = ctx_.Options.SlowMode ? kSlowGapCountdownMs : kGapCountdownMs;
    return AwaitCountdown(false);
  }

  bool Restart() {
    StatusOk(ctx_);
    ctx_.BusAddress = ctx_.BroadcastAddress;
    BoardLine(ctx_, "Restarting");
    SendFrame(ctx_, *ctx_.Serial, kRestart, 0);
    if (Adapter()) {
      // The adapter is back when it identifies itself again; the port is reopened between tries.
      std::string reply;
      std::uint16_t typeWord = 0;
      std::uint8_t extra = 0;
      IspIdentify(ctx_, reply, typeWord, extra, 0, 0, 0, true);
      if (ctx_.TimedOut) return false;
    } else {
      const std::uint32_t period = BroadcastRestartPeriodMs(groupType_);
      for (int r = 0; r < kRestartPeriods; ++r) {
        BoardProgress(ctx_, r, kRestartPeriods - 1);
        IspDelay(ctx_, period, true);
        if (ctx_.TimedOut) return false;
      }
    }
    StatusOk(ctx_);
    return true;
  }

  // True when the next group may follow.
  bool Verify() {
    if (Adapter()) {
      if (Compare_uP(ctx_, true, false, 0)) {
        StatusOk(ctx_);
      } else {
        if (ctx_.BusAddress < kBusAddresses) ctx_.BusModuleTable[ctx_.BusAddress].Result = 4;
        ctx_.TimedOut = true;
      }
      return false;
    }
    BoardLine(ctx_, "Verifying");
    const std::string expected = ExpectedTagOf(ctx_.FirmwareImage);
    std::int32_t k = 0;
    for (std::uint16_t address = 0; address < kBusAddresses; ++address) {
      if (!group_.test(address)) continue;
      ctx_.BusAddress = address;
      BoardProgress(ctx_, k, groupSize_ - 1);
      const std::optional<std::string> tag = AskUntilAnswered(kTagRequest, kTagLength, kTagAnswerMs);
      // A module that never answers an unattended run counts as differing.
      if (!tag || *tag != expected) ctx_.BusModuleTable[address].Result = 4;
      if (ctx_.TimedOut) return false;
      ++k;
    }
    StatusOk(ctx_);
    return true;
  }

  Context& ctx_;
  AddressFlags pending_;
  AddressFlags group_;
  std::bitset<kCountedBlocks> blockDone_;
  std::int32_t doneCount_ = 0;
  std::uint32_t blockCount_ = 0;
  std::uint16_t groupType_ = 0;
  std::int32_t groupSize_ = 0;
  // Block requests that wanted blocks, by module.
  std::vector<std::uint32_t> requests_;
};

}  // namespace

void programSelectedModules(Context& ctx) { BroadcastUpdate(ctx).Run(); }

}  // namespace quillon
