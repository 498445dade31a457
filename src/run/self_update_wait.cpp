// The start of a repeat pass ("Waiting for end of programming"): after it was written and
// restarted, a device copies its new firmware into place, updates a module of its own or
// comes back as a new USB or USB-serial device. The run waits for the sign its type gives
// when it is done, then confirms the result through the entry (or goes straight to the ready
// handshake when the device is already in its boot loader, or ends the pass).
#include <algorithm>
#include <string>

#include "core/helpers.h"
#include "core/stage_helpers.h"
#include "devices/link_offers.h"
#include "devices/shared_device_data.h"
#include "devices/stage_types.h"
#include "families/entry/entry_procedures.h"
#include "link/event_pump.h"
#include "link/posix_serial.h"
#include "link/serial_link.h"
#include "protocol/isp.h"
#include "protocol/link_speed.h"
#include "run/stages.h"

namespace quillon {
namespace {

// The done counter's goal, and the value a sign that ends the wait at once sets.
constexpr int kDone = 6;
constexpr int kSignSeen = 255;
// Line errors of types that relink on them reopen the port after this many turns.
constexpr int kRelinkTurns = 16;
// The USB check request of 39, 100 and 308 goes out unframed every 3 s.
constexpr std::uint32_t kUsbCheckEveryMs = 3000;

// Keeps the last n characters of a text that grows by one character.
void KeepLast(std::string& text, std::size_t n) {
  if (text.size() > n) text.erase(0, text.size() - n);
}

// What network modules report while they update a module of their own.
struct ModuleReport {
  std::string_view Text;
  std::string_view Status;
};
constexpr ModuleReport kModuleReports[] = {
    {"OK:ETH", "ETH updated"}, {"OK:VG", "VG updated"}, {"OK:TALVA", "TALVA updated"}};

class SelfUpdateWaiter {
 public:
  SelfUpdateWaiter(Context& ctx, const SelfUpdateWait& wait)
      : ctx_(ctx), wait_(wait), type_(ctx.FirmwareImage.DeviceType) {}

  // True when the device gave its sign; false on the time-out or Stop (TimedOut set).
  bool Run() {
    ctx_.Countdown = wait_.TimeoutMs;
    started_ = ctx_.Pump->TickCount();
    // A USB-serial device's port goes away and comes back: that is what is waited for here,
    // not a reason to end the run.
    PortMayVanishScope mayVanish(ctx_);
    while (done_ < kDone) {
      const std::uint32_t waited = Waited();
      BoardProgress(ctx_, static_cast<std::int32_t>(std::min(waited, wait_.TimeoutMs)),
                    static_cast<std::int32_t>(wait_.TimeoutMs));
      IspTick(ctx_);
      // The waits inside the branches hold the countdown up, so the device's time is also
      // measured here: a device that never comes back ends the wait in its time.
      if (!ctx_.TimedOut && waited >= wait_.TimeoutMs) ctx_.TimedOut = true;
      // A USB device's removal stops the run; the turn that sees it gone takes that back.
      Turn();
      if (ctx_.TimedOut) return false;
    }
    return true;
  }

 private:
  std::uint32_t Waited() const {
    std::uint32_t now = ctx_.Pump->TickCount();
    DecLong(now, started_);
    return now;
  }

  void Turn() {
    switch (wait_.Sign) {
      case SelfUpdateSign::RunText:
      case SelfUpdateSign::Prompt: RawText(); break;
      case SelfUpdateSign::ReadyText:
        ctx_.RunState.RestartMode = false;
        ReadyText();
        break;
      case SelfUpdateSign::ReadyTextRestart:
        ctx_.RunState.RestartMode = true;
        ReadyText();
        break;
      case SelfUpdateSign::UsbReturn: UsbReturn(); break;
      case SelfUpdateSign::UsbCheck: UsbCheck(); break;
      case SelfUpdateSign::LongPrompt: LongPrompt(); break;
      case SelfUpdateSign::PortReturn: PortReturn(); break;
      case SelfUpdateSign::None: done_ = kSignSeen; break;
    }
  }

  // "run" or "?", read raw past the frame decoding.
  void RawText() {
    const std::string_view sign = SelfUpdateText(wait_.Sign);
    std::uint8_t b = 0;
    if (!ctx_.Serial->RSread(b)) {
      IspIdle(ctx_, kIdleSliceMs);
      return;
    }
    text_.push_back(static_cast<char>(b));
    KeepLast(text_, sign.size());
    if (text_ == sign) done_ = kSignSeen;
  }

  // "rdy" from the restarted firmware; for some types a line error reopens the port first.
  void ReadyText() {
    if (relink_ > 0) {
      if (--relink_ == 0) {
        ctx_.Serial->RSdone();
        SetLinkSpeed(ctx_, *ctx_.Serial, 115200, 'N');
      }
      IspDelay(ctx_, 50, false);
      text_.clear();
      return;
    }
    std::uint8_t b = 0;
    if (!LinkGetByte(ctx_, b)) {
      IspIdle(ctx_, kIdleSliceMs);
      return;
    }
    if (wait_.RelinkOnLineError && LineErrorReported()) relink_ = kRelinkTurns;
    text_.push_back(static_cast<char>(b));
    KeepLast(text_, 3);
    if (text_ == "rdy") {
      ctx_.RunState.FirstAttempt = false;
      done_ = kSignSeen;
    }
  }

  bool LineErrorReported() const {
    return (ctx_.Serial->LastStatus() & (kLineFramingError | kLineParityError | kLineOverrun | kLineBreak)) != 0;
  }

  // "????????" from the newer boot loader: synchronised at once, the prompt already seen.
  void LongPrompt() {
    std::uint8_t b = 0;
    if (!LinkGetByte(ctx_, b)) {
      IspIdle(ctx_, kIdleSliceMs);
      return;
    }
    if (b != '?') {
      text_.clear();
      return;
    }
    text_.push_back('?');
    if (text_.size() < 8) return;
    SyncAfterLongPrompt(ctx_);
    done_ = kSignSeen;
  }

  // The USB-serial port: present in four looks in a row, then opening at 115200 bit/s twice.
  void PortReturn() {
    // A port that went away while open is closed, so that its return can be seen.
    if (ctx_.Serial->PortLost()) ctx_.Serial->RSdone();
    done_ = ctx_.Serial->PortPresent(ctx_.SelectedPort) ? done_ + 1 : 0;
    IspDelay(ctx_, 250, false);
    if (done_ > 3) {
      done_ = SetLinkSpeed(ctx_, *ctx_.Serial, 115200, 'N') && !ctx_.Serial->PortLost() ? done_ + 1 : 0;
      IspDelay(ctx_, 250, false);
    }
  }

  // A USB device that drops off the bus while it updates itself and then comes back (the
  // device list selects it again on its arrival). Network modules report their own module
  // updates meanwhile.
  void UsbReturn() {
    if (UsbNetworkModuleType(type_)) {
      std::uint8_t b = 0;
      while (LinkGetByte(ctx_, b)) {
        text_.push_back(static_cast<char>(b));
        KeepLast(text_, 16);
        for (const ModuleReport& report : kModuleReports) {
          if (text_.size() >= report.Text.size() &&
              text_.compare(text_.size() - report.Text.size(), report.Text.size(), report.Text) == 0) {
            BoardStatus(ctx_, report.Status, 0, 0);
            BoardLine(ctx_, "");
            text_.clear();
          }
        }
      }
    }
    // The removal and the return are told while messages go through, mostly inside this
    // idle: they are looked at after it, so a removal is taken back in the turn that told it.
    IspIdle(ctx_, kIdleSliceMs, false);
    if (!dropped_) {
      if (ctx_.HidDevice == nullptr) {
        dropped_ = true;
        ctx_.HidReattach = true;
        ctx_.TimedOut = false;
        ctx_.StopRequested = false;
      }
    } else if (ctx_.HidDevice != nullptr) {
      IspDelay(ctx_, 500, false);
      done_ = kSignSeen;
    }
  }

  // 39, 100 and 308: the check request every 3 s until three equal valid answers in a row.
  void UsbCheck() {
    const std::uint32_t now = Waited();
    if (checks_ > 0 && now - lastCheck_ < kUsbCheckEveryMs) {
      IspIdle(ctx_, kIdleSliceMs, false);
      return;
    }
    ++checks_;
    lastCheck_ = now;
    ctx_.HidFramed = false;
    IspSend(ctx_, device_data::UsbCheckRequest(), 0);
    ctx_.HidFramed = true;
    IspDelay(ctx_, 125, true);
    IspSend(ctx_, "Y", 0);
    IspDelay(ctx_, 125, false);
    std::string answer;
    std::uint8_t b = 0;
    while (answer.size() < 64 && LinkGetByte(ctx_, b)) answer.push_back(static_cast<char>(b));
    if (ValidCheckAnswer(answer) && answer == previous_) {
      done_ += 3;
    } else {
      done_ = 0;
    }
    previous_ = ValidCheckAnswer(answer) ? answer : std::string();
  }

  bool ValidCheckAnswer(const std::string& a) const {
    const char low = static_cast<char>(type_ & 0xFF);
    const char high = static_cast<char>(type_ >> 8);
    if (a.size() == 7) return a[0] == 'W' && a[2] == '.' && a[5] == low;
    if (a.size() == 8) return a[0] == 'Y' && a[2] == '.' && a[5] == high && a[6] == low;
    return false;
  }

  Context& ctx_;
  const SelfUpdateWait wait_;
  const std::uint16_t type_;
  std::uint32_t started_ = 0;
  int done_ = 0;
  int relink_ = 0;
  std::string text_;
  bool dropped_ = false;
  int checks_ = 0;
  std::uint32_t lastCheck_ = 0;
  std::string previous_;
};

}  // namespace

Flow WaitForEndOfProgramming(Context& ctx) {
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  const SelfUpdateWait wait = SelfUpdateWaitOf(type);
  if (wait.Sign == SelfUpdateSign::None) return Flow::Continue;
  if (wait.KeepAliveOff) ctx.KeepAliveCounter = 0;
  BoardLine(ctx, "Waiting for end of programming");
  if (wait.Bps != 0) SetLinkSpeed(ctx, *ctx.Serial, wait.Bps, 'N');
  SelfUpdateWaiter waiter(ctx, wait);
  const bool came = waiter.Run();
  ctx.HidReattach = false;
  // A device that did not come back in its time: the run ends with the exit code the update
  // set when it began, so it is never taken for a success.
  if (!came) return Flow::EndOfRun;
  BoardStatus(ctx, "ok", 4, 0);
  if (wait.InBootLoader) return Flow::Skip;
  if (SelfUpdateEndsPass(type, NoRestartOption(type, FramingType(ctx, ctx.Options)))) {
    ctx.Countdown = 0;
    return Flow::Bookkeeping;
  }
  return Flow::Continue;
}

}  // namespace quillon
