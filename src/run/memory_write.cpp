// Erase, blank check, write and verify of one memory part, in up to three attempts.
#include <algorithm>
#include <array>

#include "core/helpers.h"
#include "devices/firmware_types.h"
#include "devices/link_offers.h"
#include "devices/shared_device_data.h"
#include "core/status_board.h"
#include "devices/stage_types.h"
#include "families/compare.h"
#include "families/option_registers.h"
#include "link/event_pump.h"
#include "protocol/chip_keys.h"
#include "protocol/isp.h"
#include "run/run_checks.h"
#include "run/stages.h"

namespace quillon {
namespace {

using chip_keys::kFlashKey1;
using chip_keys::kFlashKey2;
using chip_keys::kProgramKey1;
using chip_keys::kProgramKey2;

// Selects the unlock commands UnlockForErase sends before the erase; a row with None sends nothing
// unless type 262 or a keyed expander type forces keys.
enum class Unlock : std::uint8_t { None, KeyMsb, CcKey, ProgramKeyLsb, TwoBytes };
// How Write forms a block's address bytes: Be3 is three bytes most significant first, Le3 least
// significant first, Le2 the first two bytes of Le3, and SplitAt1024 is Be3 of a different base
// below and above block 1024.
enum class Address : std::uint8_t { Be3, Le3, Le2, SplitAt1024 };

// How each size class is erased, blank-checked and written.
struct WriteClass {
  // Matched in ClassOf against image.SizeClass cast to int32; the first matching row wins.
  std::int32_t Length;  // container length; 0 = the images without a class
  Unlock Erase;
  // Amount BlankCheck adds to its progress for each '.' the device sends; with step 32, the bar
  // reaches 8192 after 256 dots.
  std::uint16_t BlankStep;
  // Number of 128-byte blocks Write loops over for container kind 0; blocks below the start block
  // are counted but not sent, so 64 blocks starting at 20 sends blocks 20 to 63.
  std::uint32_t Blocks;
  Address Form;
  // Added to block index times 128 for the Be3, Le3 and Le2 forms only; SplitAt1024 uses its own
  // bases.
  std::uint32_t Offset;      // added to the block offset
  // First block Write sends, and the image offset it reads from (FirstBlock * 128), unless
  // StartsAtBlock24 moves both to 24.
  std::uint32_t FirstBlock;
};

// Row order matters: ClassRow reads a class's position in this table, and the last row, with
// Length 0, is also what ClassOf returns for any unmatched size class.
constexpr WriteClass kWriteClasses[] = {
    {0x63C8, Unlock::None, 1, 193, Address::Be3, 0, 0},
    {0x73C4, Unlock::KeyMsb, 3, 224, Address::Be3, 0, 0},
    {0xD6C4, Unlock::CcKey, 39, 416, Address::Be3, 0, 0},
    {0xE744, Unlock::KeyMsb, 36, 448, Address::Be3, 0, 0},
    {0xF7C4, Unlock::ProgramKeyLsb, 35, 480, Address::Be3, 0, 0},
    {0x1CE44, Unlock::None, 16, 896, Address::Be3, 0, 0},
    {0x1D684, Unlock::KeyMsb, 16, 912, Address::Be3, 0, 0},
    {0x1E004, Unlock::KeyMsb, 17, 960, Address::Le3, 0, 0},
    {0x3DE44, Unlock::KeyMsb, 7, 1920, Address::Be3, 0, 0},
    {0x185CC8, Unlock::None, 6, 12411, Address::Be3, 0, 0},
    {0x3FF44, Unlock::CcKey, 8, 1984, Address::Be3, 0, 0},
    {0x3FFC8, Unlock::None, 128, 1985, Address::Be3, 0, 0},
    {0x143E44, Unlock::None, 64, 10050, Address::Be3, 0, 0},
    {0x7FE44, Unlock::None, 8, 3968, Address::Be3, 0, 0},
    {0x81F44, Unlock::KeyMsb, 4, 4032, Address::Be3, 0, 0},
    {0xE80C4, Unlock::None, 2, 7200, Address::Be3, 0, 0},
    {0x100CC4, Unlock::KeyMsb, 2, 7968, Address::Be3, 0, 0},
    {0x100C44, Unlock::None, 2, 7968, Address::Be3, 0, 0},
    {0x103E44, Unlock::None, 2, 8064, Address::Be3, 0, 0},
    {0x104EC4, Unlock::None, 2, 8096, Address::Be3, 0, 0},
    {0x20BE44, Unlock::None, 1, 16256, Address::Be3, 0, 0},
    {0x1354B4, Unlock::None, 52, 9600, Address::Be3, 0, 0},
    {0x194B, Unlock::None, 327, 50, Address::Be3, 0x8700, 0},
    {0x214B, Unlock::None, 372, 64, Address::Be3, 0x8000, 20},
    {0x886B, Unlock::None, 69, 256, Address::Be3, 0x8000, 20},
    {0x19CCB, Unlock::None, 32, 800, Address::Be3, 0x9000, 0},
    {0x203EB, Unlock::None, 32, 1000, Address::Be3, 0x8C00, 0},
    {0x2188B, Unlock::None, 32, 1040, Address::SplitAt1024, 0, 20},
    {0x844B, Unlock::None, 32, 256, Address::SplitAt1024, 0, 20},
    {0x1084B, Unlock::None, 32, 512, Address::SplitAt1024, 0, 20},
    {0x2104B, Unlock::None, 32, 1024, Address::SplitAt1024, 0, 20},
    {0x80004, Unlock::TwoBytes, 4, 4096, Address::Le3, 0, 0},
    {0xE004, Unlock::None, 32, 448, Address::Le2, 0x1000, 0},
    {0x7004, Unlock::None, 64, 224, Address::Le2, 0x8000, 0},
    {0x10004, Unlock::None, 32, 512, Address::Le2, 0, 0},
    {0, Unlock::None, 64, 256, Address::Le2, 0, 0},
};

const WriteClass& ClassOf(const FirmwareImageRecord& image) {
  const auto length = static_cast<std::int32_t>(image.SizeClass);
  for (const WriteClass& c : kWriteClasses) {
    if (c.Length == length) return c;
  }
  // Unmatched size classes get the last row: 256 blocks, Le2 addresses, step 64.
  return kWriteClasses[std::size(kWriteClasses) - 1];
}

// Position of the class in the table: the first twelve rows have their own blank-check step
// for both processors of a two-processor module.
std::size_t ClassRow(const WriteClass& c) { return static_cast<std::size_t>(&c - kWriteClasses); }

// Takes only the low 24 bits of v; for 0x012345 it gives 01 23 45 with msbFirst and 45 23 01
// without.
std::string Bytes3(std::uint32_t v, bool msbFirst) {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    const int shift = msbFirst ? 16 - 8 * i : 8 * i;
    out.push_back(static_cast<char>((v >> shift) & 0xFFu));
  }
  return out;
}

// Decided by the ISP module type in the run state, not by the firmware's device type.
bool TwoProcessors(const Context& ctx) {
  return TwoProcessorType(ctx.RunState.IspModuleType);
}

// True when any type present in the container is in the CRC32 family; Erase and BlankCheck then
// send the erase size byte.
bool HoldsCrc32Panels(const Context& ctx) {
  return AnyPresent(ctx.PresentTypes, IsCrc32Family);
}

// One acknowledged command; false when TimedOut ended it.
bool Command(Context& ctx, std::string_view cmd, bool longWait = false, std::uint8_t mode = 0) {
  // IspCommand reports failure only through ctx.TimedOut, so the flag is read right after.
  IspCommand(ctx, cmd, longWait, mode);
  return !ctx.TimedOut;
}

// The unlock commands before the erase; false when TimedOut ended them.
bool UnlockForErase(Context& ctx, const WriteClass& c) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  // Type 262 always takes the program keys most significant byte first, before any class rule is
  // looked at.
  if (type == 262)
    return Command(ctx, "(" + chip_keys::KeyBytes(kProgramKey1, true)) && Command(ctx, "T" + chip_keys::KeyBytes(kProgramKey2, true));
  // A keyed expander type takes the flash keys even when its class row says otherwise;
  // NoFlashKeyType skips them and counts as success.
  if (c.Erase == Unlock::KeyMsb || KeyedExpanderType(type)) {
    if (NoFlashKeyType(type))
      return true;
    return Command(ctx, "(" + chip_keys::KeyBytes(kFlashKey1, true)) && Command(ctx, "T" + chip_keys::KeyBytes(kFlashKey2, true));
  }
  if (c.Erase == Unlock::ProgramKeyLsb)
    return Command(ctx, "(" + chip_keys::KeyBytes(kProgramKey1, false)) && Command(ctx, "T" + chip_keys::KeyBytes(kProgramKey2, false));
  if (c.Erase == Unlock::CcKey) {
    // FlashKeysSent is set after these two commands whatever their outcome.
    const bool sent = Command(ctx, "\xCC" + chip_keys::KeyBytes(kFlashKey1, false)) && Command(ctx, "\xCC" + chip_keys::KeyBytes(kFlashKey2, false));
    ctx.RunState.FlashKeysSent = true;
    return sent;
  }
  if (c.Erase == Unlock::TwoBytes) return Command(ctx, "(\x60") && Command(ctx, "T\xD0");
  return true;
}

// Done moves to the next stage, Again starts a new attempt in WriteMemoryPart, End ends the run.
enum class Attempt { Done, Again, End };

// Unlocks, optionally sends a second unlock with a 175 ms pause, then sends the erase command once
// or twice to each processor and marks each processor ok.
Attempt Erase(Context& ctx, const WriteClass& c) {
  RunStateRecord& run = ctx.RunState;
  FirmwareImageRecord& image = ctx.FirmwareImage;
  const bool two = TwoProcessors(ctx);
  if (two) {
    BoardLine(ctx, "Erasing 1/2");
  } else {
    stageTitle(ctx, "Erasing");
  }
  if (!UnlockForErase(ctx, c)) return Attempt::End;
  if (SecondUnlockType(image.DeviceType)) {
    if (!Command(ctx, "\x1D\x12")) return Attempt::End;
    ctx.Pump->Sleep(175);
  }
  const bool unclassed = image.SizeClass == ImageSizeClass::None || image.SizeClass == ImageSizeClass::C8004 ||
                         image.SizeClass == ImageSizeClass::C10004;
  // Container kind 0 with an unclassed size gets its erase command sent twice per processor.
  const int repeats = image.ContainerKind == 0 && unclassed ? 2 : 1;
  for (std::uint8_t processor = 0;; ++processor) {
    for (int r = 0; r < repeats; ++r) {
      sendTimeBase(ctx, 16000);
      if (ctx.TimedOut) return Attempt::End;
      // Version compared as text, character by character: "499" selects the first erase byte,
      // "500" or "510" the second.
      std::string cmd(1, run.IspModuleVersion < "500" ? '\x6B' : '\x8B');
      if (image.SizeClass == ImageSizeClass::C185CC8) cmd.push_back('\x19');
      // For container kind 2 with byte 63 zero, the part's 128-byte record supplies extra erase
      // bytes: a count at +12 and the bytes from +13, never past +63, so a count of 60 appends
      // only 51 bytes.
      if (image.ContainerKind == 2 && image.Bytes.data()[63] == 0) {
        const std::size_t record = std::size_t{run.MemoryPart} * 128;
        const std::uint8_t count = image.Bytes.data()[record + 12];
        for (std::size_t i = 0; i < count && record + 13 + i < record + 64; ++i)
          cmd.push_back(static_cast<char>(image.Bytes.data()[record + 13 + i]));
      }
      // The size byte is kept for BlankCheck, which sends it for part 0 and sizes its wait with
      // it.
      if (run.MemoryPart == 0 && HoldsCrc32Panels(ctx)) run.EraseSizeByte = image.Bytes.data()[13];
      if (!Command(ctx, cmd, true, processor)) return Attempt::End;
    }
    BoardStatus(ctx, "ok", 4, 0);
    // With two processors the loop runs once more for processor 1 after a second board line.
    if (!two || processor == 1) return Attempt::Done;
    BoardLine(ctx, "Erasing 2/2");
  }
}

// Starts the check, then reads single bytes: '.' advances the progress, '+' ends a pass, and '-'
// or silence until the countdown drops under 200 returns Again.
Attempt BlankCheck(Context& ctx, const WriteClass& c) {
  RunStateRecord& run = ctx.RunState;
  FirmwareImageRecord& image = ctx.FirmwareImage;
  const std::uint16_t type = image.DeviceType;
  const bool two = TwoProcessors(ctx);
  if (two) {
    BoardLine(ctx, "Blank checking 1/2");
  } else {
    stageTitle(ctx, "Blank checking");
  }
  sendTimeBase(ctx, 5);
  if (ctx.TimedOut) return Attempt::End;
  for (std::uint8_t processor = 0;; ++processor) {
    // Each processor starts from an empty bar.
    BoardProgress(ctx, 0, 8192);
    if (image.SizeClass == ImageSizeClass::C185CC8) {
      IspSend(ctx, "\x95\x19", 0);
    } else if (HoldsCrc32Panels(ctx)) {
      std::string request = "\x95";
      if (run.MemoryPart == 0) request.push_back(static_cast<char>(run.EraseSizeByte));
      IspSend(ctx, request, 0);
    } else {
      IspSend(ctx, "\x95", processor);
    }
    std::uint32_t step = c.BlankStep;
    // Rows from 12 on have no own step for two-processor modules: processor 0 counts 128 per dot,
    // processor 1 counts 2.
    if (two && ClassRow(c) >= 12) step = processor == 0 ? 128 : 2;
    std::uint32_t progress = 0;
    do {
      std::uint32_t wait = 3200;
      if (IsCrc32Family(type))
        wait = (run.EraseSizeByte == 0 ? 256u : std::uint32_t{run.EraseSizeByte}) * 50u + 1000u;
      // A long-check type waits 13000 ms, overriding both values above.
      if (LongBlankCheckType(type))
        wait = 13000;
      ctx.Countdown = wait;
      std::uint8_t b = 0;
      bool got = false;
      for (;;) {
        // The bar is measured against wait - 200 because the wait already ends when the countdown
        // drops under 200.
        BoardProgress(ctx, static_cast<std::int32_t>(wait - std::min(ctx.Countdown, wait)),
                      static_cast<std::int32_t>(wait - 200));
        IspTick(ctx);
        got = LinkGetByte(ctx, b);
        if (ctx.TimedOut) return Attempt::End;
        if (got || ctx.Countdown < 200) break;
        IspIdle(ctx, ListeningLeft(ctx));
      }
      // The link is flushed so stale bytes do not reach the next attempt's first command.
      if (!got || b == '-') {
        LinkFlush(ctx);
        return ctx.TimedOut ? Attempt::End : Attempt::Again;
      }
      // The loop ends as soon as progress is 0: on '+', or on any first byte that is neither '.'
      // nor '-'.
      if (b == '.') progress += step;
      if (b == '+') progress = 0;
      // Only the display is clamped to 8192; progress itself keeps growing until '+'.
      BoardProgress(ctx, static_cast<std::int32_t>(std::min<std::uint32_t>(progress, 8192)), 8192);
    } while (progress != 0);
    BoardStatus(ctx, "ok", 4, 0);
    if (!two || processor == 1) return Attempt::Done;
    BoardLine(ctx, "Blank checking 2/2");
  }
}

// Types and classes whose blocks are written even when they hold only 0xFF.
bool WritesEveryBlock(const Context& ctx) {
  // Containers of kinds 1 and 2 always send every block, as do the listed size classes and
  // WritesEveryBlockType types.
  const FirmwareImageRecord& image = ctx.FirmwareImage;
  if (image.ContainerKind == 1 || image.ContainerKind == 2) return true;
  static constexpr std::int32_t kClasses[] = {0x1354B4, 0x194B, 0x214B, 0x886B, 0x19CCB,
                                              0x203EB,  0x2188B, 0x844B, 0x1084B, 0x2104B};
  const auto length = static_cast<std::int32_t>(image.SizeClass);
  if (std::find(std::begin(kClasses), std::end(kClasses), length) != std::end(kClasses)) return true;
  return WritesEveryBlockType(image.DeviceType);
}

// Works out the block count, start block, data offset and header blocks from the class or the
// container, then sends prefix, address and 128 bytes for each block that is not skipped.
Attempt Write(Context& ctx, const WriteClass& c) {
  RunStateRecord& run = ctx.RunState;
  FirmwareImageRecord& image = ctx.FirmwareImage;
  const std::uint16_t type = image.DeviceType;
  stageTitle(ctx, WritesToMemory(type) ? "Writing to memory" : "Programming");
  sendTimeBase(ctx, 65);
  if (ctx.TimedOut) return Attempt::End;
  std::int64_t count = c.Blocks;
  std::int64_t start = StartsAtBlock24(type) ? 24 : c.FirstBlock;
  std::int64_t data = start * 128;
  std::int64_t header = 0;
  std::int64_t headers = 0;
  if (image.ContainerKind == 1) {
    // Kind 1: a container length of 72 + 10 * 128 gives 10 blocks, read from offset 0.
    count = (static_cast<std::int64_t>(image.ContainerLength) - 72) / 128;
    start = 0;
    data = 0;
  } else if (image.ContainerKind == 2) {
    start = 0;
    const std::uint8_t mode = image.Bytes.data()[63];
    const std::size_t record = std::size_t{run.MemoryPart} * 128;
    if (mode == 1) {
      // Mode 1: the last record's index comes from the long at 0, e.g. 512 gives (512 - 128) / 128
      // - 1 = 2, clamped to 0..255, and count is that record's offset plus its block count times
      // 128, in blocks.
      const std::int64_t last = (static_cast<std::int64_t>(ImageLong(ctx, 0)) - 128) / 128 - 1;
      const std::size_t lastRecord = static_cast<std::size_t>(std::clamp<std::int64_t>(last, 0, 255)) * 128;
      count = (static_cast<std::int64_t>(ImageLong(ctx, lastRecord)) +
               static_cast<std::int64_t>(ImageLong(ctx, lastRecord + 4)) * 128) / 128;
      data = 0;
    } else {
      // Other modes read the part's own record: data offset at +0, block count at +4.
      data = ImageLong(ctx, record);
      count = ImageLong(ctx, record + 4);
      if (mode == 2) {
        // Mode 2 sends header blocks first, taken from the record area at part * 128: three for
        // part 0 of a ThreeHeaderBlockType type, otherwise one, each adding to the count.
        header = ThreeHeaderBlockType(type) && run.MemoryPart == 0 ? 3 : 1;
        headers = static_cast<std::int64_t>(run.MemoryPart) * 128;
        count += header;
      }
    }
  }
  // A layout that reaches past the image buffer is refused rather than read out of bounds.
  const std::int64_t dataBlocks = count - start - header;
  // dataBlocks excludes the header blocks, which come from the record area rather than the data
  // offset.
  if (data < 0 || (dataBlocks > 0 && data + dataBlocks * 128 > static_cast<std::int64_t>(ImageBuffer::size()))) {
    BoardStatus(ctx, "ERROR", 4, 9);
    return Attempt::End;
  }
  const bool everyBlock = WritesEveryBlock(ctx);
  const bool kinds12 = image.ContainerKind == 1 || image.ContainerKind == 2;
  // Module version compared as text, as in Erase.
  const char prefix = run.IspModuleVersion >= "500" ? '\x83' : '#';
  // count - 1 is inclusive, so blocks start through count - 1 are sent.
  for (std::int64_t i = start; i <= count - 1; ++i) {
    std::uint8_t processor = 0;
    const auto offset = static_cast<std::uint32_t>(i * 128);
    std::string address;
    if (kinds12) {
      address = Bytes3(offset, true);
    } else if (image.SizeClass == ImageSizeClass::C143E44 && i >= 1985) {
      address = Bytes3(static_cast<std::uint32_t>((i - 1985) * 128), true);
      processor = 1;
    } else {
      switch (c.Form) {
        case Address::Be3: address = Bytes3(offset + c.Offset, true); break;
        case Address::Le3: address = Bytes3(offset + c.Offset, false); break;
        case Address::Le2: address = Bytes3(offset + c.Offset, false).substr(0, 2); break;
        case Address::SplitAt1024:
          // Block 0 maps to 0x8000; block 1024 (offset 0x20000) maps to 0x20000 - 0x1C000 =
          // 0x4000.
          address = Bytes3(i < 1024 ? offset + 0x8000 : offset - 0x1C000, true);
          break;
      }
    }
    // Header blocks are read first while data stays put; data moves 128 only for non-header
    // blocks.
    std::int64_t from = data;
    if (header > 0) {
      from = headers;
      --header;
      headers += 128;
    } else {
      data += 128;
    }
    const std::uint8_t* block = image.Bytes.data() + from;
    const bool blank = std::all_of(block, block + 128, [](std::uint8_t b) { return b == 0xFF; });
    // A block of only 0xFF is skipped unless everyBlock, but its address and data offset still
    // advance.
    if (!blank || everyBlock) {
      std::string command(1, prefix);
      command += address;
      command.append(reinterpret_cast<const char*>(block), 128);
      IspCommand(ctx, command, false, processor);
    }
    if (ctx.TimedOut) return Attempt::End;
    BoardProgress(ctx, static_cast<std::int32_t>(i), static_cast<std::int32_t>(count - 1));
  }
  // Second-unlock types close with a two-byte command and an 800 ms pause.
  if (SecondUnlockType(type)) {
    if (!Command(ctx, std::string_view{"\x1D\x00", 2})) return Attempt::End;
    ctx.Pump->Sleep(800);
  }
  BoardStatus(ctx, "ok", 4, 0);
  return Attempt::Done;
}

}  // namespace

// Runs attempts of option-register check, resync, erase, blank check, write and verify; a failed
// blank check or verify starts the next attempt, and a fourth attempt ends the run.
Flow WriteMemoryPart(Context& ctx, RunWindow& window, RunLocals& locals) {
  RunStateRecord& run = ctx.RunState;
  FirmwareImageRecord& image = ctx.FirmwareImage;
  const WriteClass& c = ClassOf(image);
  run.WriteAttempt = 0;
  for (;;) {
    locals.WriteStarted = true;
    ctx.KeepAliveCounter = 0;
    ++run.WriteAttempt;
    if (run.WriteAttempt == 4) {
      // A board line follows a failed verify before the run ends.
      if (run.VerifyFailed) BoardLine(ctx, "");
      return Flow::EndOfRun;
    }
    run.VerifyFailed = false;
    const std::uint16_t type = image.DeviceType;
    // Stop stays enabled while writing memory in an attended run, and always for
    // KeepsStopDuringWriteType types.
    const bool everything = (!WritesToMemory(type) || ctx.Unattended) && !KeepsStopDuringWriteType(type);
    window.AllDisable(everything);
    // Results 2, 3 and 4 leave this stage for another flow; anything else carries on with the
    // write.
    switch (checkOptionRegisters(ctx, true)) {
      case 2: return Flow::Bookkeeping;
      case 3: return Flow::DevicePass;
      case 4: return Flow::Entry;
      default: break;
    }
    IspResync(ctx);
    if (ctx.TimedOut) return Flow::EndOfRun;
    if (!NoEraseType(type)) {
      const Attempt erased = Erase(ctx, c);
      if (erased == Attempt::End) return Flow::EndOfRun;
      const Attempt blank = BlankCheck(ctx, c);
      if (blank == Attempt::End) return Flow::EndOfRun;
      // Again skips the write and retries from the attempt counter.
      if (blank == Attempt::Again) continue;
    }
    if (Write(ctx, c) == Attempt::End) return Flow::EndOfRun;

    // Verify and close the part. The memory-module types verify as their procedure says; every
    // other boot loader answers the same block checks as before the write, and is verified with
    // them too: the "+" of a block write is a single byte without sequence, and on a disturbed
    // line a stale or stray "+" can acknowledge a block the device never took.
    if (VerifiedAfterWrite(type) || !WritesToMemory(type)) {
      const bool ok = Compare_uP(ctx, true, false, 0);
      if (ctx.TimedOut) return Flow::EndOfRun;
      // A failed verify marks the part red and starts the next attempt with a new erase.
      if (!ok) {
        BoardStatus(ctx, "ERROR", 4, 9);
        run.VerifyFailed = true;
        continue;
      }
    }
    // These size classes get the closing "2" command after the write, unless the type opts out.
    static constexpr std::int32_t kClosing2[] = {0x194B, 0x214B, 0x886B, 0x2188B, 0x844B, 0x1084B, 0x2104B};
    const auto length = static_cast<std::int32_t>(image.SizeClass);
    if (std::find(std::begin(kClosing2), std::end(kClosing2), length) != std::end(kClosing2) &&
        !NoClosingCommandType(type)) {
      if (!Command(ctx, "2")) return Flow::EndOfRun;
    }
    BoardStatus(ctx, "ok", 4, 0);
    if (image.SizeClass == ImageSizeClass::C19CCB && !Command(ctx, device_data::ClosingCommand19CCB()))
      return Flow::EndOfRun;
    // These two classes close with both flash keys in a single command.
    if ((image.SizeClass == ImageSizeClass::C103E44 || image.SizeClass == ImageSizeClass::C20BE44) &&
        !Command(ctx, "\xCC" + chip_keys::KeyBytes(kFlashKey1, false) + chip_keys::KeyBytes(kFlashKey2, false)))
      return Flow::EndOfRun;
    // Marks the run's verify pass for memory-module types; the locals tell later stages the part
    // was programmed.
    if (WritesToMemory(type)) run.VerifyPass = true;
    locals.Programmed = true;
    locals.ConfirmOnSame = true;
    return Flow::Continue;
  }
}

}  // namespace quillon
