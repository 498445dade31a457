#include "sim/bus_line.h"

#include <algorithm>

#include "core/checks.h"
#include "core/helpers.h"
#include "protocol/frame_codec.h"
#include "sim/device_link.h"

namespace quillon::sim {
namespace {

std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The longest frame the updater sends (a 255-byte message in the longest framing) and then
// some; a receiver holding more has lost its way and starts over.
constexpr std::size_t kMaxBuffer = 300;
// Ticks of the character's sample points behind its falling edge: the middle of data bit 0
// and of the stop bit.
constexpr std::uint64_t kFirstSample = kTicksPerBit + kTicksPerBit / 2;
constexpr std::uint64_t kStopSample = kFirstSample + 8 * kTicksPerBit;
// Reply start offsets: drawn below nine bit times; two starts more than half a bit apart.
// The second start then lies within (half a bit, nine and a half bits] of the first, where
// its start bit always covers one of the first character's sample points.
constexpr std::uint64_t kSpreadTicks = 9 * kTicksPerBit;
constexpr std::uint64_t kMinApartTicks = kTicksPerBit / 2 + 1;
constexpr std::uint8_t kReaderStart = 0x53;
constexpr std::uint8_t kIdentificationRequest = 0x61;
constexpr std::uint8_t kMakerCommand = 0x80;
constexpr std::uint8_t kKeypadRequestMark = 0x81;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += HexByte(static_cast<std::uint8_t>(c));
  return out;
}

}  // namespace

std::vector<HeardByte> HeardOnLine(std::span<const Transmission> transmissions) {
  std::uint64_t end = 0;
  for (const Transmission& t : transmissions)
    end = std::max(end, t.StartTick + t.Bytes.size() * kBitsPerChar * kTicksPerBit);
  // The line level per tick: high (idle) unless some transmitter drives it low.
  std::vector<bool> high(end + kStopSample + 1, true);
  for (const Transmission& t : transmissions) {
    for (std::size_t i = 0; i < t.Bytes.size(); ++i) {
      const std::uint64_t charStart = t.StartTick + i * kBitsPerChar * kTicksPerBit;
      const std::uint8_t b = At(t.Bytes, i);
      for (std::uint64_t bit = 0; bit < kBitsPerChar; ++bit) {
        // Start bit low, data bits least significant first, stop bit high.
        const bool level = bit == 0 ? false : bit == kBitsPerChar - 1 ? true : ((b >> (bit - 1)) & 1u) != 0;
        if (level) continue;
        const std::uint64_t from = charStart + bit * kTicksPerBit;
        std::fill(high.begin() + static_cast<std::ptrdiff_t>(from),
                  high.begin() + static_cast<std::ptrdiff_t>(from + kTicksPerBit), false);
      }
    }
  }
  std::vector<HeardByte> heard;
  bool waitForIdle = false;
  std::uint64_t t = 0;
  while (t < end) {
    if (waitForIdle) {
      waitForIdle = !high[t];
      ++t;
      continue;
    }
    if (high[t]) {
      ++t;
      continue;
    }
    std::uint8_t b = 0;
    for (std::uint64_t bit = 0; bit < 8; ++bit)
      if (high[t + kFirstSample + bit * kTicksPerBit]) b = static_cast<std::uint8_t>(b | (1u << bit));
    if (!high[t + kStopSample]) {
      // Framing error: the driver delivers 00, and the receiver waits for the line to rise.
      heard.push_back({t, 0});
      waitForIdle = true;
      t += kStopSample + 1;
      continue;
    }
    heard.push_back({t, b});
    t += kStopSample;
  }
  return heard;
}

std::optional<BusRequest> BusFrameReader::Feed(std::uint8_t b, std::uint64_t atUs) {
  if (!buffer_.empty() && atUs > lastUs_ + kFrameGapUs) buffer_.clear();
  lastUs_ = atUs;
  buffer_.push_back(static_cast<char>(b));
  if (buffer_.size() > kMaxBuffer) buffer_.erase(0, buffer_.size() - kMaxBuffer);
  return TryFrame();
}

// Looks for a complete frame at the front of the buffer; a complete frame that fails its
// checks loses its first byte and the search goes on behind it.
std::optional<BusRequest> BusFrameReader::TryFrame() {
  for (;;) {
    std::string& f = buffer_;
    if (kind_ == BusKind::Reader) {
      // 53, address without the reply bit, 16-bit length (from 53 to the CRC), control,
      // the command and its data, CRC-16 low byte first. The mark FF in front is skipped.
      while (!f.empty() && (At(f, 0) != kReaderStart || (f.size() >= 2 && (At(f, 1) & 0x80u) != 0))) f.erase(0, 1);
      if (f.size() < 5) return std::nullopt;
      const std::size_t length = At(f, 2) + 256u * At(f, 3);
      if (length < 8 || length > kMaxBuffer) {
        ++badFrames_;
        f.erase(0, 1);
        continue;
      }
      if (f.size() < length) return std::nullopt;
      std::uint16_t crc = kCrc16Start;
      for (std::size_t i = 0; i + 2 < length; ++i) Crc16Step(crc, At(f, i));
      if (At(f, length - 2) != (crc & 0xFFu) || At(f, length - 1) != (crc >> 8)) {
        ++badFrames_;
        f.erase(0, 1);
        continue;
      }
      BusRequest request;
      request.Address = At(f, 1);
      const std::string_view command = std::string_view{f}.substr(5, length - 7);
      const auto vendor = MakerVendorCode();
      const bool maker = command.size() >= 5 && At(command, 0) == kMakerCommand && At(command, 1) == vendor[0] &&
                         At(command, 2) == vendor[1] && At(command, 3) == vendor[2];
      if (maker) {
        request.Mark = At(command, 4);
        request.Message = std::string{command.substr(5)};
      } else if (At(command, 0) == kIdentificationRequest) {
        request.Identification = true;
      } else {
        // Another command of the packet protocol: none of the modules' business.
        f.erase(0, length);
        return std::nullopt;
      }
      f.erase(0, length);
      return request;
    }
    // The FF FF frames: exactly two FF in front.
    while (!f.empty() && (At(f, 0) != 0xFF || (f.size() >= 2 && At(f, 1) != 0xFF) || (f.size() >= 3 && At(f, 2) == 0xFF)))
      f.erase(0, 1);
    if (kind_ == BusKind::Keypad) {
      // FF FF A L 81 m.. S: L counts 81 and the message plus one; S sums every byte before it.
      if (f.size() < 4) return std::nullopt;
      const std::size_t total = At(f, 3) + 4u;
      if (f.size() < total) return std::nullopt;
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i + 1 < total; ++i) IncByte(sum, At(f, i));
      if (total < 6 || At(f, 4) != kKeypadRequestMark || sum != At(f, total - 1)) {
        ++badFrames_;
        f.erase(0, 1);
        continue;
      }
      BusRequest request;
      request.Address = At(f, 2);
      request.Message = f.substr(5, total - 6);
      f.erase(0, total);
      return request;
    }
    // Expander bus: FF FF AH AL L FF m.. CH CL: L counts the FF and the message.
    if (f.size() < 5) return std::nullopt;
    const std::size_t total = At(f, 4) + 7u;
    if (f.size() < total) return std::nullopt;
    std::uint16_t check = kAddRotStart;
    for (std::size_t i = 2; i + 2 < total; ++i) AddRotStep16(check, At(f, i));
    if (At(f, 4) < 1 || At(f, 5) != 0xFF || At(f, total - 2) != (check >> 8) || At(f, total - 1) != (check & 0xFFu)) {
      ++badFrames_;
      f.erase(0, 1);
      continue;
    }
    BusRequest request;
    request.Address = static_cast<std::uint16_t>((At(f, 2) << 8) | At(f, 3));
    request.Message = f.substr(6, total - 8);
    f.erase(0, total);
    return request;
  }
}

std::unique_ptr<BusLine> BusLine::Make(const BusLineSetup& setup, std::string& error) {
  std::vector<BusModule> modules;
  for (const BusModuleSetup& m : setup.Modules) {
    if (m.Address > HighestAddress(setup.Kind)) {
      error = "module address " + std::to_string(m.Address) + " is beyond the " + BusKindName(setup.Kind) +
              " bus's highest address " + std::to_string(HighestAddress(setup.Kind));
      return nullptr;
    }
    if (m.Version.size() != 4 || m.Version[1] != '.' || !IsDigit(m.Version[0]) || !IsDigit(m.Version[2]) ||
        !IsDigit(m.Version[3])) {
      error = "module version '" + m.Version + "' is not of the form d.dd";
      return nullptr;
    }
    if (!m.Image.empty() && !ImageBlocks(m.Image, m.Kind)) {
      error = "the image of the module at " + std::to_string(m.Address) + " is no kind-" + std::to_string(m.Kind) +
              " image (kind 1: at least 196 bytes; kind 2: a header naming blocks inside the payload)";
      return nullptr;
    }
    modules.emplace_back(setup.Kind, m);
  }
  return std::unique_ptr<BusLine>(new BusLine(setup, std::move(modules)));
}

BusLine::BusLine(const BusLineSetup& setup, std::vector<BusModule> modules)
    : kind_(setup.Kind),
      replyDelayUs_(setup.ReplyDelayUs),
      modules_(std::move(modules)),
      quietSince_(modules_.size(), 0),
      reader_(setup.Kind),
      random_(setup.Seed) {}

std::uint64_t BusLine::TicksToUs(std::uint64_t ticks) const {
  const std::uint64_t ticksPerSecond = static_cast<std::uint64_t>(kBusLine.Bps) * kTicksPerBit;
  return (ticks * 1000000u + ticksPerSecond / 2) / ticksPerSecond;
}

std::optional<std::uint64_t> BusLine::NextWakeUs() const {
  if (!lineSet_) return 0;
  std::optional<std::uint64_t> next;
  for (const BusModule& m : modules_)
    if (const auto wake = m.BootLoaderWakeUs(); wake && (!next || *wake < *next)) next = wake;
  return next;
}

void BusLine::OnWake(DeviceEnd& line, std::uint64_t atUs) {
  if (!lineSet_) {
    line.SetDeviceLine(kBusLine);
    lineSet_ = true;
  }
  // The expanders' boot loaders send what is due.
  for (BusModule& m : modules_) m.WakeBootLoader(line, atUs);
}

namespace {

// The group and range identification requests, which every module of the group or range
// answers at once, without waiting for a free line: only their presence counts.
bool PresenceRequest(const BusRequest& request) {
  if (request.Message.empty()) return false;
  const auto code = static_cast<std::uint8_t>(request.Message.front());
  return code == 0xFD || code == 0xFE || code == 0xFC;
}

}  // namespace

void BusLine::OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  if (!lineSet_) OnWake(line, atUs);
  const std::optional<BusRequest> request = reader_.Feed(b, atUs);
  if (!request) return;
  ++frames_;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uniform_int_distribution<std::uint64_t> offset(0, kSpreadTicks - 1);
  std::vector<Transmission> replies;
  std::vector<std::size_t> senders;
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    if (modules_[i].ForBootLoader(*request)) {
      // The boot loader of an expander answers a single-device command on its own time.
      modules_[i].TakeInBootLoader(line, *request, atUs);
      continue;
    }
    std::string reply = modules_[i].Take(*request, atUs, chance(random_));
    if (reply.empty()) continue;
    replies.push_back({offset(random_), std::move(reply)});
    senders.push_back(i);
  }
  if (replies.empty()) return;
  const std::uint64_t base = atUs + replyDelayUs_;
  if (!PresenceRequest(*request)) {
    // An answer to a request addressed to one module waits for a free line. When modules
    // share an address, the one that kept quiet last time answers at once, and the others
    // hear it and keep quiet: the host hears one whole answer after the other in turn.
    std::size_t first = 0;
    for (std::size_t k = 1; k < senders.size(); ++k)
      if (quietSince_[senders[k]] < quietSince_[senders[first]]) first = k;
    for (std::size_t k = 0; k < senders.size(); ++k) quietSince_[senders[k]] = k == first ? frames_ : quietSince_[senders[k]];
    if (senders.size() > 1) ++contended_;
    line.DeviceSend(replies[first].Bytes, base + TicksToUs(replies[first].StartTick));
    return;
  }
  if (replies.size() == 1) {
    line.DeviceSend(replies.front().Bytes, base + TicksToUs(replies.front().StartTick));
    return;
  }
  std::sort(replies.begin(), replies.end(), [](const Transmission& x, const Transmission& y) { return x.StartTick < y.StartTick; });
  ++collisions_;
  for (std::size_t i = 1; i < replies.size(); ++i)
    replies[i].StartTick = std::max(replies[i].StartTick, replies[i - 1].StartTick + kMinApartTicks);
  for (const HeardByte& heard : HeardOnLine(replies))
    line.DeviceSend(std::string(1, static_cast<char>(heard.Byte)), base + TicksToUs(heard.Tick));
}

std::string BusLine::SummaryJson() const {
  std::string out = "{\n  \"bus\": \"" + std::string{BusKindName(kind_)} + "\",\n  \"frames\": " + std::to_string(frames_) +
                    ",\n  \"bad_frames\": " + std::to_string(BadFrames()) + ",\n  \"collisions\": " +
                    std::to_string(collisions_) + ",\n  \"contended\": " + std::to_string(contended_) + ",\n  \"modules\": [";
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    const BusModule& m = modules_[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"address\": " + std::to_string(m.Address()) + ", \"type\": " + std::to_string(m.Type()) +
           ", \"mode\": \"" + (m.InIsp() ? "isp" : "application") + "\", \"erased\": " +
           (m.Erased() ? "true" : "false") + ", \"erases\": " + std::to_string(m.Erases()) +
           ", \"blocks\": " + std::to_string(m.Blocks()) + ", \"blocks_written\": " + std::to_string(m.BlocksWritten()) +
           ", \"blocks_missed\": " + std::to_string(m.BlocksMissed()) + ", \"holds_new_image\": " +
           (m.Erased() && m.Complete() ? "true" : "false") + ", \"tag\": \"" + Hex(m.Tag()) + "\", \"start_tag\": \"" +
           Hex(m.StartTag()) + "\", \"restarts\": " + std::to_string(m.Restarts()) + ", \"requests\": {";
    bool first = true;
    for (const auto& [name, count] : m.Taken()) {
      out += (first ? "" : ", ") + JsonText(name) + ": " + std::to_string(count);
      first = false;
    }
    out += "}}";
  }
  out += modules_.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace quillon::sim
