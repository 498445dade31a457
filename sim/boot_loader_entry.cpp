// The device's phases from power-on to command mode: power-on, entering the boot loader,
// prompting and the key exchange, restarts and power cycles.
#include "sim/boot_loader.h"

#include <algorithm>
#include <string>

#include "core/settings.h"
#include "devices/stage_types.h"
#include "sim/boot_loader_common.h"

namespace quillon::sim {
namespace {

// The key exchange is abandoned when its confirmation does not follow within this time.
constexpr std::uint64_t kConfirmWaitUs = 2000 * kUsPerMs;
// How long a USB-serial device's boot loader stays on its old port after saying it is ready.
constexpr std::uint64_t kReadyBeforeReattachUs = 100 * kUsPerMs;
// How long after a restart the port of a USB-serial device disappears.
constexpr std::uint64_t kDropOffUs = 50 * kUsPerMs;
// The shortest copy of a device that announces the end of its copying.
constexpr std::uint64_t kCopyAtLeastMs = 3000;

}  // namespace

void BootLoaderDevice::PowerOn(std::uint64_t atUs, bool announce) {
  descrambler_.Off();
  stuffed_.Reset();
  ff_.Reset();
  hexText_.Reset();
  if (vg_) vg_->Reset();
  recent_.clear();
  rawText_.clear();
  unlockStage_ = 0;
  unlocked_ = false;
  eraseGuardOpen_ = false;
  linkKey_.clear();
  announcing_ = false;
  optionUnlocks_ = 0;
  challenge_ = static_cast<std::uint32_t>(rng_());
  lastSendUs_ = atUs;
  Note(atUs, "power on");
  if (announce) {
    const std::string text = setup_.RestartAnnounce ? *setup_.RestartAnnounce : RestartText();
    Emit(text, atUs);
  }
  if (setup_.StartInApplication && stats_.Restarts == 0) {
    EnterApplication(atUs);
    return;
  }
  EnterBootLoader(atUs);
}

// What the device says when it has restarted and finished copying its new firmware: its
// profile's text, else the one the updater waits for from its type ("rdy", "run"); the
// boot loaders that prompt say so by prompting.
std::string BootLoaderDevice::RestartText() const {
  if (!profile_.RestartAnnounce.empty()) return std::string(profile_.RestartAnnounce);
  const SelfUpdateSign sign = SelfUpdateWaitOf(profile_.Type).Sign;
  if (sign == SelfUpdateSign::RunText || sign == SelfUpdateSign::ReadyText || sign == SelfUpdateSign::ReadyTextRestart)
    return std::string(SelfUpdateText(sign));
  return {};
}

// The updater has spoken to the boot loader (a command or the ready request): what it repeated
// since power-on stops.
void BootLoaderDevice::StopAnnouncing() {
  if (!announcing_) return;
  announcing_ = false;
  ++promptToken_;
}

void BootLoaderDevice::EnterApplication(std::uint64_t atUs) {
  StopAnnouncing();
  phase_ = Phase::Application;
  Note(atUs, "application started");
  if (appEntry_) appEntry_->Start(*this, atUs);
}

void BootLoaderDevice::StartBootLoader(BootStart start, std::uint64_t atUs) {
  if (UsbSerialReattachType(profile_.Type) && PortVanishes()) {
    // The USB-serial device's boot loader says it is ready, unasked; then the device restarts
    // into its boot loader on a new USB-serial port (its port re-enumerates).
    Note(atUs, "application hands over to the boot loader");
    phase_ = Phase::Command;
    descrambler_.Off();
    Emit(std::string(profile_.ReadyText.empty() ? memory_.Layout().ReadyText : profile_.ReadyText), atUs);
    Restart(atUs + kReadyBeforeReattachUs, "entry request: the device re-enumerates into its boot loader");
    return;
  }
  Note(atUs, "application hands over to the boot loader");
  if (start == BootStart::KeyExchange) {
    EnterPrompting(atUs);
    return;
  }
  phase_ = Phase::Command;
  descrambler_.Off();
  Emit("?", atUs);
}

void BootLoaderDevice::Refuse(std::uint64_t atUs, std::string_view what) { Anomaly(atUs, "entry_refused", what); }

void BootLoaderDevice::EnterBootLoader(std::uint64_t atUs) {
  PowerOnStart powerOn = profile_.PowerOn;
  if (powerOn == PowerOnStart::AsItsApplication) {
    // As the application hands over: a single "?", or the prompts of the key exchange.
    powerOn = appEntry_ && appEntry_->BootAtPowerOn() == BootStart::Prompt ? PowerOnStart::Prompt
                                                                          : PowerOnStart::KeyExchange;
  }
  if (profile_.Entry == AppEntryKind::TwoGenerations && setup_.Generation != 0)
    powerOn = setup_.Generation == 2 ? PowerOnStart::KeyExchange : PowerOnStart::Prompt;
  if (profile_.Framing == DeviceFraming::FfFrames) {
    // The polled boot loaders take commands at once: identification is their entry.
    phase_ = Phase::Command;
  } else if (PatternSyncType(profile_.Type)) {
    EnterPattern(atUs);
  } else {
    switch (powerOn) {
      case PowerOnStart::AsItsApplication:
      case PowerOnStart::KeyExchange: EnterPrompting(atUs); break;
      case PowerOnStart::Prompt: EnterAnnouncing("?", atUs); break;
      case PowerOnStart::ReadyText:
        EnterAnnouncing(std::string(profile_.ReadyText.empty() ? memory_.Layout().ReadyText : profile_.ReadyText), atUs);
        break;
      case PowerOnStart::Quiet: EnterAnnouncing("", atUs); break;
    }
  }
  if (setup_.BootWindowMs != 0) {
    Action start;
    start.Kind = ActionKind::StartApplication;
    start.Epoch = epoch_;
    start.Token = ++bootWindowToken_;
    Schedule(atUs + std::uint64_t{setup_.BootWindowMs} * kUsPerMs, start);
  }
}

void BootLoaderDevice::EnterAnnouncing(std::string text, std::uint64_t atUs) {
  phase_ = Phase::Command;
  descrambler_.Off();
  Note(atUs, "boot loader waits for commands");
  if (text.empty()) return;
  announcing_ = true;
  Action announce;
  announce.Kind = ActionKind::Announce;
  announce.Epoch = epoch_;
  announce.Token = ++promptToken_;
  announce.Bytes = std::move(text);
  Schedule(atUs, announce);
}

void BootLoaderDevice::EnterPrompting(std::uint64_t atUs) {
  phase_ = Phase::Prompting;
  descrambler_.SetKey(settings::kSyncStartKey);
  SchedulePrompt(atUs);
}

// The older boot loaders without the key exchange: "?" prompts until the sixteen bytes 00 ..
// 0F arrive in a plain frame.
void BootLoaderDevice::EnterPattern(std::uint64_t atUs) {
  phase_ = Phase::Pattern;
  descrambler_.Off();
  SchedulePrompt(atUs);
}

// A frame heard while prompting is the key exchange; the next, under the new key, confirms it
// and enters command mode. Anything else starts the entry over.
void BootLoaderDevice::TakeEntryFrame(const std::string& payload, std::uint64_t atUs) {
  const std::uint64_t replyAt = atUs + setup_.ReplyDelayUs;
  if (phase_ == Phase::Pattern) {
    std::string pattern;
    for (char c = 0; c < 16; ++c) pattern.push_back(c);
    if (payload != pattern) {
      Anomaly(atUs, "unexpected_command", CommandName(payload));
      return;
    }
    ++stats_.Commands["pattern"];
    ++promptToken_;
    ++bootWindowToken_;
    phase_ = Phase::Command;
    Note(atUs, "boot loader entered");
    Emit("?", replyAt);
    return;
  }
  if (phase_ == Phase::Prompting) {
    if (payload.size() == 8 && payload.compare(4, 4, "????") == 0) {
      // The key exchange: echo the updater's four bytes, then the key both sides use next.
      ++stats_.Commands["key"];
      const auto key = static_cast<std::uint32_t>(rng_());
      Note(atUs, "key exchange");
      Emit(payload.substr(0, 4) + Le32(key), replyAt);
      descrambler_.SetKey(key);
      phase_ = Phase::AwaitConfirm;
      Action timeout;
      timeout.Kind = ActionKind::ConfirmTimeout;
      timeout.Epoch = epoch_;
      timeout.Token = ++promptToken_;
      Schedule(atUs + kConfirmWaitUs, timeout);
      return;
    }
    Anomaly(atUs, "unexpected_command", CommandName(payload));
    descrambler_.SetKey(settings::kSyncStartKey);
    return;
  }
  if (payload == "????????") {
    ++stats_.Commands["????????"];
    ++promptToken_;
    ++bootWindowToken_;
    phase_ = Phase::Command;
    if (profile_.PlainLink) descrambler_.Off();
    Note(atUs, "boot loader entered");
    Emit("?", replyAt);
    return;
  }
  Anomaly(atUs, "unexpected_command", CommandName(payload));
  EnterPrompting(atUs);
}

void BootLoaderDevice::StartRestart(std::uint64_t atUs, std::string_view why) {
  ++epoch_;
  ++stats_.Restarts;
  phase_ = Phase::Off;
  descrambler_.Off();
  unframed_.clear();
  Note(atUs, "restart (" + std::string(why) + ")");
  // A port still away from an earlier restart powers the device on when it is back.
  if (portAway_) return;
  if (PortVanishes()) {
    portAway_ = true;
    flapsLeft_ = setup_.Flaps;
    Action gone;
    gone.Kind = ActionKind::PortGone;
    // The USB side drops off the bus a moment after the restart, so what the device sent
    // just before (the "+" of the restart command) still reaches the updater.
    Schedule(atUs + kDropOffUs, gone);
    return;
  }
  Action on;
  on.Kind = ActionKind::PowerOn;
  on.Epoch = epoch_;
  on.Token = 1;
  // A device that says when it has copied its new firmware into place takes a few seconds
  // for the copy, longer than the updater's pause after the restart.
  std::uint64_t silentMs = setup_.RestartSilentMs;
  if (!RestartText().empty()) silentMs = std::max<std::uint64_t>(silentMs, kCopyAtLeastMs);
  Schedule(atUs + silentMs * kUsPerMs, on);
}

void BootLoaderDevice::PowerCycle(std::uint64_t atUs) {
  if (phase_ == Phase::Gone) return;
  Action restart;
  restart.Kind = ActionKind::Restart;
  restart.Epoch = epoch_;
  restart.Bytes = "power cycle";
  restart.Token = 1;
  Schedule(atUs, restart);
}

}  // namespace quillon::sim
