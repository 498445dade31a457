// The boot loader's construction and its action queue: what the device has planned, in time
// order, and how each planned action runs when its time comes.
#include "sim/boot_loader.h"

#include <algorithm>
#include <string>

#include "devices/frame_families.h"
#include "sim/boot_loader_common.h"

namespace quillon::sim {
namespace {

// The register patterns of the region letters.
constexpr std::array<std::uint8_t, 8> kRegionW{0x01, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 8> kRegionB{0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 8> kRegionG{0, 0, 0xFC, 0xFF, 0x07, 0, 0, 0};
constexpr std::array<std::uint8_t, 8> kRegionY{0, 0, 0, 0, 0xF8, 0xFF, 0x7F, 0};
// How often a boot loader that announces itself with a single "?" at power-on repeats it.
constexpr std::uint32_t kSinglePromptEveryMs = 1000;

}  // namespace

BootLoaderDevice::BootLoaderDevice(const DeviceSetup& setup, const DeviceProfile& profile, DeviceMemory memory,
                                   std::vector<std::uint8_t> options)
    : setup_(setup), profile_(profile), memory_(std::move(memory)), options_(std::move(options)), rng_(setup.Faults.Seed) {
  serial_ = setup.SerialNumber;
  // Explicit region bytes are used only when there are exactly as many as the region holds.
  // Otherwise the region comes from the letter, and an unknown letter fills every byte with 0xFF.
  if (setup.RegionBytes.size() == region_.size()) {
    std::copy(setup.RegionBytes.begin(), setup.RegionBytes.end(), region_.begin());
  } else {
    switch (setup.Region) {
      case 'W': region_ = kRegionW; break;
      case 'B': region_ = kRegionB; break;
      case 'G': region_ = kRegionG; break;
      case 'Y': region_ = kRegionY; break;
      default: region_.fill(0xFF); break;
    }
  }
  // This is nullptr for the None kind, and the application-phase calls below check for that before
  // using it.
  appEntry_ = MakeApplicationEntry(profile_.Entry, profile_, setup_);
  // Only a family-H device that is not directly connected gets the VG frame handling.
  if (IsFamilyH(profile_.Type) && !setup_.DirectConnection) vg_.emplace(FamilyHMark(profile_.Type));
  line_ = BootLine();
  Action on;
  on.Kind = ActionKind::PowerOn;
  // The constructor plans only the power-on, after PowerOnAfterMs converted to microseconds;
  // everything else follows from it.
  Schedule(std::uint64_t{setup_.PowerOnAfterMs} * kUsPerMs, on);
}

// The change is not applied at once. A SetLine action stamped with the current epoch is planned
// instead, so a restart before atUs voids it.
void BootLoaderDevice::SetUart(const LineSetting& line, std::uint64_t atUs) {
  Action set;
  set.Kind = ActionKind::SetLine;
  set.Epoch = epoch_;
  set.Line = line;
  Schedule(atUs, set);
}

void BootLoaderDevice::WakeAt(std::uint64_t atUs) {
  Action wake;
  wake.Kind = ActionKind::EntryWake;
  wake.Epoch = epoch_;
  Schedule(atUs, wake);
}

// Each new prompt takes a fresh token. Any prompt still queued with an older token is dropped in
// Run, so only one prompt chain stays alive.
void BootLoaderDevice::SchedulePrompt(std::uint64_t atUs) {
  Action prompt;
  prompt.Kind = ActionKind::Prompt;
  prompt.Epoch = epoch_;
  prompt.Token = ++promptToken_;
  Schedule(atUs, prompt);
}

// The key is the time and a running sequence number. Actions planned for the same microsecond
// therefore run in the order they were scheduled.
void BootLoaderDevice::Schedule(std::uint64_t atUs, Action action) {
  actions_.emplace(std::make_pair(atUs, nextSeq_++), std::move(action));
}

// This gives the earliest planned time, or nullopt when the device has nothing planned.
std::optional<std::uint64_t> BootLoaderDevice::NextWakeUs() const {
  if (actions_.empty()) return std::nullopt;
  return actions_.begin()->first.first;
}

void BootLoaderDevice::OnWake(DeviceEnd& line, std::uint64_t atUs) { RunDue(line, atUs); }

// Actions run in key order up to and including upToUs. Each one is extracted before it runs, so
// Run may plan more actions; any due by upToUs run in this same loop.
void BootLoaderDevice::RunDue(DeviceEnd& line, std::uint64_t upToUs) {
  while (!actions_.empty() && actions_.begin()->first.first <= upToUs) {
    const auto node = actions_.extract(actions_.begin());
    const Action& action = node.mapped();
    // A restart or reset voids what the device had still planned, except a power cycle and
    // the comings and goings of its port.
    const bool forced = (action.Kind == ActionKind::Restart && action.Token != 0) ||
                        action.Kind == ActionKind::PortGone || action.Kind == ActionKind::PortBack;
    if (action.Epoch != epoch_ && !forced) continue;
    Run(line, node.key().first, node.mapped());
  }
}

void BootLoaderDevice::Run(DeviceEnd& line, std::uint64_t atUs, const Action& action) {
  switch (action.Kind) {
    case ActionKind::Send: {
      // A gone device sends nothing. While silent, the bytes are only counted as silenced.
      // PassByte may drop or change each byte, and BytesSent counts only what actually reaches the
      // line.
      if (phase_ == Phase::Gone) return;
      if (Silent(atUs)) {
        stats_.Silenced += static_cast<int>(action.Bytes.size());
        return;
      }
      std::string out;
      for (char c : action.Bytes) {
        if (const auto passed = PassByte(static_cast<std::uint8_t>(c))) out.push_back(static_cast<char>(*passed));
      }
      stats_.BytesSent += out.size();
      if (!out.empty()) line.DeviceSend(out, atUs);
      return;
    }
    case ActionKind::SetLine:
      line_ = action.Line;
      line.SetDeviceLine(line_);
      Note(atUs, "line " + std::to_string(line_.Bps) + " bit/s");
      return;
    case ActionKind::PowerOn:
      if (phase_ == Phase::Gone) return;
      // The line is reset to the boot line before PowerOn, which undoes any rate the application
      // had set.
      line_ = BootLine();
      line.SetDeviceLine(line_);
      PowerOn(atUs, action.Token != 0);
      return;
    case ActionKind::Restart: StartRestart(atUs, action.Bytes); return;
    case ActionKind::StartApplication:
      // A stale boot-window token, from a window that was replaced, does not start the
      // application.
      if (action.Token != bootWindowToken_ || phase_ == Phase::Off) return;
      EnterApplication(atUs);
      return;
    case ActionKind::EntryWake:
      if (phase_ == Phase::Application && appEntry_) appEntry_->OnWake(*this, atUs);
      return;
    case ActionKind::Prompt:
      if (action.Token != promptToken_ || (phase_ != Phase::Prompting && phase_ != Phase::Pattern)) return;
      // The Pattern phase prompts with a single "?" and the Prompting phase with eight. Each
      // prompt plans the next one PromptEveryMs later under a new token.
      Emit(phase_ == Phase::Pattern ? "?" : "????????", atUs);
      SchedulePrompt(atUs + std::uint64_t{setup_.PromptEveryMs} * kUsPerMs);
      return;
    case ActionKind::Announce:
      if (action.Token != promptToken_ || phase_ != Phase::Command || !announcing_) return;
      Emit(action.Bytes, atUs);
      {
        // A single "?" comes seldom enough to be told from the prompts of the key exchange.
        const std::uint32_t every = action.Bytes == "?" ? kSinglePromptEveryMs : setup_.PromptEveryMs;
        // The repeat copies the same bytes under a fresh token, so a newer announcement stops this
        // chain.
        Action next = action;
        next.Token = ++promptToken_;
        Schedule(atUs + std::uint64_t{every} * kUsPerMs, next);
      }
      return;
    case ActionKind::ConfirmTimeout:
      // The timeout acts only if no newer prompt or announcement has taken the token and the
      // device still awaits confirmation.
      if (action.Token != promptToken_ || phase_ != Phase::AwaitConfirm) return;
      Anomaly(atUs, "key_exchange_abandoned");
      EnterPrompting(atUs);
      return;
    case ActionKind::PortGone: PortGone(line, atUs, action.Token != 0); return;
    case ActionKind::PortBack: PortBack(line, atUs); return;
    case ActionKind::CommandEnd:
      // Collected unframed bytes are taken as a frame only in the Command phase; otherwise they
      // are logged as ignored. The buffer is cleared either way.
      if (action.Token != unframedToken_ || unframed_.empty()) return;
      if (phase_ == Phase::Command) {
        TakeFrame(line, unframed_, atUs);
      } else {
        Anomaly(atUs, "ignored_frame", CommandName(unframed_));
      }
      unframed_.clear();
      return;
  }
}

// Empty output plans nothing. The send time is raised to the last send time so that sends never
// overtake each other: a last send at 5000 µs and an Emit at 3000 µs schedule the send at 5000 µs,
// after the earlier one.
void BootLoaderDevice::Emit(std::string bytes, std::uint64_t atUs) {
  if (bytes.empty()) return;
  // The hex text devices send nothing outside a text frame, the application included.
  if (profile_.Framing == DeviceFraming::HexText) bytes = HexTextFrames(bytes);
  atUs = std::max(atUs, lastSendUs_);
  lastSendUs_ = atUs;
  Action send;
  send.Kind = ActionKind::Send;
  send.Epoch = epoch_;
  send.Bytes = std::move(bytes);
  Schedule(atUs, std::move(send));
}

}  // namespace quillon::sim
