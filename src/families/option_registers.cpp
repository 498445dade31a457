#include "families/option_registers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "core/checks.h"
#include "devices/stage_types.h"
#include "protocol/chip_keys.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

using chip_keys::kFlashKey1;
using chip_keys::kFlashKey2;
using chip_keys::kOptionKey1;
using chip_keys::kOptionKey2;

// How a size class keeps its option registers.
enum class OptionKind : std::uint8_t {
  None,
  PairedBytes,  // 8-bit parts: protection byte, then each option byte with its complement
  SingleBytes,  // 8-bit parts: protection byte, then the option bytes alone
  ThreeBytes,   // 32-bit parts read with 0xA0 / 0xB1: protection and two option bytes
  SixBytes,     // 32-bit parts read with 0xB0, written in one request, then restarting
  ProtectionOnly,  // 32-bit parts that only answer whether read-out protection is on
};

// Where an 8-bit image keeps the option values the chip must hold.
struct OptionByteLocation {
  std::int32_t Length;        // container length of the size class
  OptionKind Kind;
  std::size_t Offset;         // offset of the 7 expected values in the image bytes
  std::size_t ReplyLength;    // length of the read answer, block sum included
  std::size_t Compared;       // option values compared (paired classes: pairs)
};

constexpr OptionByteLocation kOptionByteLocations[] = {
    {0x194B, OptionKind::PairedBytes, 0x1940, 17, 5},
    {0x214B, OptionKind::PairedBytes, 0x2140, 17, 5},
    {0x886B, OptionKind::PairedBytes, 0x8860, 17, 7},
    {0x19CCB, OptionKind::PairedBytes, 0x19CC0, 17, 7},
    {0x203EB, OptionKind::PairedBytes, 0x203E0, 17, 7},
    {0x2188B, OptionKind::PairedBytes, 0x21880, 17, 7},
    {0x2104B, OptionKind::PairedBytes, 0x21040, 17, 7},
    {0x844B, OptionKind::SingleBytes, 0x8440, 10, 7},
    {0x1084B, OptionKind::SingleBytes, 0x10840, 10, 7},
};

constexpr std::size_t kOptionValues = 7;

constexpr std::int32_t kThreeByteClasses[] = {0xD6C4, 0x3FF44};
constexpr std::int32_t kSixByteClasses[] = {0x3FFC8, 0x143E44, 0x185CC8};
constexpr std::int32_t kProtectionOnlyClasses[] = {0xE80C4, 0x100C44, 0x103E44, 0x104EC4, 0x20BE44};

// A type with 8-bit option registers that are not compared.
constexpr std::uint16_t kUncomparedType = 161;

constexpr std::uint32_t kReadWaitMs = 1200;
constexpr int kReadAttempts = 3;
constexpr int kProtectionPasses = 3;
constexpr std::uint32_t kPauseAfterRefusalMs = 125;

constexpr std::string_view kLineTitle = "Option registers";
constexpr std::string_view kRestartQuestion = "Programming must restart in order to unprotect device.";

// Attributes of the result words.
constexpr std::uint8_t kAttrPlain = 0;
constexpr std::uint8_t kAttrError = kAttrRed | kAttrBold;

template <std::size_t N>
bool LengthIn(std::int32_t length, const std::int32_t (&lengths)[N]) {
  return std::find(std::begin(lengths), std::end(lengths), length) != std::end(lengths);
}

const OptionByteLocation* LocationOf(std::int32_t length) {
  for (const OptionByteLocation& l : kOptionByteLocations) {
    if (l.Length == length) return &l;
  }
  return nullptr;
}

// The option registers the loaded image's device has, by its size class and device type.
OptionKind KindOf(const Context& ctx) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  if (OptionRegistersUncheckedType(type)) return OptionKind::None;
  const auto length = static_cast<std::int32_t>(ctx.FirmwareImage.SizeClass);
  if (const OptionByteLocation* l = LocationOf(length)) return l->Kind;
  if (LengthIn(length, kThreeByteClasses)) return OptionKind::ThreeBytes;
  if (LengthIn(length, kSixByteClasses))
    return SixByteOptionExemptType(type) ? OptionKind::None : OptionKind::SixBytes;
  if (LengthIn(length, kProtectionOnlyClasses))
    return ProtectionOnlyExemptType(type) ? OptionKind::None : OptionKind::ProtectionOnly;
  return OptionKind::None;
}

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// One call of the check: its settings and what it has shown so far.
struct OptionCheck {
  Context& Ctx;
  bool Write;
  std::uint8_t Result = 2;
  bool Shown = false;
  bool Error = false;

  void AddLine(std::string_view text) {
    BoardLine(Ctx, text);
  }
  void Status(std::string_view text, std::uint8_t attribute = kAttrPlain) {
    BoardStatus(Ctx, text, 4, attribute);
  }
  void Open() {
    AddLine(kLineTitle);
    Shown = true;
  }
  // Sends an acknowledged command; false when it was not acknowledged (TimedOut is set).
  bool Command(std::string_view bytes) {
    IspCommand(Ctx, bytes, false, 0);
    return !Ctx.TimedOut;
  }
  // Collects up to count reply bytes within ms milliseconds.
  std::string Collect(std::size_t count, std::uint32_t ms) {
    std::string got;
    Ctx.Countdown = ms + 200;
    for (;;) {
      IspTick(Ctx);
      bool any = false;
      std::uint8_t b = 0;
      while (got.size() < count && LinkGetByte(Ctx, b)) {
        any = true;
        got.push_back(static_cast<char>(b));
      }
      if (got.size() == count || Ctx.TimedOut || Ctx.Countdown < 200) return got;
      if (!any) IspIdle(Ctx, ListeningLeft(Ctx));
    }
  }
};

// A section ends the check with a value, or (nullopt) lets it finish normally.
using SectionEnd = std::optional<std::uint8_t>;

// Reads the 8-bit option registers: the answer of "5" with a valid block sum, or nothing
// after three attempts.
std::optional<std::string> ReadByteOptions(OptionCheck& run, const OptionByteLocation& loc) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    IspSend(run.Ctx, "5", 0);
    const std::string reply = run.Collect(loc.ReplyLength, kReadWaitMs);
    if (run.Ctx.TimedOut) return std::nullopt;
    if (reply.size() != loc.ReplyLength) continue;
    const std::size_t body = loc.ReplyLength - 2;
    const std::uint16_t sum =
        StuffSum(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(reply.data()), body), 0x9B, 0x45);
    if (sum == At(reply, body) * 256u + At(reply, body + 1)) return reply;
  }
  return std::nullopt;
}

// Whether the 8-bit registers hold what the image prescribes.
bool ByteOptionsMatch(const std::string& reply, const OptionByteLocation& loc, const std::uint8_t* image) {
  for (std::size_t k = 0; k < loc.Compared; ++k) {
    if (loc.Kind == OptionKind::PairedBytes) {
      const std::uint8_t value = At(reply, 2 * k + 1);
      if (value != static_cast<std::uint8_t>(~At(reply, 2 * k + 2)) || value != image[k]) return false;
    } else if (At(reply, k + 1) != image[k]) {
      return false;
    }
  }
  return true;
}

// 8-bit parts: switches read-out protection on, then writes the option bytes. Protection
// comes first because the chip accepts option bytes only then; a device that was protected
// before this call keeps its option bytes (they are reported as an error).
SectionEnd CheckByteOptions(OptionCheck& run, const OptionByteLocation& loc) {
  Context& ctx = run.Ctx;
  const bool paired = loc.Kind == OptionKind::PairedBytes;
  run.Open();
  if (run.Write) {
    // The chip's key sequences for its data-memory and program-memory key registers.
    const std::string_view unlock1 = paired ? std::string_view{"\x31\x50\x64\xAE\x50\x64\x56", 7}
                                            : std::string_view{"\x31\x50\x53\xAE\x50\x53\x56", 7};
    const std::string_view unlock2 = paired ? std::string_view{"\x31\x50\x62\x56\x50\x62\xAE", 7}
                                            : std::string_view{"\x31\x50\x52\x56\x50\x52\xAE", 7};
    if (!run.Command(unlock1) || !run.Command(unlock2)) return run.Result;
  }
  if (ctx.FirmwareImage.DeviceType == kUncomparedType) {
    run.Status("?");
    return 0;
  }
  if (loc.Offset + kOptionValues > ctx.FirmwareImage.Bytes.size()) return run.Result;
  const std::uint8_t* image = ctx.FirmwareImage.Bytes.data() + loc.Offset;
  const std::uint8_t protectedMark = 0xAA;

  bool protectedNow = false;
  bool written = false;
  for (;;) {
    const std::optional<std::string> reply = ReadByteOptions(run, loc);
    if (!reply) return run.Result;
    const bool unprotected = paired ? At(*reply, 0) != protectedMark : At(*reply, 0) == protectedMark;
    if (unprotected) {
      if (!run.Write) return run.Result;
      if (protectedNow) {
        // The chip did not take the protection byte.
        run.Status("ERROR", kAttrError);
        run.Error = true;
        return std::nullopt;
      }
      std::string protect = "4";
      protect.push_back(static_cast<char>(paired ? protectedMark : 0x00));
      if (!run.Command(protect)) return run.Result;
      protectedNow = true;
      run.Status("protected");
      run.AddLine("");
      continue;
    }
    if (ByteOptionsMatch(*reply, loc, image)) return std::nullopt;
    if (!run.Write) return run.Result;
    if (!protectedNow || written) {
      // Protected before this call (the chip keeps its option bytes then), or the chip did
      // not take the bytes just written.
      run.Status("ERROR", kAttrError);
      run.Error = true;
      return std::nullopt;
    }
    const std::uint8_t previousFirst = At(*reply, 1);
    std::string command = "3";
    for (std::size_t k = 0; k < kOptionValues; ++k) {
      command.push_back(static_cast<char>(image[k]));
      if (paired) command.push_back(static_cast<char>(~image[k]));
    }
    if (!run.Command(command)) return run.Result;
    written = true;
    run.Status("written");
    run.AddLine("");
    if (previousFirst <= image[0]) continue;
    // A smaller first option byte (a smaller boot area) takes effect only after the device
    // has been programmed anew.
    if (ctx.Dialogs != nullptr) AskContinue(*ctx.Dialogs, kRestartQuestion, 0, ctx.RunState.RememberedYes.Options);
    return 3;
  }
}

// 32-bit parts with protection and two option bytes.
SectionEnd CheckThreeByteOptions(OptionCheck& run) {
  Context& ctx = run.Ctx;
  run.Open();
  const bool newer = ctx.RunState.IspModuleVersion >= "200";
  const std::uint8_t expectedThird = ctx.FirmwareImage.SizeClass == ImageSizeClass::CD6C4 ? 0xF8 : 0xFC;
  const std::array<std::uint8_t, 3> expected{0x01, 0xF8, expectedThird};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    IspSend(ctx, newer ? "\xA0" : "\xB1", 0);
    const std::string reply = run.Collect(newer ? 3 : 2, kReadWaitMs);
    if (ctx.TimedOut) return run.Result;
    if (reply.size() != (newer ? 3u : 2u)) continue;
    // The older boot loaders leave out the middle byte.
    const std::array<std::uint8_t, 3> got =
        newer ? std::array<std::uint8_t, 3>{At(reply, 0), At(reply, 1), At(reply, 2)}
              : std::array<std::uint8_t, 3>{At(reply, 0), 0xF8, At(reply, 1)};
    if (got == expected) return std::nullopt;
    if (!run.Write) return run.Result;
    if (!ctx.RunState.FlashKeysSent) {
      if (!run.Command("\xCC" + chip_keys::KeyBytes(kFlashKey1, false)) ||
          !run.Command("\xCC" + chip_keys::KeyBytes(kFlashKey2, false)))
        return run.Result;
      ctx.RunState.FlashKeysSent = true;
    }
    if (got[0] != expected[0] && !run.Command(newer ? "\xA1" : "\xB2")) return run.Result;
    if (got[1] != expected[1] && !run.Command("\xA2")) return run.Result;
    if (got[2] != expected[2] && !run.Command(newer ? "\xA3" : "\xB3")) return run.Result;
    run.Status("protected");
    run.AddLine("");
    return std::nullopt;
  }
  return run.Result;
}

// 32-bit parts whose six option bytes are written in one request; the chip then restarts to
// load them, so the run enters its boot loader again.
SectionEnd CheckSixByteOptions(OptionCheck& run) {
  Context& ctx = run.Ctx;
  run.Open();
  static constexpr std::string_view kExpected{"\xD9\x02\xFF\xFF\xFF\xFC", 6};
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    IspSend(ctx, "\xB0", 0);
    const std::string reply = run.Collect(kExpected.size(), kReadWaitMs);
    if (ctx.TimedOut) return run.Result;
    if (reply.size() != kExpected.size()) continue;
    if (reply == kExpected) return std::nullopt;
    if (!run.Write) return run.Result;
    const std::string keys = chip_keys::KeyBytes(kFlashKey1, true) + chip_keys::KeyBytes(kFlashKey2, true);
    IspSend(ctx, "\xB1" + keys + keys + std::string{"\xBB\x00\x00\x00\x03\xD9", 6}, 0);
    run.Status("protected");
    run.AddLine("Restarting");
    ctx.RunState.RestartMode = true;
    return 4;
  }
  return run.Result;
}

// 32-bit parts that answer 0xA4 with "+" when read-out protection is on.
SectionEnd CheckProtectionOnly(OptionCheck& run) {
  Context& ctx = run.Ctx;
  run.Open();
  bool keysSent = false;
  for (;;) {
    // Each pass asks until some answer comes (at most three times); any answer but "+" ends
    // the pass after a short pause.
    for (int pass = 0; pass < kProtectionPasses; ++pass) {
      for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        IspSend(ctx, "\xA4", 0);
        const std::string reply = run.Collect(1, kReadWaitMs);
        if (ctx.TimedOut) return run.Result;
        if (reply.empty()) continue;
        if (reply == "+") return std::nullopt;
        IspDelay(ctx, kPauseAfterRefusalMs, true);
        if (ctx.TimedOut) return run.Result;
        break;
      }
    }
    // Protection is written once; a chip that still denies it has not taken the keys.
    if (!run.Write || keysSent) return run.Result;
    if (!run.Command("\xA5" + chip_keys::KeyBytes(kOptionKey1, false) + chip_keys::KeyBytes(kOptionKey2, false)))
      return run.Result;
    keysSent = true;
    run.Status("protected");
    run.AddLine("");
  }
}

}  // namespace

bool HasOptionRegisters(const Context& ctx) {
  switch (KindOf(ctx)) {
    case OptionKind::None: return false;
    case OptionKind::PairedBytes:
    case OptionKind::SingleBytes: return ctx.FirmwareImage.DeviceType != kUncomparedType;
    default: return true;
  }
}

std::uint8_t checkOptionRegisters(Context& ctx, bool write) {
  OptionCheck run{ctx, write};
  SectionEnd end;
  switch (KindOf(ctx)) {
    case OptionKind::None: return 0;
    case OptionKind::PairedBytes:
    case OptionKind::SingleBytes:
      end = CheckByteOptions(run, *LocationOf(static_cast<std::int32_t>(ctx.FirmwareImage.SizeClass)));
      break;
    case OptionKind::ThreeBytes: end = CheckThreeByteOptions(run); break;
    case OptionKind::SixBytes: end = CheckSixByteOptions(run); break;
    case OptionKind::ProtectionOnly: end = CheckProtectionOnly(run); break;
  }
  if (end) return *end;
  if (!run.Shown) return 0;
  if (!run.Error) run.Status("ok");
  return 1;
}

}  // namespace quillon
