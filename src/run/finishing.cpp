// The end of a device pass without a second pass: the success message, the serial number of
// the devices that carry one, and the run's result.
#include <charconv>

#include "core/helpers.h"
#include "devices/stage_types.h"
#include "families/compare.h"
#include "families/default_settings.h"
#include "devices/link_offers.h"
#include "protocol/link_speed.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/tokens.h"
#include "run/stages.h"

namespace quillon {
namespace {

// The highest serial number that is accepted, whether read or entered, is 0xFFFFF, that is
// 1048575.
constexpr std::uint32_t kHighestSerialNumber = 0xFFFFF;
// A serial reply is '#', '+', six hex digits of the number, six of its check, eight of the
// challenge and CR: 2+6+6+8+1 = 23 bytes.
constexpr std::size_t kSerialReplyLength = 23;
constexpr int kSerialReadTries = 7;

// True for the 199 framing and for bus-attached types; for these, FinishRun shows no success
// message and restores no defaults.
bool ReportedPerModule(const Context& ctx) {
  return FramingType(ctx, ctx.Options) == 199 ||
         BusAttachedType(ctx.FirmwareImage.DeviceType);
}

// A decimal serial number 1..0xFFFFF, or nullopt.
std::optional<std::uint32_t> SerialNumberOf(std::string_view text) {
  std::uint32_t value = 0;
  // from_chars into an unsigned value takes no sign or leading space and fails on overflow; the
  // end check also rejects trailing text, so "12a" gives nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > kHighestSerialNumber) return std::nullopt;
  return value;
}

// Accepts hex digits of either case; an empty field gives 0 and any other character gives nullopt.
std::optional<std::uint32_t> HexField(std::string_view text) {
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

struct SerialReply {
  std::uint32_t Number = 0;
  std::uint32_t Check = 0;
  std::uint32_t Challenge = 0;
};

// Reads the serial number until the same good reply came twice in a row; nullopt when the run
// must end (Stop, or no agreement in seven tries).
std::optional<SerialReply> ReadSerialNumber(Context& ctx) {
  BoardLine(ctx, "Reading serial number");
  std::string previous;
  for (int attempt = 0; attempt < kSerialReadTries; ++attempt) {
    // Each try sets 4800 bit/s and clears the receive side for 60 ms before the query is sent.
    SetLinkSpeed(ctx, *ctx.Serial, 4800, 'N');
    ctx.Serial->RSclear(60);
    if (ctx.TimedOut) return std::nullopt;
    SendFrame(ctx, *ctx.Serial, "\xFF#?\r", 0);
    const std::string reply = IspReadReply(ctx, kSerialReplyLength, 1000);
    if (ctx.TimedOut) return std::nullopt;
    if (reply.size() != kSerialReplyLength) continue;
    // A reply counts only when its first 14 bytes match the previous full-length reply, so at
    // least two tries are needed; even a malformed reply becomes the reference for the next try.
    const bool repeated = reply.compare(0, 14, previous, 0, 14) == 0 && previous.size() >= 14;
    previous = reply;
    if (!repeated || reply[0] != '#' || reply[1] != '+' || reply[22] != '\r') continue;
    // The fields sit at offsets 2, 8 and 14, with six, six and eight hex digits.
    const auto a = HexField(std::string_view(reply).substr(2, 6));
    const auto b = HexField(std::string_view(reply).substr(8, 6));
    const auto c = HexField(std::string_view(reply).substr(14, 8));
    if (!a || !b || !c) continue;
    BoardStatus(ctx, "ok", 4, 0);
    return SerialReply{*a, *b, *c};
  }
  BoardStatus(ctx, "?", 4, 0);
  return std::nullopt;
}

// The serial-number stage of the devices that carry one; EndOfRun when it failed.
Flow SerialNumberStage(Context& ctx) {
  bool serialStage = true;
  for (;;) {
    const std::optional<SerialReply> read = ReadSerialNumber(ctx);
    if (!read) return Flow::EndOfRun;
    const std::uint32_t answer = SerialNumberToken(read->Challenge);
    std::uint32_t number = read->Number;
    // The check must be the number with its low 24 bits inverted; for example, number 0x000123
    // needs check 0xFFFEDC.
    bool invalid = (read->Check != (number ^ 0xFFFFFFu)) || number < 1 || number > kHighestSerialNumber;
    // The report keeps the number as read (after a write, as read back); an invalid one is none.
    if (!invalid) ctx.Report.SerialNumber = number;
    bool write = false;
    std::string text = invalid ? "???" : std::to_string(number);
    // Only the last argument counts: "SetSN" forces the prompt, and "SetSN=n" with a valid n
    // writes n without asking; an invalid n leaves the read result as it was.
    if (!ctx.Arguments.empty()) {
      const std::string& last = ctx.Arguments.back();
      if (last == "SetSN") {
        invalid = true;
      } else if (last.rfind("SetSN=", 0) == 0) {
        if (const auto given = SerialNumberOf(std::string_view(last).substr(6))) {
          number = *given;
          write = true;
          invalid = false;
        }
      }
    }
    // The dialog repeats until it returns a valid number; a cancelled dialog, or no dialog at all,
    // ends the run.
    if (invalid && serialStage) {
      for (;;) {
        const std::string prompt =
            text == "???" ? "Serial number in device is invalid. Enter new serial number:" : "Enter new serial number:";
        const std::optional<std::string> entered =
            ctx.Dialogs != nullptr ? ctx.Dialogs->AskText("Serial number", prompt, std::to_string(number))
                                   : std::nullopt;
        if (!entered) return Flow::EndOfRun;
        if (const auto value = SerialNumberOf(*entered)) {
          number = *value;
          break;
        }
      }
      write = true;
    }
    // serialStage is cleared after a write, so the next pass reads the number back and, unless
    // that read fails, ends here showing the value read back.
    if (!(write && serialStage)) {
      BoardStatus(ctx, "SN = " + text, 0, text == "???" ? 9 : 12);
      return Flow::Continue;
    }
    serialStage = false;
    BoardLine(ctx, "Writing serial number");
    // The write command mirrors the reply: "#!", then the number, its 24-bit inverse and the token
    // derived from the read challenge, all in hex, then CR.
    const std::string command = "#!" + HexText(number, 6) + HexText(number ^ 0xFFFFFFu, 6) + HexText(answer, 8) + "\r";
    SendFrame(ctx, *ctx.Serial, command, 0);
    const std::string ack = IspReadReply(ctx, 64, 1000, "#+\r");
    if (ctx.TimedOut) return Flow::EndOfRun;
    // The acknowledgement must end in "#+\r"; anything else ends the run.
    if (ack.size() < 3 || ack.compare(ack.size() - 3, 3, "#+\r") != 0) {
      BoardStatus(ctx, "?", 4, 0);
      return Flow::EndOfRun;
    }
    BoardStatus(ctx, "ok", 4, 0);
  }
}

// The default-settings restore of the GSM modules after an update: asked with a code the
// operator types (unless the command line asked for it), then carried out.
void RestoreDefaults(Context& ctx) {
  const std::string& description = ctx.FirmwareImage.Description;
  // Runs only for the default-settings group, and only when the description's characters 4 and 5
  // compare at least "09" as text; descriptions shorter than six characters are skipped.
  if (!DefaultSettingsGroup(ctx.FirmwareImage.DeviceType) || description.size() < 6 || description.substr(4, 2) < "09")
    return;
  if (!ctx.UseDefaults && !ctx.Unattended && ctx.Dialogs != nullptr) {
    std::string code;
    // Draws four distinct lowercase letters with RunRandom; a letter already in the code is drawn
    // again.
    while (code.size() < 4) {
      const char letter = static_cast<char>('a' + RunRandom(ctx, 26));
      if (code.find(letter) == std::string::npos) code.push_back(letter);
    }
    for (;;) {
      const std::optional<std::string> answer = ctx.Dialogs->AskText(
          "Restoring default settings",
          "Restore default settings ?  If yes, enter the following text (4 chars): " + code + ".", "");
      // A cancelled dialog leaves UseDefaults false, while a wrong code asks again.
      if (!answer) break;
      if (*answer == code) {
        ctx.UseDefaults = true;
        break;
      }
    }
  }
  if (!ctx.UseDefaults) return;
  BoardLine(ctx, "Restoring default settings");
  if (restoreDefaultSettings(ctx)) {
    BoardStatus(ctx, "ok", 0, 0);
  } else {
    BoardStatus(ctx, "ERROR", 0, 9);
  }
  // The countdown starts at 1000, and the loop idles until it falls below 750, a pause of 250
  // countdown units that a time-out cuts short.
  ctx.Countdown = 1000;
  while (!ctx.TimedOut && ctx.Countdown >= 750) {
    IspTick(ctx);
    IspIdle(ctx, ctx.Countdown - 749, false);
  }
  // Reset so that a later call asks again, unless something sets the flag first.
  ctx.UseDefaults = false;
}

}  // namespace

Flow FinishRun(Context& ctx, RunLocals& locals) {
  RunStateRecord& run = ctx.RunState;
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  // The success message follows a write; a device that was not written goes straight on to
  // its serial number.
  if (locals.WriteStarted && !ReportedPerModule(ctx)) {
    if (SerialNumberGroup(type)) {
      // Serial-number types show the success message only after the serial-number stage has
      // passed.
      locals.ShowSuccessLater = true;
    } else {
      BoardLine(ctx, "");
      BoardStatus(ctx, "firmware successfully updated", 0, 10);
    }
    RestoreDefaults(ctx);
  }
  if (SerialNumberGroup(type) && SerialNumberStage(ctx) == Flow::EndOfRun) return Flow::EndOfRun;
  if (locals.ShowSuccessLater) {
    BoardLine(ctx, "");
    BoardStatus(ctx, "firmware successfully updated", 0, 10);
  }
  const std::uint32_t outcome = ctx.ExitCode & 0xFFu;
  // A programmed pass turns any low byte except 5 into 6, with PresetLetter in the high byte; for
  // example, PresetLetter 2 gives 518.
  if (outcome != 5 && locals.Programmed) ctx.ExitCode = run.PresetLetter * 256 + 6;
  // A low byte of 5 becomes the same success code only for memory-writing types with ConfirmOnSame
  // set.
  if ((ctx.ExitCode & 0xFFu) == 5 && WritesToMemory(type) && locals.ConfirmOnSame) {
    BoardLine(ctx, "");
    BoardStatus(ctx, "firmware successfully updated", 0, 10);
    ctx.ExitCode = run.PresetLetter * 256 + 6;
  }
  ctx.Countdown = 0;
  if (ctx.Unattended) run.QuitAfterRun = true;
  return Flow::Continue;
}

}  // namespace quillon
