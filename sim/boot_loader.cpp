#include "sim/boot_loader.h"

#include <algorithm>
#include <cstdio>

#include "core/helpers.h"
#include "core/settings.h"
#include "core/checks.h"

namespace quillon::sim {
namespace {

constexpr std::uint64_t kUsPerMs = 1000;
constexpr std::size_t kBlock = 128;
// The log keeps at most this many lines; a run longer than that says so once.
constexpr std::size_t kLogLimit = 200000;
// The key exchange is abandoned when its confirmation does not follow within this time.
constexpr std::uint64_t kConfirmWaitUs = 2000 * kUsPerMs;

// The flash key words of the microcontrollers, as their reference manuals publish them.
constexpr std::uint32_t kKey1 = 0x45670123u;
constexpr std::uint32_t kKey2 = 0xCDEF89ABu;
constexpr std::uint32_t kPrgKey1 = 0x8C9DAEBFu;
constexpr std::uint32_t kPrgKey2 = 0x13141516u;
constexpr std::uint32_t kOptKey1 = 0x08192A3Bu;
constexpr std::uint32_t kOptKey2 = 0x4C5D6E7Fu;

// The shortest pause between two bytes that ends an unfinished FF frame.
constexpr std::uint64_t kFrameGapUs = 5000;

// The progress scale of the updater's blank-check bar.
constexpr std::uint32_t kBlankScale = 8192;

// The boot loaders' serial rate settings, as the speed command carries them (":" then two
// bytes), with the rate each selects.
struct RateCode {
  std::uint8_t First;
  std::uint8_t Second;
  std::int32_t Bps;
};
constexpr RateCode kRateCodes[] = {
    {0x00, 0x4E, 6400},  {0x00, 0x1A, 19200}, {0x00, 0x0D, 38400}, {0x0B, 0x08, 115200}, {0x01, 0x34, 19200},
    {0xF6, 0xFF, 38400}, {0xF3, 0xFF, 57600}, {0xD9, 0xFF, 9600},  {0x0F, 0xDD, 57600},
};

// The register patterns of the region letters.
constexpr std::array<std::uint8_t, 8> kRegionW{0x01, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 8> kRegionB{0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 8> kRegionG{0, 0, 0xFC, 0xFF, 0x07, 0, 0, 0};
constexpr std::array<std::uint8_t, 8> kRegionY{0, 0, 0, 0, 0xF8, 0xFF, 0x7F, 0};

std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
template <typename T>
char Ch(T v) {
  return static_cast<char>(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xFFu));
}

std::string Be32(std::uint32_t v) { return {Ch(v >> 24), Ch(v >> 16), Ch(v >> 8), Ch(v)}; }
std::string Le32(std::uint32_t v) { return {Ch(v), Ch(v >> 8), Ch(v >> 16), Ch(v >> 24)}; }

// The name a command is counted under: its first byte as a character when printable, else
// in hexadecimal.
std::string CommandName(std::string_view bytes) {
  if (bytes.empty()) return "(empty)";
  const std::uint8_t b = At(bytes, 0);
  if (b > 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
  return "0x" + HexText(b, 2);
}

// Upper-case hexadecimal digits (at most 8) into value; false for any other character.
bool HexValue(std::string_view digits, std::uint32_t& value) {
  value = 0;
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits) {
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = (value << 4) | d;
  }
  return true;
}


}  // namespace

BootLoaderDevice::BootLoaderDevice(const DeviceSetup& setup, const DeviceProfile& profile, DeviceMemory memory,
                                   std::vector<std::uint8_t> options)
    : setup_(setup), profile_(profile), memory_(std::move(memory)), options_(std::move(options)), rng_(setup.Faults.Seed) {
  serial_ = setup.SerialNumber;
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
  line_ = BootLine();
  Action on;
  on.Kind = ActionKind::PowerOn;
  Schedule(0, on);
}

// ---- scheduling ----

void BootLoaderDevice::Schedule(std::uint64_t atUs, Action action) {
  actions_.emplace(std::make_pair(atUs, nextSeq_++), std::move(action));
}

std::optional<std::uint64_t> BootLoaderDevice::NextWakeUs() const {
  if (actions_.empty()) return std::nullopt;
  return actions_.begin()->first.first;
}

void BootLoaderDevice::OnWake(DeviceEnd& line, std::uint64_t atUs) { RunDue(line, atUs); }

void BootLoaderDevice::RunDue(DeviceEnd& line, std::uint64_t upToUs) {
  while (!actions_.empty() && actions_.begin()->first.first <= upToUs) {
    const auto node = actions_.extract(actions_.begin());
    const Action& action = node.mapped();
    // A restart or reset voids what the device had still planned, except a power cycle.
    const bool forced = action.Kind == ActionKind::Restart && action.Token != 0;
    if (action.Epoch != epoch_ && !forced) continue;
    Run(line, node.key().first, node.mapped());
  }
}

void BootLoaderDevice::Run(DeviceEnd& line, std::uint64_t atUs, const Action& action) {
  switch (action.Kind) {
    case ActionKind::Send: {
      if (phase_ == Phase::Gone) return;
      if (Silent(atUs)) {
        stats_.Silenced += static_cast<int>(action.Bytes.size());
        return;
      }
      std::string out;
      for (char c : action.Bytes) {
        if (Chance(setup_.Faults.DropRate)) {
          ++stats_.Dropped;
          continue;
        }
        if (Chance(setup_.Faults.CorruptRate)) {
          ++stats_.Corrupted;
          c = static_cast<char>(static_cast<std::uint8_t>(c) ^ (1u << Below(8)));
        }
        out.push_back(c);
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
      line_ = BootLine();
      line.SetDeviceLine(line_);
      PowerOn(atUs, action.Token != 0);
      return;
    case ActionKind::Restart: StartRestart(atUs, action.Bytes); return;
    case ActionKind::StartApplication:
      if (action.Token != bootWindowToken_ || phase_ == Phase::Off) return;
      phase_ = Phase::Application;
      Note(atUs, "application started");
      return;
    case ActionKind::Prompt:
      if (action.Token != promptToken_ || phase_ != Phase::Prompting) return;
      Emit("????????", atUs);
      {
        Action next;
        next.Kind = ActionKind::Prompt;
        next.Epoch = epoch_;
        next.Token = ++promptToken_;
        Schedule(atUs + std::uint64_t{setup_.PromptEveryMs} * kUsPerMs, next);
      }
      return;
    case ActionKind::ConfirmTimeout:
      if (action.Token != promptToken_ || phase_ != Phase::AwaitConfirm) return;
      Anomaly(atUs, "key_exchange_abandoned");
      EnterPrompting(atUs);
      return;
  }
}

void BootLoaderDevice::Emit(std::string bytes, std::uint64_t atUs) {
  if (bytes.empty()) return;
  atUs = std::max(atUs, lastSendUs_);
  lastSendUs_ = atUs;
  Action send;
  send.Kind = ActionKind::Send;
  send.Epoch = epoch_;
  send.Bytes = std::move(bytes);
  Schedule(atUs, std::move(send));
}

bool BootLoaderDevice::Silent(std::uint64_t atUs) const {
  const FaultPlan& f = setup_.Faults;
  if (f.SilentForMs == 0) return false;
  const std::uint64_t ms = atUs / kUsPerMs;
  return ms >= f.SilentFromMs && ms - f.SilentFromMs < f.SilentForMs;
}

// ---- replies ----

void BootLoaderDevice::MaybeNoise(std::uint64_t atUs) {
  if (!Chance(setup_.Faults.NoiseRate)) return;
  const std::uint32_t n = 1 + Below(std::max<std::uint32_t>(setup_.Faults.NoiseBurstMax, 1));
  std::string burst;
  for (std::uint32_t i = 0; i < n; ++i) burst.push_back(Ch(Below(256)));
  ++stats_.NoiseBursts;
  Emit(std::move(burst), atUs);
}

void BootLoaderDevice::Ack(std::uint64_t atUs) {
  atUs += std::uint64_t{setup_.Faults.SlowAckMs} * kUsPerMs;
  MaybeNoise(atUs);
  Emit(profile_.Framing == DeviceFraming::FfFrames ? FfFrame("+") : std::string("+"), atUs);
}

void BootLoaderDevice::Nack(const Command& cmd, std::uint64_t atUs, std::string_view anomaly) {
  if (!anomaly.empty()) Anomaly(atUs, anomaly, CommandName(cmd.Bytes));
  MaybeNoise(atUs);
  if (profile_.Framing == DeviceFraming::FfFrames) {
    std::string reply(1, cmd.Bytes.empty() ? '\0' : cmd.Bytes[0]);
    reply.push_back('-');
    Emit(FfFrame(reply), atUs);
  } else {
    Emit("-", atUs);
  }
}

void BootLoaderDevice::Answer(const Command& cmd, std::string_view data, std::uint64_t atUs) {
  MaybeNoise(atUs);
  if (profile_.Framing == DeviceFraming::FfFrames) {
    // The first byte of a longer FF-frame reply is its reply code: the command letter.
    std::string reply(1, cmd.Bytes.empty() ? '\0' : cmd.Bytes[0]);
    reply.append(data);
    Emit(FfFrame(reply), atUs);
  } else {
    Emit(std::string(data), atUs);
  }
}

// ---- phases ----

void BootLoaderDevice::PowerOn(std::uint64_t atUs, bool announce) {
  descrambler_.Off();
  stuffed_.Reset();
  ff_.Reset();
  recent_.clear();
  rawText_.clear();
  unlockStage_ = 0;
  unlocked_ = false;
  linkKey_.clear();
  optionUnlocks_ = 0;
  challenge_ = static_cast<std::uint32_t>(rng_());
  lastSendUs_ = atUs;
  Note(atUs, "power on");
  if (announce) {
    const std::string text = setup_.RestartAnnounce ? *setup_.RestartAnnounce : std::string(profile_.RestartAnnounce);
    Emit(text, atUs);
  }
  if (setup_.StartInApplication && stats_.Restarts == 0) {
    phase_ = Phase::Application;
    Note(atUs, "application started");
    return;
  }
  EnterBootLoader(atUs);
}

void BootLoaderDevice::EnterBootLoader(std::uint64_t atUs) {
  if (profile_.Framing == DeviceFraming::FfFrames) {
    // The polled boot loaders take commands at once: identification is their entry.
    phase_ = Phase::Command;
  } else {
    EnterPrompting(atUs);
  }
  if (setup_.BootWindowMs != 0) {
    Action start;
    start.Kind = ActionKind::StartApplication;
    start.Epoch = epoch_;
    start.Token = ++bootWindowToken_;
    Schedule(atUs + std::uint64_t{setup_.BootWindowMs} * kUsPerMs, start);
  }
}

void BootLoaderDevice::EnterPrompting(std::uint64_t atUs) {
  phase_ = Phase::Prompting;
  descrambler_.SetKey(settings::kSyncStartKey);
  Action prompt;
  prompt.Kind = ActionKind::Prompt;
  prompt.Epoch = epoch_;
  prompt.Token = ++promptToken_;
  Schedule(atUs, prompt);
}

void BootLoaderDevice::StartRestart(std::uint64_t atUs, std::string_view why) {
  ++epoch_;
  ++stats_.Restarts;
  phase_ = Phase::Off;
  descrambler_.Off();
  Note(atUs, "restart (" + std::string(why) + ")");
  Action on;
  on.Kind = ActionKind::PowerOn;
  on.Epoch = epoch_;
  on.Token = 1;
  Schedule(atUs + std::uint64_t{setup_.RestartSilentMs} * kUsPerMs, on);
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

// ---- input ----

void BootLoaderDevice::OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  ++stats_.BytesReceived;
  RunDue(line, atUs);
  if (phase_ == Phase::Gone || phase_ == Phase::Off) return;
  if (Chance(setup_.Faults.DropRate)) {
    ++stats_.Dropped;
    return;
  }
  if (Chance(setup_.Faults.CorruptRate)) {
    ++stats_.Corrupted;
    b = static_cast<std::uint8_t>(b ^ (1u << Below(8)));
  }
  if (profile_.Framing == DeviceFraming::FfFrames) {
    TakeFfByte(line, b, atUs);
  } else {
    TakeStuffedByte(line, b, atUs);
  }
}

void BootLoaderDevice::TakeStuffedByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  if (phase_ == Phase::Prompting) {
    // The boot loader holds its prompts while the line is busy.
    Action prompt;
    prompt.Kind = ActionKind::Prompt;
    prompt.Epoch = epoch_;
    prompt.Token = ++promptToken_;
    Schedule(atUs + std::uint64_t{setup_.PromptEveryMs} * kUsPerMs, prompt);
  }
  recent_.push_back(static_cast<char>(b));
  if (recent_.size() > 5) recent_.erase(0, 1);
  if (recent_ == std::string_view{"\x00\x00\x01\x00\xBA", 5}) {
    // The resynchronisation pattern: the next key frame comes plain.
    ++stats_.Resyncs;
    descrambler_.Off();
    stuffed_.Reset();
    recent_.clear();
    Note(atUs, "resync pattern");
    return;
  }
  const bool wasInFrame = stuffed_.InFrame();
  const FrameEvent event = stuffed_.Feed(b, descrambler_);
  if (event == FrameEvent::Frame) {
    TakeFrame(line, stuffed_.Payload(), atUs);
    return;
  }
  if (event != FrameEvent::None) {
    Anomaly(atUs, event == FrameEvent::BadCheck ? "bad_check" : "broken_frame");
    if (phase_ == Phase::Prompting) descrambler_.SetKey(settings::kSyncStartKey);
    if (phase_ == Phase::AwaitConfirm) EnterPrompting(atUs);
    return;
  }
  if (!wasInFrame && !stuffed_.InFrame() && b != 0) TakeRawText(b, atUs);
  if (stuffed_.InFrame()) rawText_.clear();
}

void BootLoaderDevice::TakeRawText(std::uint8_t b, std::uint64_t atUs) {
  rawText_.push_back(static_cast<char>(b));
  if (rawText_.size() > 40) rawText_.erase(0, rawText_.size() - 40);
  const auto endsWith = [this](std::string_view s) {
    return rawText_.size() >= s.size() && rawText_.compare(rawText_.size() - s.size(), s.size(), s) == 0;
  };
  const std::uint64_t replyAt = atUs + setup_.ReplyDelayUs;
  if (endsWith("Start ISP mode\r\n")) {
    rawText_.clear();
    ++stats_.Commands["Start ISP mode"];
    if (phase_ != Phase::Command) {
      Anomaly(atUs, "unexpected_text", "Start ISP mode");
      return;
    }
    Note(atUs, "ready handshake");
    MaybeNoise(replyAt);
    Emit(std::string(memory_.Layout().ReadyText), replyAt);
    return;
  }
  if (!profile_.SerialNumber) return;
  if (endsWith("#?\r")) {
    rawText_.clear();
    ++stats_.Commands["#?"];
    const std::uint32_t a = serial_ & 0xFFFFFFu;
    const std::string reply = "#+" + HexText(a, 6) + HexText(a ^ 0xFFFFFFu, 6) + HexText(challenge_, 8) + "\r";
    Note(atUs, "serial number query");
    MaybeNoise(replyAt);
    Emit(reply, replyAt);
    return;
  }
  // "#!", six digits of the number, six of its complement, eight of the answered challenge, CR.
  constexpr std::size_t kWriteLength = 23;
  if (rawText_.size() >= kWriteLength && endsWith("\r") &&
      rawText_.compare(rawText_.size() - kWriteLength, 2, "#!") == 0) {
    const std::string digits = rawText_.substr(rawText_.size() - kWriteLength + 2, 20);
    rawText_.clear();
    ++stats_.Commands["#!"];
    std::uint32_t a = 0;
    std::uint32_t c = 0;
    std::uint32_t answer = 0;
    const bool ok = HexValue(std::string_view(digits).substr(0, 6), a) &&
                    HexValue(std::string_view(digits).substr(6, 6), c) &&
                    HexValue(std::string_view(digits).substr(12, 8), answer);
    if (!ok || (a ^ 0xFFFFFFu) != c) {
      Anomaly(atUs, "bad_serial_write");
      return;
    }
    serial_ = a;
    Note(atUs, "serial number set to " + std::to_string(a));
    MaybeNoise(replyAt);
    Emit("#+\r", replyAt);
  }
}

void BootLoaderDevice::TakeFfByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  // The updater writes a frame in one go: a pause inside one means its rest was lost (a
  // length byte that lost its frame would otherwise swallow the frames after it).
  const std::uint64_t gapUs = std::max<std::uint64_t>(kFrameGapUs, 20 * ByteTimeUs(line_));
  if (ff_.Pending() && atUs - lastByteUs_ > gapUs) {
    ff_.Reset();
    Anomaly(atUs, "broken_frame");
  }
  lastByteUs_ = atUs;
  const FrameEvent event = ff_.Feed(b);
  if (event == FrameEvent::Frame) {
    TakeFrame(line, ff_.Payload(), atUs);
  } else if (event != FrameEvent::None) {
    Anomaly(atUs, "bad_check");
  }
}

void BootLoaderDevice::TakeFrame(DeviceEnd& line, const std::string& payload, std::uint64_t atUs) {
  ++stats_.Frames;
  const std::uint64_t replyAt = atUs + setup_.ReplyDelayUs;
  switch (phase_) {
    case Phase::Prompting:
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
    case Phase::AwaitConfirm:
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
      return;
    case Phase::Command: {
      ++bootWindowToken_;  // entered: the application no longer starts by itself
      Command cmd{payload, 0, atUs};
      if (profile_.Framing == DeviceFraming::Stuffed && payload.size() > 1 && At(payload, 0) == 0xE1) {
        // A command for the second processor, inside a frame of its own.
        std::string inner;
        if (!DecodeStuffedFrame(std::string_view(payload).substr(1), inner)) {
          Anomaly(atUs, "bad_check", "routed frame");
          return;
        }
        cmd.Bytes = inner;
        cmd.Area = 1;
      }
      Dispatch(line, cmd);
      return;
    }
    default:
      Anomaly(atUs, "ignored_frame", CommandName(payload));
      return;
  }
}

// ---- commands ----

bool BootLoaderDevice::NewerModule() const {
  const std::string& v = setup_.IspVersion;
  const std::string digits = v.size() >= 4 ? std::string{v[0], v[2], v[3]} : std::string("000");
  return digits >= "500";
}

void BootLoaderDevice::Dispatch(DeviceEnd& line, const Command& cmd) {
  const std::string& c = cmd.Bytes;
  const std::string name = CommandName(c);
  ++stats_.Commands[name];
  Note(cmd.AtUs, "command " + name + (cmd.Area == 1 ? " (second)" : "") + ", " + std::to_string(c.size()) + " bytes");
  if (c.empty()) {
    Nack(cmd, cmd.AtUs + setup_.ReplyDelayUs, "unexpected_command");
    return;
  }
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::uint8_t first = At(c, 0);
  if (OptionCommand(cmd)) return;
  switch (first) {
    case 'Y': Identify(cmd); return;
    case 'W':
      if (c.size() == 1) {
        Describe(cmd);
        return;
      }
      break;
    case 'L':
    case 'C': BlockCheckRequest(cmd); return;
    case 'I':
      if (memory_.Kind() == 0) break;
      Answer(cmd, memory_.TagAnswer(cmd.Area), replyAt);
      return;
    case 0xC4:
      if (c.size() == 5 && profile_.Framing == DeviceFraming::Stuffed) {
        descrambler_.SetKey(static_cast<std::uint32_t>(At(c, 1)) | (static_cast<std::uint32_t>(At(c, 2)) << 8) |
                            (static_cast<std::uint32_t>(At(c, 3)) << 16) | (static_cast<std::uint32_t>(At(c, 4)) << 24));
        Note(cmd.AtUs, "link key set");
        Ack(replyAt);
        return;
      }
      break;
    case ':': Speed(cmd); return;
    case 0x8A:
      if (c.size() == 3) {
        Note(cmd.AtUs, "time base " + std::to_string(65536 - (At(c, 1) | (At(c, 2) << 8))));
        Ack(replyAt);
        return;
      }
      break;
    case 0x5A:
      if (c.size() == 2 && At(c, 1) == 0x08) {
        Ack(replyAt);
        return;
      }
      break;
    case 'k':
    case 0x8B: Erase(cmd); return;
    case 0x95: BlankCheck(cmd); return;
    case '#':
    case 0x83: Write(line, cmd); return;
    case '(':
    case 'T':
    case 0xCC: Key(cmd); return;
    case 0xF4:
      if (c.size() == 1 && cmd.Area == 1) {
        // The second processor (or memory part) starts its new firmware; the main boot
        // loader goes on listening.
        Ack(replyAt);
        Note(cmd.AtUs, "second part restarted");
        return;
      }
      if (c.size() == 1) {
        Ack(replyAt);
        Action restart;
        restart.Kind = ActionKind::Restart;
        restart.Epoch = epoch_;
        restart.Bytes = "restart command";
        // Once the acknowledgement is out.
        Schedule(std::max(replyAt, lastSendUs_) + 2 * ByteTimeUs(line_), restart);
        return;
      }
      break;
    case 0xDD: Region(cmd); return;
    case '2':
      if (c.size() == 1) {
        Ack(replyAt);
        return;
      }
      break;
    default: break;
  }
  Nack(cmd, replyAt, "unexpected_command");
}

std::string BootLoaderDevice::IdentifyReply() const {
  const std::uint16_t type = setup_.IspModuleType != 0 ? setup_.IspModuleType : setup_.DeviceType;
  const char high = Ch(type >> 8);
  const char low = Ch(type);
  char form = setup_.IdentifyForm;
  if (form == 0) form = profile_.Framing == DeviceFraming::FfFrames ? 'V' : 'Y';
  std::string r;
  switch (form) {
    case '-': return std::string{"\x31\x30\x33\x94", 4};
    case 'V': {
      r = "V" + setup_.IspVersion + high + low;
      const char x = Ch(serial_ >> 8);
      const char y = Ch(serial_);
      r += {x, y, static_cast<char>(~static_cast<unsigned char>(x)), static_cast<char>(~static_cast<unsigned char>(y))};
      return r;
    }
    case 'W': r = "W" + setup_.IspVersion + low; break;
    case 'L': r = "L" + setup_.IspVersion + high + low + Ch(setup_.IdentifyExtra); break;
    case 'v': r = "v" + setup_.IspVersion; break;
    default: r = "Y" + setup_.IspVersion + high + low; break;
  }
  r.push_back(static_cast<char>(ByteSum(r)));
  return r;
}

void BootLoaderDevice::Identify(const Command& cmd) {
  Answer(cmd, IdentifyReply(), cmd.AtUs + setup_.ReplyDelayUs);
}

void BootLoaderDevice::Describe(const Command& cmd) {
  std::string block = memory_.Description(cmd.Area);
  if (block.size() != 64) block.assign(64, '\xFF');
  std::uint8_t check = 13;
  IncByte(check, ByteSum(block));
  block.push_back(static_cast<char>(check));
  Answer(cmd, block, cmd.AtUs + setup_.ReplyDelayUs);
}

void BootLoaderDevice::BlockCheckRequest(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::size_t addressBytes = memory_.AddressBytes();
  if (cmd.Bytes.size() != 1 + addressBytes) {
    Nack(cmd, replyAt, "malformed_request");
    return;
  }
  const std::uint32_t address = memory_.ReadAddress(std::string_view(cmd.Bytes).substr(1));
  const auto offset = memory_.CheckOffset(cmd.Area, address);
  if (!offset) {
    Nack(cmd, replyAt, "address_outside_memory");
    return;
  }
  Answer(cmd, memory_.CheckAnswer(cmd.Area, *offset, address), replyAt);
}

void BootLoaderDevice::Erase(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const bool newer = At(cmd.Bytes, 0) == 0x8B;
  if (newer != NewerModule()) {
    Nack(cmd, replyAt, "unexpected_command");
    return;
  }
  if (memory_.AreaSize(cmd.Area) == 0) {
    Nack(cmd, replyAt, "no_second_memory");
    return;
  }
  if (cmd.Area == 0 && memory_.Layout().Unlock != EraseUnlock::None && !unlocked_) {
    Nack(cmd, replyAt, "erase_while_locked");
    return;
  }
  memory_.Erase(cmd.Area);
  ++stats_.Erases;
  Note(cmd.AtUs, "erased memory " + std::to_string(cmd.Area));
  Ack(replyAt + std::uint64_t{setup_.EraseMs} * kUsPerMs);
}

void BootLoaderDevice::BlankCheck(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::size_t size = memory_.AreaSize(cmd.Area);
  if (size == 0) {
    Nack(cmd, replyAt, "no_second_memory");
    return;
  }
  const std::uint32_t units = std::max<std::uint32_t>(1, kBlankScale / std::max<std::uint32_t>(memory_.Layout().BlankStep, 1));
  const auto failure = memory_.FirstNonBlank(cmd.Area);
  const std::size_t start = memory_.EraseStart(cmd.Area);
  std::uint32_t dots = units;
  if (failure) {
    const std::size_t span = std::max<std::size_t>(size - start, 1);
    dots = static_cast<std::uint32_t>(std::uint64_t{units} * (*failure - start) / span);
  }
  const std::uint64_t stepUs = std::max<std::uint64_t>(1, std::uint64_t{setup_.BlankCheckMs} * kUsPerMs / units);
  std::uint64_t at = replyAt;
  for (std::uint32_t i = 0; i < dots; ++i) {
    at += stepUs;
    Answer(cmd, ".", at);
  }
  if (failure) {
    Note(cmd.AtUs, "blank check failed at " + std::to_string(*failure));
    Nack(cmd, at + stepUs, "");
  } else {
    Ack(at + stepUs);
  }
}

void BootLoaderDevice::Write(DeviceEnd& line, const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const bool newer = At(cmd.Bytes, 0) == 0x83;
  if (newer != NewerModule()) {
    Nack(cmd, replyAt, "unexpected_command");
    return;
  }
  const std::size_t addressBytes = memory_.AddressBytes();
  if (cmd.Bytes.size() != 1 + addressBytes + kBlock) {
    Nack(cmd, replyAt, "malformed_write");
    return;
  }
  const std::uint32_t address = memory_.ReadAddress(std::string_view(cmd.Bytes).substr(1));
  const auto offset = memory_.BlockOffset(cmd.Area, address);
  if (!offset) {
    Nack(cmd, replyAt, "write_outside_memory");
    return;
  }
  if (memory_.InBootArea(cmd.Area, *offset)) {
    Nack(cmd, replyAt, "write_into_boot_area");
    return;
  }
  const std::string_view data = std::string_view(cmd.Bytes).substr(1 + addressBytes);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  const int index = writeCount_++;
  if (setup_.OnBlockWrite) setup_.OnBlockWrite(index);
  if (index == setup_.Faults.ResetAtWrite || index == setup_.Faults.DisconnectAtWrite) {
    memory_.WritePartial(cmd.Area, *offset, bytes, kBlock / 2);
    Note(cmd.AtUs, "write " + std::to_string(index) + " cut short at offset " + std::to_string(*offset));
    if (index == setup_.Faults.DisconnectAtWrite) {
      phase_ = Phase::Gone;
      stats_.Disconnected = true;
      actions_.clear();
      Note(cmd.AtUs, "link disconnected");
      line.Disconnect();
      return;
    }
    StartRestart(cmd.AtUs, "reset in write " + std::to_string(index));
    return;
  }
  memory_.WriteBlock(cmd.Area, *offset, bytes);
  ++stats_.BlocksWritten;
  Ack(replyAt + setup_.WriteUs);
}

void BootLoaderDevice::Key(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::string& c = cmd.Bytes;
  const std::uint8_t first = At(c, 0);
  const std::string_view rest = std::string_view(c).substr(1);
  // The link key of the small boot loaders: eight bytes, then the same eight inverted.
  if (rest.size() == 8 && first != 0xCC) {
    if (first == '(') {
      linkKey_ = rest;
      Ack(replyAt);
      return;
    }
    bool inverse = linkKey_.size() == 8;
    for (std::size_t i = 0; inverse && i < 8; ++i) inverse = At(rest, i) == static_cast<std::uint8_t>(~At(linkKey_, i));
    if (!inverse) {
      Nack(cmd, replyAt, "link_key_mismatch");
      return;
    }
    Note(cmd.AtUs, "link key accepted");
    Ack(replyAt);
    return;
  }
  // The flash unlock keys: a first and a second key word, in the order and byte order of the
  // chip family.
  std::string want1;
  std::string want2;
  std::uint8_t prefix1 = '(';
  std::uint8_t prefix2 = 'T';
  switch (memory_.Layout().Unlock) {
    case EraseUnlock::KeyMsbFirst: want1 = Be32(kKey1); want2 = Be32(kKey2); break;
    case EraseUnlock::PrgKeyLsbFirst: want1 = Le32(kPrgKey1); want2 = Le32(kPrgKey2); break;
    case EraseUnlock::CcKey:
      want1 = Le32(kKey1);
      want2 = Le32(kKey2);
      prefix1 = prefix2 = 0xCC;
      break;
    case EraseUnlock::Short: want1 = "\x60"; want2 = "\xD0"; break;
    case EraseUnlock::None: break;
  }
  if (first == 0xCC && rest == Le32(kKey1) + Le32(kKey2)) {
    // Both key words in one command: the closing lock of some boot loaders.
    Ack(replyAt);
    return;
  }
  if (want1.empty()) {
    // This boot loader erases without keys; it takes them all the same.
    Ack(replyAt);
    return;
  }
  if (unlockStage_ == 0 && first == prefix1 && rest == want1) {
    unlockStage_ = 1;
    Ack(replyAt);
    return;
  }
  if (unlockStage_ == 1 && first == prefix2 && rest == want2) {
    unlockStage_ = 0;
    unlocked_ = true;
    Note(cmd.AtUs, "flash unlocked");
    Ack(replyAt);
    return;
  }
  unlockStage_ = 0;
  Nack(cmd, replyAt, "wrong_unlock_key");
}

void BootLoaderDevice::Speed(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  if (cmd.Bytes.size() != 3) {
    Nack(cmd, replyAt, "malformed_request");
    return;
  }
  const RateCode* code = nullptr;
  for (const RateCode& r : kRateCodes) {
    if (r.First == At(cmd.Bytes, 1) && r.Second == At(cmd.Bytes, 2)) code = &r;
  }
  if (code == nullptr) {
    Nack(cmd, replyAt, "unknown_rate");
    return;
  }
  Ack(replyAt);
  // The acknowledgement goes out at the old rate; then the UART changes.
  Action change;
  change.Kind = ActionKind::SetLine;
  change.Epoch = epoch_;
  change.Line = {code->Bps, 'N'};
  Schedule(std::max(replyAt, lastSendUs_) + 2 * ByteTimeUs(line_), change);
}

void BootLoaderDevice::Region(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::string& c = cmd.Bytes;
  if (c.size() == 1) {
    std::string reply = "REG";
    for (std::uint8_t b : region_) reply.push_back(static_cast<char>(b));
    reply.push_back('\xAA');
    Answer(cmd, reply, replyAt);
    return;
  }
  // 0xDD, the 12-byte register answer wanted, the 4-byte token.
  if (c.size() != 17 || c.compare(1, 3, "REG") != 0 || At(c, 12) != 0xAA) {
    Nack(cmd, replyAt, "malformed_request");
    return;
  }
  for (std::size_t i = 0; i < region_.size(); ++i) region_[i] = At(c, 4 + i);
  Note(cmd.AtUs, "region register written");
  Answer(cmd, Be32(static_cast<std::uint32_t>(rng_())), replyAt);
}

bool BootLoaderDevice::OptionCommand(const Command& cmd) {
  const std::string& c = cmd.Bytes;
  const std::uint8_t first = At(c, 0);
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const OptionFamily family = memory_.Layout().Options;
  switch (family) {
    case OptionFamily::ThreeBytes:
      if (c == "8V" || c == std::string_view{"\x36\xAE", 2}) {
        Ack(replyAt);
        return true;
      }
      if (c == "5") {
        Answer(cmd, std::string(options_.begin(), options_.end()), replyAt);
        return true;
      }
      return false;
    case OptionFamily::PairedBytes:
    case OptionFamily::SingleBytes: {
      const bool paired = family == OptionFamily::PairedBytes;
      if (first == 0x31 && c.size() == 7) {
        ++optionUnlocks_;
        Ack(replyAt);
        return true;
      }
      if (c == "5") {
        std::string reply(1, static_cast<char>(options_[0]));
        for (std::size_t i = 1; i < options_.size(); ++i) {
          reply.push_back(static_cast<char>(options_[i]));
          if (paired) reply.push_back(static_cast<char>(~options_[i]));
        }
        const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
        const std::uint16_t sum = StuffSum(body, 0x9B, 0x45);
        reply.push_back(Ch(sum >> 8));
        reply.push_back(Ch(sum));
        Answer(cmd, reply, replyAt);
        return true;
      }
      if ((first == '4' && c.size() == 2) || (first == '3' && c.size() == (paired ? 15u : 8u))) {
        if (optionUnlocks_ < 2) {
          Nack(cmd, replyAt, "option_write_while_locked");
          return true;
        }
        if (first == '4') {
          options_[0] = At(c, 1);
        } else {
          for (std::size_t i = 0; i < 7; ++i) {
            const std::uint8_t v = At(c, paired ? 1 + 2 * i : 1 + i);
            if (paired && At(c, 2 + 2 * i) != static_cast<std::uint8_t>(~v)) {
              Nack(cmd, replyAt, "bad_option_pair");
              return true;
            }
            options_[1 + i] = v;
          }
        }
        Note(cmd.AtUs, first == '4' ? "protection written" : "option bytes written");
        Ack(replyAt);
        return true;
      }
      return false;
    }
    case OptionFamily::ProtectionA: {
      const bool older = !(setup_.IspVersion >= "2.00");
      if (c.size() != 1) return false;
      const std::uint8_t third = memory_.ContainerLength() == 0xD6C4 ? 0xF8 : 0xFC;
      if (first == 0xA0 && !older) {
        Answer(cmd, std::string(options_.begin(), options_.end()), replyAt);
      } else if (first == 0xB1 && older) {
        Answer(cmd, std::string{static_cast<char>(options_[0]), static_cast<char>(options_[2])}, replyAt);
      } else if (first == (older ? 0xB2 : 0xA1)) {
        options_[0] = 0x01;
        Ack(replyAt);
      } else if (first == 0xA2) {
        options_[1] = 0xF8;
        Ack(replyAt);
      } else if (first == (older ? 0xB3 : 0xA3)) {
        options_[2] = third;
        Ack(replyAt);
      } else {
        return false;
      }
      return true;
    }
    case OptionFamily::ProtectionD:
      if (c.size() == 1 && first == 0xB0) {
        Answer(cmd, std::string(options_.begin(), options_.end()), replyAt);
        return true;
      }
      if (c.size() == 23 && first == 0xB1) {
        const std::string keys = Be32(kKey1) + Be32(kKey2) + Be32(kKey1) + Be32(kKey2);
        if (c.compare(1, 16, keys) != 0) {
          Nack(cmd, replyAt, "wrong_unlock_key");
          return true;
        }
        options_ = {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC};
        Note(cmd.AtUs, "option bytes written");
        // The new option bytes take effect with a reset.
        StartRestart(replyAt, "option bytes loaded");
        return true;
      }
      return false;
    case OptionFamily::ProtectionE:
      if (c.size() == 1 && first == 0xA4) {
        if (options_[0] != 0) {
          Ack(replyAt);
        } else {
          Answer(cmd, "-", replyAt);
        }
        return true;
      }
      if (c.size() == 9 && first == 0xA5) {
        if (c.compare(1, 8, Le32(kOptKey1) + Le32(kOptKey2)) != 0) {
          Nack(cmd, replyAt, "wrong_unlock_key");
          return true;
        }
        options_[0] = 1;
        Note(cmd.AtUs, "read-out protection set");
        Ack(replyAt);
        return true;
      }
      return false;
    case OptionFamily::None: return false;
  }
  return false;
}

// ---- observation ----

void BootLoaderDevice::Note(std::uint64_t atUs, std::string text) {
  if (log_.size() > kLogLimit) return;
  if (log_.size() == kLogLimit) text = "log full";
  log_.push_back({atUs, std::move(text)});
}

void BootLoaderDevice::Anomaly(std::uint64_t atUs, std::string_view kind, std::string_view detail) {
  ++stats_.Anomalies[std::string(kind)];
  Note(atUs, "anomaly " + std::string(kind) + (detail.empty() ? "" : " " + Printable(detail)));
}

bool BootLoaderDevice::Chance(double p) {
  if (!(p > 0)) return false;
  const double draw = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
  return draw < p;
}

std::uint32_t BootLoaderDevice::Below(std::uint32_t n) {
  return n == 0 ? 0 : static_cast<std::uint32_t>(rng_() % n);
}

std::string BootLoaderDevice::SummaryJson() const {
  const auto counts = [](const std::map<std::string, int>& m) {
    std::string out = "{";
    for (const auto& [name, count] : m) {
      if (out.size() > 1) out += ", ";
      out += JsonText(name) + ": " + std::to_string(count);
    }
    return out + "}";
  };
  const char* phase = "off";
  switch (phase_) {
    case Phase::Off: phase = "off"; break;
    case Phase::Prompting: phase = "prompting"; break;
    case Phase::AwaitConfirm: phase = "key_exchange"; break;
    case Phase::Command: phase = "command"; break;
    case Phase::Application: phase = "application"; break;
    case Phase::Gone: phase = "disconnected"; break;
  }
  std::string json = "{\n";
  json += "  \"device_type\": " + std::to_string(setup_.DeviceType) + ",\n";
  json += "  \"phase\": \"" + std::string(phase) + "\",\n";
  json += "  \"line_bps\": " + std::to_string(line_.Bps) + ",\n";
  json += "  \"frames\": " + std::to_string(stats_.Frames) + ",\n";
  json += "  \"commands\": " + counts(stats_.Commands) + ",\n";
  json += "  \"anomalies\": " + counts(stats_.Anomalies) + ",\n";
  json += "  \"blocks_written\": " + std::to_string(stats_.BlocksWritten) + ",\n";
  json += "  \"erases\": " + std::to_string(stats_.Erases) + ",\n";
  json += "  \"restarts\": " + std::to_string(stats_.Restarts) + ",\n";
  json += "  \"resyncs\": " + std::to_string(stats_.Resyncs) + ",\n";
  json += "  \"faults\": {\"dropped\": " + std::to_string(stats_.Dropped) + ", \"corrupted\": " +
          std::to_string(stats_.Corrupted) + ", \"noise_bursts\": " + std::to_string(stats_.NoiseBursts) +
          ", \"silenced\": " + std::to_string(stats_.Silenced) +
          ", \"disconnected\": " + (stats_.Disconnected ? "true" : "false") + "},\n";
  json += "  \"bytes_received\": " + std::to_string(stats_.BytesReceived) + ",\n";
  json += "  \"bytes_sent\": " + std::to_string(stats_.BytesSent) + ",\n";
  json += "  \"serial_number\": " + std::to_string(serial_) + ",\n";
  json += "  \"memory\": {\"bytes\": " + std::to_string(memory_.Bytes().size()) + ", \"main_bytes\": " +
          std::to_string(memory_.AreaSize(0)) + ", \"crc32\": \"" + HexText(MemoryDigest(memory_.Bytes()), 8) +
          "\"}\n";
  return json + "}\n";
}

}  // namespace quillon::sim
