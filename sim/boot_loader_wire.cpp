// The wire side of the boot loader: the receivers that turn the bytes heard into frames and
// raw text (stuffed frames, FF frames, text outside frames), and the replies in the framing
// of the device.
#include "sim/boot_loader.h"

#include <algorithm>
#include <string>

#include "core/helpers.h"
#include "core/settings.h"
#include "sim/boot_loader_common.h"

namespace quillon::sim {
namespace {

// The shortest pause between two bytes that ends an unfinished FF frame.
constexpr std::uint64_t kFrameGapUs = 5000;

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

void BootLoaderDevice::Ack(std::uint64_t atUs) {
  atUs += std::uint64_t{setup_.Faults.SlowAckMs} * kUsPerMs;
  MaybeNoise(atUs);
  if (setup_.BusAddress) {
    // On the bus an answer is never a single byte: the command's code goes in front.
    Emit(FfFrame(std::string{commandCode_, '+'}, *setup_.BusAddress), atUs);
    return;
  }
  Emit(profile_.Framing == DeviceFraming::FfFrames ? FfFrame("+") : std::string("+"), atUs);
}

void BootLoaderDevice::Nack(const Command& cmd, std::uint64_t atUs, std::string_view anomaly) {
  if (!anomaly.empty()) Anomaly(atUs, anomaly, CommandName(cmd.Bytes));
  MaybeNoise(atUs);
  if (profile_.Framing == DeviceFraming::FfFrames) {
    std::string reply(1, cmd.Bytes.empty() ? '\0' : cmd.Bytes[0]);
    reply.push_back('-');
    Emit(FfFrame(reply, setup_.BusAddress.value_or(0)), atUs);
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
    Emit(FfFrame(reply, setup_.BusAddress.value_or(0)), atUs);
  } else {
    Emit(std::string(data), atUs);
  }
}

void BootLoaderDevice::TakeBusCommand(DeviceEnd& line, const std::string& message, std::uint64_t atUs) {
  stats_.BytesReceived += message.size();
  RunDue(line, atUs);
  if (phase_ == Phase::Gone || phase_ == Phase::Off) {
    Anomaly(atUs, "ignored_frame", CommandName(message));
    return;
  }
  TakeFrame(line, message, atUs);
}

void BootLoaderDevice::OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  ++stats_.BytesReceived;
  RunDue(line, atUs);
  if (phase_ == Phase::Gone || phase_ == Phase::Off) return;
  const auto passed = PassByte(b);
  if (!passed) return;
  if (ResetTextHeard(*passed, atUs)) return;
  if (profile_.Framing == DeviceFraming::HexText) {
    TakeHexTextByte(line, *passed, atUs);
    return;
  }
  if (vg_) {
    TakeVgByte(line, *passed, atUs);
    return;
  }
  TakeLineByte(line, *passed, atUs);
}

void BootLoaderDevice::TakeVgByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  // The updater writes a frame in one go: a pause inside one means its rest was lost.
  const std::uint64_t gapUs = std::max<std::uint64_t>(kFrameGapUs, 20 * ByteTimeUs(line_));
  if (vg_->Pending() && atUs - lastByteUs_ > gapUs) {
    vg_->Reset();
    Anomaly(atUs, "broken_frame", "VG");
  }
  lastByteUs_ = atUs;
  std::string outside;
  const FrameEvent event = vg_->Feed(b, outside);
  // Bytes outside the frames: the unframed wake request reaches the application; the boot
  // loader takes nothing unframed.
  if (phase_ == Phase::Application && appEntry_) {
    for (const char c : outside) appEntry_->OnUnframedByte(*this, static_cast<std::uint8_t>(c), atUs);
  }
  switch (event) {
    case FrameEvent::None: return;
    case FrameEvent::Frame: {
      const std::string payload = vg_->Payload();
      for (const char c : payload) {
        if (phase_ == Phase::Gone || phase_ == Phase::Off) return;
        TakeLineByte(line, static_cast<std::uint8_t>(c), atUs);
      }
      return;
    }
    case FrameEvent::BadCheck: Anomaly(atUs, "bad_check", "VG"); return;
    case FrameEvent::Broken: Anomaly(atUs, "broken_frame", "VG"); return;
  }
}

// A byte as the device's UART delivers it (hex text and "VG" frames already unwrapped): to the
// application while it runs, else to the boot loader's frame reader.
void BootLoaderDevice::TakeLineByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  if (phase_ == Phase::Application && appEntry_) {
    appEntry_->OnByte(*this, b, atUs);
    return;
  }
  if (profile_.Framing == DeviceFraming::FfFrames) {
    TakeFfByte(line, b, atUs);
  } else if (profile_.Framing == DeviceFraming::Unframed) {
    TakeUnframedByte(b, atUs);
  } else {
    TakeStuffedByte(line, b, atUs);
  }
}

void BootLoaderDevice::TakeUnframedByte(std::uint8_t b, std::uint64_t atUs) {
  // The updater writes a command in one go: the pause after its last byte ends it.
  unframed_.push_back(static_cast<char>(b));
  Action end;
  end.Kind = ActionKind::CommandEnd;
  end.Epoch = epoch_;
  end.Token = ++unframedToken_;
  Schedule(atUs + std::max<std::uint64_t>(kFrameGapUs, 20 * ByteTimeUs(line_)), end);
}

void BootLoaderDevice::TakeStuffedByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  if (phase_ == Phase::Prompting || phase_ == Phase::Pattern) {
    // The boot loader holds its prompts while the line is busy.
    SchedulePrompt(atUs + std::uint64_t{setup_.PromptEveryMs} * kUsPerMs);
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
    StopAnnouncing();
    Note(atUs, "ready handshake");
    MaybeNoise(replyAt);
    Emit(std::string(profile_.ReadyText.empty() ? memory_.Layout().ReadyText : profile_.ReadyText), replyAt);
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
  switch (phase_) {
    case Phase::Prompting:
    case Phase::AwaitConfirm:
    case Phase::Pattern: TakeEntryFrame(payload, atUs); return;
    case Phase::Command: {
      ++bootWindowToken_;  // entered: the application no longer starts by itself
      StopAnnouncing();
      Command cmd{payload, 0, atUs};
      if (profile_.Framing != DeviceFraming::FfFrames && payload.size() > 1 && At(payload, 0) == 0xE1) {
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

}  // namespace quillon::sim
