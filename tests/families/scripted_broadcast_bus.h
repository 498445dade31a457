// A module bus at the far end of a simulated wire, for the broadcast update tests: it decodes
// the program's frames of the bus family (FF FF frames with a 16-bit address for expanders,
// FF FF frames with an address byte for keypads, S packets for the reader bus), and plays the
// modules on it in their boot loaders. A module is taken into an update by the prepare
// request; from then on it stores the broadcast blocks it hears, answers a block request with
// the next run of blocks it lacks, and after the broadcast restart answers the tag request
// with the tag of the firmware it then holds. The single adapter of the reader bus needs no
// prepare request and acknowledges its erase and each block with "+".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.h"
#include "core/context.h"
#include "core/status_board.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "protocol/frame_codec.h"
#include "support/test_support.h"

namespace quillon::broadcast_test {

enum class BusFamily { A, B, C };

inline std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// One frame of the program as the bus heard it.
struct HostFrame {
  std::uint64_t AtUs = 0;  // arrival of its first byte
  std::uint16_t Address = 0;
  // Meant for every module in an update: address 0x400 (expanders), address byte 0 (keypads),
  // mark FF behind the vendor code (reader bus).
  bool Broadcast = false;
  std::string Message;
  std::uint8_t Code() const { return Message.empty() ? 0 : At(Message, 0); }
};

// What a module holds once it has taken a type's whole firmware.
struct ModuleFirmware {
  std::string Bytes;        // the image's bytes from offset 0
  std::uint32_t Blocks = 0;  // blocks of 128 bytes a module asks for
  std::string Tag;          // reported after the restart; empty: no tag can match
};

struct Module {
  std::uint16_t Address = 0;
  std::uint16_t Type = 0;
  std::string Tag = "OLD!";
  // The single adapter of the reader bus: no prepare, "+" for its erase and each block, and
  // after its restart it identifies itself again.
  bool Adapter = false;

  // ---- behaviour ----
  std::string PrepareAnswer = "+";  // "" = no answer
  std::set<std::uint32_t> MissOnce;  // blocks it does not hear the first time they go out
  bool NeverAnswersBlockRequest = false;
  bool NeverCompletes = false;  // keeps asking for block 0
  bool KeepsOldTag = false;     // its tag after the restart stays the old one
  bool NeverAnswersTag = false;
  // Block requests answered with these runs (block, count) before its own needs.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> ExtraRuns;
  std::uint32_t MaxRun = 255;

  // ---- state ----
  bool Prepared = false;
  bool Restarting = false;
  std::uint64_t BackAtUs = 0;  // when a restart ends
  std::map<std::uint32_t, std::string> Held;
  std::set<std::uint32_t> Missed;
  int BlockRequests = 0;
  int TagRequests = 0;
};

class ScriptedBus final : public WirePeer {
 public:
  explicit ScriptedBus(BusFamily family) : family_(family) {}

  std::map<std::uint16_t, ModuleFirmware> Firmware;  // by module type
  std::deque<Module> Modules;  // references stay valid as modules are added
  std::uint64_t AnswerDelayUs = 1000;
  std::uint64_t RestartUs = 2'000'000;
  std::uint64_t AdapterEraseUs = 1'500'000;
  std::uint64_t AdapterWriteUs = 5000;

  std::vector<HostFrame> Frames;
  // Called for each frame once it is decoded (tests use it to act at a given moment).
  std::function<void(const HostFrame&)> OnFrame;

  Module* Find(std::uint16_t address) {
    for (Module& m : Modules)
      if (m.Address == address) return &m;
    return nullptr;
  }

  // Frames of one request code, optionally only those addressed to one module.
  std::vector<HostFrame> Sent(std::uint8_t code, std::optional<std::uint16_t> to = std::nullopt) const {
    std::vector<HostFrame> out;
    for (const HostFrame& f : Frames)
      if (f.Code() == code && (!to || (!f.Broadcast && f.Address == *to))) out.push_back(f);
    return out;
  }
  // Block numbers of the write requests, in the order they went out.
  std::vector<std::uint32_t> WrittenBlocks() const {
    std::vector<std::uint32_t> blocks;
    for (const HostFrame& f : Sent(0x83))
      if (f.Message.size() == 132)
        blocks.push_back(static_cast<std::uint32_t>(At(f.Message, 1) << 16 | At(f.Message, 2) << 8 | At(f.Message, 3)) / 128u);
    return blocks;
  }
  // Index in Frames of the first frame with code (to one module when given); -1 when none.
  long FirstIndex(std::uint8_t code, std::optional<std::uint16_t> to = std::nullopt) const {
    for (std::size_t i = 0; i < Frames.size(); ++i)
      if (Frames[i].Code() == code && (!to || (!Frames[i].Broadcast && Frames[i].Address == *to)))
        return static_cast<long>(i);
    return -1;
  }
  long LastIndex(std::uint8_t code, std::optional<std::uint16_t> to = std::nullopt) const {
    for (std::size_t i = Frames.size(); i-- > 0;)
      if (Frames[i].Code() == code && (!to || (!Frames[i].Broadcast && Frames[i].Address == *to)))
        return static_cast<long>(i);
    return -1;
  }

  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override {
    pending_.push_back(static_cast<char>(b));
    times_.push_back(atUs);
    while (TakeFrame(line, atUs)) {
    }
  }

 private:
  void Drop(std::size_t n) {
    pending_.erase(0, n);
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // Decodes one frame from the front of what was heard; false when more bytes are needed.
  bool TakeFrame(DeviceEnd& line, std::uint64_t atUs) {
    const std::string& p = pending_;
    const char second = family_ == BusFamily::C ? '\x53' : '\xFF';
    while (p.size() >= 2 && !(p[0] == '\xFF' && p[1] == second)) Drop(1);
    if (family_ != BusFamily::C)
      while (p.size() >= 3 && p[2] == '\xFF') Drop(1);
    if (p.size() < 5) return false;
    HostFrame frame;
    frame.AtUs = times_.front();
    std::size_t total = 0;
    bool valid = false;
    if (family_ == BusFamily::A) {
      total = std::size_t{At(p, 4)} + 7;
      if (p.size() < total) return false;
      std::uint16_t check = kAddRotStart;
      for (std::size_t i = 2; i + 2 < total; ++i) AddRotStep16(check, At(p, i));
      valid = At(p, 5) == 0xFF && At(p, total - 2) == (check >> 8) && At(p, total - 1) == (check & 0xFF);
      frame.Address = static_cast<std::uint16_t>(At(p, 2) << 8 | At(p, 3));
      frame.Broadcast = frame.Address == kNoBusAddress;
      frame.Message = p.substr(6, total - 8);
    } else if (family_ == BusFamily::B) {
      total = std::size_t{At(p, 3)} + 4;
      if (p.size() < total) return false;
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i + 1 < total; ++i) sum = static_cast<std::uint8_t>(sum + At(p, i));
      valid = At(p, 4) == 0x81 && sum == At(p, total - 1);
      frame.Address = At(p, 2);
      frame.Broadcast = frame.Address == 0;
      frame.Message = p.substr(5, total - 6);
    } else {
      total = std::size_t{At(p, 3)} + 256u * At(p, 4) + 1;
      if (total < 13) {
        Drop(1);
        return true;
      }
      if (p.size() < total) return false;
      std::uint16_t crc = kCrc16Start;
      for (std::size_t i = 1; i + 2 < total; ++i) Crc16Step(crc, At(p, i));
      const auto vendor = MakerVendorCode();
      valid = At(p, total - 2) == (crc & 0xFF) && At(p, total - 1) == (crc >> 8) && At(p, 5) == 0x04 &&
              At(p, 6) == 0x80 && At(p, 7) == vendor[0] && At(p, 8) == vendor[1] && At(p, 9) == vendor[2];
      frame.Address = At(p, 2) & 0x7F;
      frame.Broadcast = At(p, 10) == 0xFF;
      frame.Message = p.substr(11, total - 13);
    }
    if (!valid) {
      Drop(1);
      return true;
    }
    Drop(total);
    Frames.push_back(frame);
    if (OnFrame) OnFrame(frame);
    Serve(line, frame, atUs);
    return true;
  }

  void Answer(DeviceEnd& line, const Module& m, std::uint8_t code, std::string_view payload, std::uint64_t atUs) {
    line.DeviceSend(Encode(m, code, payload), atUs + AnswerDelayUs);
  }

  // A reply in the bus family's framing.
  std::string Encode(const Module& m, std::uint8_t code, std::string_view payload) const {
    std::string f;
    if (family_ == BusFamily::A) {
      f = {'\xFF', '\xFF', static_cast<char>(m.Address >> 8), static_cast<char>(m.Address & 0xFF),
           static_cast<char>(payload.size() + 2), '\xFF', static_cast<char>(code)};
      f.append(payload);
      std::uint16_t check = kAddRotStart;
      for (std::size_t i = 2; i < f.size(); ++i) AddRotStep16(check, At(f, i));
      f.push_back(static_cast<char>(check >> 8));
      f.push_back(static_cast<char>(check & 0xFF));
    } else if (family_ == BusFamily::B) {
      f = {'\xFF', '\xFF', static_cast<char>(m.Address & 0xFF), static_cast<char>(payload.size() + 3), '\x01',
           static_cast<char>(code)};
      f.append(payload);
      std::uint8_t sum = 0;
      for (char c : f) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
      f.push_back(static_cast<char>(sum));
    } else {
      // "+" and "-" are the packet layer's acknowledge and refusal; data go in a maker reply.
      std::string r;
      if (payload == "+") {
        r = "@";
      } else if (payload == "-") {
        r = "A\x01";
      } else {
        const auto vendor = MakerVendorCode();
        r = {'\x90', static_cast<char>(vendor[0]), static_cast<char>(vendor[1]), static_cast<char>(vendor[2]), '\x7F',
             static_cast<char>(code)};
        r.append(payload);
      }
      const std::size_t n = r.size() + 7;
      f = {'\xFF', '\x53', static_cast<char>(0x80 | (m.Address & 0x7F)), static_cast<char>(n & 0xFF),
           static_cast<char>(n >> 8), '\x04'};
      f.append(r);
      std::uint16_t crc = kCrc16Start;
      for (std::size_t i = 1; i < f.size(); ++i) Crc16Step(crc, At(f, i));
      f.push_back(static_cast<char>(crc & 0xFF));
      f.push_back(static_cast<char>(crc >> 8));
    }
    return f;
  }

  const ModuleFirmware* FirmwareOf(const Module& m) const {
    const auto it = Firmware.find(m.Type);
    return it == Firmware.end() ? nullptr : &it->second;
  }

  // The next run of blocks the module lacks: first block high, low, count (0 = complete).
  std::string NextRun(Module& m) {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    if (!m.ExtraRuns.empty()) {
      first = m.ExtraRuns.front().first;
      count = m.ExtraRuns.front().second;
      m.ExtraRuns.erase(m.ExtraRuns.begin());
    } else if (m.NeverCompletes) {
      count = 1;
    } else if (const ModuleFirmware* fw = FirmwareOf(m)) {
      std::uint32_t b = 0;
      while (b < fw->Blocks && m.Held.count(b) != 0) ++b;
      first = b;
      while (b < fw->Blocks && m.Held.count(b) == 0 && count < m.MaxRun) {
        ++b;
        ++count;
      }
    }
    if (count == 0) first = 0;
    return {static_cast<char>(first >> 8), static_cast<char>(first & 0xFF), static_cast<char>(count)};
  }

  // The tag of what the module holds after its restart.
  std::string TagAfterRestart(const Module& m) const {
    const ModuleFirmware* fw = FirmwareOf(m);
    if (m.KeepsOldTag || fw == nullptr || fw->Tag.empty()) return m.Tag;
    for (std::uint32_t b = 0; b < fw->Blocks; ++b) {
      const auto it = m.Held.find(b);
      if (it == m.Held.end() || it->second != fw->Bytes.substr(b * 128u, 128)) return m.Tag;
    }
    return fw->Tag;
  }

  bool Listening(const Module& m, std::uint64_t atUs) const {
    return !(m.Restarting && atUs < m.BackAtUs);
  }

  void Serve(DeviceEnd& line, const HostFrame& f, std::uint64_t atUs) {
    const std::uint8_t code = f.Code();
    for (Module& m : Modules) {
      if (!Listening(m, atUs)) continue;
      if (m.Restarting) {
        m.Restarting = false;
        m.Tag = TagAfterRestart(m);
        m.Held.clear();
      }
      const bool taken = m.Adapter || m.Prepared;
      if (f.Broadcast || m.Adapter) {
        // The adapter takes everything sent to its address as its own.
        if (m.Adapter && f.Address != (m.Address & 0x7F)) continue;
        if (!taken) continue;
        if (code == 0x8B) {
          m.Held.clear();
          m.Missed.clear();
          if (m.Adapter) line.DeviceSend(Encode(m, code, "+"), atUs + AdapterEraseUs);
        } else if (code == 0x83 && f.Message.size() == 132) {
          const std::uint32_t block = static_cast<std::uint32_t>(At(f.Message, 1) << 16 | At(f.Message, 2) << 8 | At(f.Message, 3)) / 128u;
          if (m.MissOnce.count(block) != 0 && m.Missed.insert(block).second) continue;
          m.Held[block] = f.Message.substr(4);
          if (m.Adapter) line.DeviceSend(Encode(m, code, "+"), atUs + AdapterWriteUs);
        } else if (code == 0xF4) {
          m.Prepared = false;
          m.Restarting = true;
          m.BackAtUs = atUs + RestartUs;
        }
        if (!m.Adapter) continue;
      }
      if (f.Broadcast || f.Address != (family_ == BusFamily::C ? (m.Address & 0x7F) : m.Address)) continue;
      if (family_ == BusFamily::B && m.Address > 255) continue;
      if (f.Message == std::string_view{"\xF1\xAA", 2}) {
        m.Prepared = true;
        if (!m.PrepareAnswer.empty()) Answer(line, m, code, m.PrepareAnswer, atUs);
      } else if (code == 0xF2 && taken) {
        ++m.BlockRequests;
        if (!m.NeverAnswersBlockRequest) Answer(line, m, code, NextRun(m), atUs);
      } else if (f.Message == "I") {
        ++m.TagRequests;
        if (!m.NeverAnswersTag) Answer(line, m, code, m.Tag, atUs);
      } else if (f.Message == "Y" && m.Adapter) {
        // Version 1.23, the type, two check bytes and their complements.
        const std::string version{'1', '.', '2', '3', static_cast<char>(m.Type >> 8), static_cast<char>(m.Type & 0xFF),
                                  '\x12', '\x34', '\xED', '\xCB'};
        Answer(line, m, code, version, atUs);
      }
    }
  }

  BusFamily family_;
  std::string pending_;
  std::vector<std::uint64_t> times_;
};

// A status board that keeps, in order, every line, status and progress step it was given.
class EventBoard final : public StatusBoard {
 public:
  std::vector<std::string> Events;  // "line:<text>", "status:<text>", "progress:<value>/<total>"
  std::vector<std::pair<std::int32_t, std::int32_t>> Progress;  // value, total
  void Clear() override { Events.clear(); }
  void AddLine(std::string_view text) override { Events.push_back("line:" + std::string{text}); }
  void ReplaceLine(std::string_view text) override { Events.push_back("line:" + std::string{text}); }
  void AppendLine(std::string_view) override {}
  void ShowStatus(std::string_view text, int, std::uint8_t) override {
    Events.push_back("status:" + std::string{text});
  }
  void ShowProgress(std::int32_t value, std::int32_t total, std::int32_t) override {
    Progress.emplace_back(value, total);
    Events.push_back("progress:" + std::to_string(value) + "/" + std::to_string(total));
  }
  // The lines only, in order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const std::string& e : Events)
      if (e.rfind("line:", 0) == 0) lines.push_back(e.substr(5));
    return lines;
  }
};

}  // namespace quillon::broadcast_test
