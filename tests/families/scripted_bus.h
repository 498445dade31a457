// A module bus for the discovery tests: a few configured modules behind one simulated wire on
// the virtual clock. It decodes the requests in the framing of the bus (A on the expander
// bus, B on the keypad bus, C on the reader bus), answers them as the modules would, and
// records what it heard and when.
//
// Collisions: every module that answers a request answers the same moment after its end.
// When several do, their bytes overlap on the line and the wire carries the AND of them (a
// driven 0 wins over an idle 1), which breaks the frame checks: the updater sees bytes but no
// reply. A request addressed to an address that several modules share is answered by one of
// them at a time, in turn (the first to drive the line keeps it), unless SharedAddressGarbles.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/checks.h"
#include "core/context.h"
#include "firmware/description.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "protocol/frame_codec.h"
#include "protocol/isp_test_support.h"
#include "support/test_support.h"
#include "tools/sample/sample_image.h"

namespace quillon::bus_test {

enum class Framing { A, B, C };

struct Module {
  std::uint16_t Address = 0;
  // The type the module reports in its version answer.
  std::uint16_t Type = 0;
  // Version digits of the version answer ("d.dd") and the description's version.
  std::string Version = "1.00";
  std::uint8_t Language = 1;
  std::string Tag = "TG01";
  std::uint8_t CheckA = 0x5A;
  std::uint8_t CheckB = 0xC3;
  // Expander bus: the module is in its boot loader (answers 0xFE and the identity requests
  // only there; 0xFD only outside it).
  bool InIsp = false;
  // Expander bus: the broadcast start of ISP mode does not reach it; after a restart it
  // takes the start addressed to it.
  bool MissesBroadcastEntry = false;
  bool Restarted = false;
  // Answers nothing to "W" (its description never comes).
  bool Mute = false;
};

// A decoded request: its address, its bytes, and when its last byte arrived.
struct Request {
  std::uint16_t Address = 0;
  std::string Bytes;
  std::uint64_t AtUs = 0;
};

inline std::string DescriptionOf(const Module& m) {
  sample::DescriptionLayout layout;
  layout.Format = 5;
  layout.Type = m.Type;
  layout.Version = m.Version;
  layout.Language = m.Language;
  const auto block = sample::MakeDescriptionBlock(layout);
  return std::string(block.begin(), block.end());
}

class ScriptedBus final : public WirePeer {
 public:
  explicit ScriptedBus(Framing framing) : framing_(framing) {}

  std::vector<Module> Modules;
  bool SharedAddressGarbles = false;
  // Reader bus: a device at the configuration address 127 that answers the identification
  // request with this report (empty = nobody answers it).
  std::string IdentificationReport;
  std::uint64_t AnswerDelayUs = 1000;
  std::vector<Request> Heard;
  // Called with every request heard, after it is recorded.
  std::function<void(const Request&)> OnRequest;

  // Requests whose first byte is code, in order.
  std::vector<Request> HeardCode(std::uint8_t code) const {
    std::vector<Request> out;
    for (const Request& r : Heard)
      if (!r.Bytes.empty() && static_cast<std::uint8_t>(r.Bytes[0]) == code) out.push_back(r);
    return out;
  }

  void OnByte(DeviceEnd& wire, std::uint8_t b, std::uint64_t atUs) override {
    pending_.push_back(static_cast<char>(b));
    for (;;) {
      const Decoded d = Decode();
      if (d.Drop == 0) return;
      if (d.Valid) Handle(wire, d.Address, d.Bytes, d.Identification, atUs);
      pending_.erase(0, d.Drop);
    }
  }

 private:
  struct Decoded {
    std::size_t Drop = 0;  // bytes to remove from pending_ (0 = frame not complete yet)
    bool Valid = false;
    std::uint16_t Address = 0;
    std::string Bytes;
    bool Identification = false;
  };
  static std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

  Decoded Decode() const {
    const std::string& p = pending_;
    Decoded d;
    if (p.empty()) return d;
    const bool startOk = framing_ == Framing::C ? p[0] == '\xFF' && (p.size() < 2 || p[1] == '\x53')
                                                : p[0] == '\xFF' && (p.size() < 2 || p[1] == '\xFF');
    if (!startOk) return {1, false, 0, {}, false};
    if (p.size() < 4) return d;
    if (framing_ == Framing::A) {
      if (p.size() < 6) return d;
      const std::size_t total = std::size_t{At(p, 4)} + 7;
      if (p.size() < total) return d;
      std::uint16_t check = kAddRotStart;
      for (std::size_t i = 2; i < total - 2; ++i) AddRotStep16(check, At(p, i));
      d.Drop = total;
      d.Valid = At(p, total - 2) == (check >> 8) && At(p, total - 1) == (check & 0xFFu) && p[5] == '\xFF';
      d.Address = static_cast<std::uint16_t>(At(p, 2) << 8 | At(p, 3));
      d.Bytes = p.substr(6, total - 8);
      return d;
    }
    if (framing_ == Framing::B) {
      const std::size_t total = std::size_t{At(p, 3)} + 4;
      if (p.size() < total) return d;
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i + 1 < total; ++i) sum = static_cast<std::uint8_t>(sum + At(p, i));
      d.Drop = total;
      d.Valid = sum == At(p, total - 1) && p[4] == '\x81';
      d.Address = At(p, 2);
      d.Bytes = p.substr(5, total - 6);
      return d;
    }
    const std::size_t total = std::size_t{At(p, 3)} + 1;
    if (p.size() < total || total < 9) return p.size() < total ? d : Decoded{1, false, 0, {}, false};
    std::uint16_t crc = kCrc16Start;
    for (std::size_t i = 1; i < total - 2; ++i) Crc16Step(crc, At(p, i));
    d.Drop = total;
    d.Valid = At(p, total - 2) == (crc & 0xFFu) && At(p, total - 1) == (crc >> 8);
    d.Address = At(p, 2);
    const std::string body = p.substr(6, total - 8);  // after 00 04
    if (body.size() == 2 && body[0] == '\x61') {
      d.Identification = true;
    } else if (body.size() >= 5) {
      d.Bytes = body.substr(5);  // after 80, the vendor code and the mark
    } else {
      d.Valid = false;
    }
    return d;
  }

  bool Matches(const Module& m, std::uint16_t address) const {
    switch (framing_) {
      case Framing::A: return m.Address == address;
      case Framing::B: return (m.Address <= 255 ? m.Address : 0) == address;
      case Framing::C: return m.Address == address;
    }
    return false;
  }

  // Whether the module takes requests of its boot loader (the expanders only there).
  bool InBootLoader(const Module& m) const { return framing_ != Framing::A || m.InIsp; }

  static std::uint16_t Word(std::string_view s, std::size_t i) {
    return static_cast<std::uint16_t>(At(s, i) << 8 | At(s, i + 1));
  }

  // The module's answer (its data, without framing) to an addressed request.
  static std::string Answer(const Module& m, std::uint8_t code) {
    switch (code) {
      case 'Y': {
        std::string r = "V" + m.Version.substr(0, 4);
        r.push_back(static_cast<char>(m.Type >> 8));
        r.push_back(static_cast<char>(m.Type & 0xFF));
        r.push_back(static_cast<char>(m.CheckA));
        r.push_back(static_cast<char>(m.CheckB));
        r.push_back(static_cast<char>(~m.CheckA));
        r.push_back(static_cast<char>(~m.CheckB));
        return r;
      }
      case 'W': return m.Mute ? std::string{} : DescriptionOf(m) + '\x01';
      case 'I': return m.Tag;
      case 0xDD: return std::string{"REG"} + std::string(8, '\x11') + '\xAA';
      default: return {};
    }
  }

  // Frames an answer of the module at address to a request with code.
  std::string Frame(std::uint16_t address, std::uint8_t code, std::string data) const {
    std::string f;
    if (framing_ == Framing::A) {
      f = {'\xFF', '\xFF', static_cast<char>(address >> 8), static_cast<char>(address & 0xFF),
           static_cast<char>(data.size() + 2), '\xFF', static_cast<char>(code)};
      f += data;
      std::uint16_t check = kAddRotStart;
      for (std::size_t i = 2; i < f.size(); ++i) AddRotStep16(check, At(f, i));
      f.push_back(static_cast<char>(check >> 8));
      f.push_back(static_cast<char>(check & 0xFF));
      return f;
    }
    if (framing_ == Framing::B) {
      f = {'\xFF', '\xFF', static_cast<char>(address <= 255 ? address : 0), static_cast<char>(data.size() + 3),
           '\x81', static_cast<char>(code)};
      f += data;
      std::uint8_t sum = 0;
      for (char c : f) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
      f.push_back(static_cast<char>(sum));
      return f;
    }
    // Reader bus: the manufacturer reply 90, the vendor code, 7F, the request code, then the
    // data; "Y" answers leave out their leading "V" and "W" answers their last byte, which
    // the updater's decoder puts back.
    std::string r;
    if (code == 0x61) {
      r = data;
    } else {
      r = {'\x90'};
      for (std::uint8_t v : MakerVendorCode()) r.push_back(static_cast<char>(v));
      r.push_back('\x7F');
      r.push_back(static_cast<char>(code));
      if (code == 'Y' && !data.empty()) data.erase(0, 1);
      if (code == 'W' && !data.empty()) data.pop_back();
      r += data;
    }
    return OsdpFrame(address, r);
  }

  static std::string OsdpFrame(std::uint16_t address, std::string_view r) {
    const std::size_t n = r.size() + 7;
    std::string f = {'\xFF', '\x53', static_cast<char>((address & 0x7F) | 0x80), static_cast<char>(n & 0xFF),
                     static_cast<char>(n >> 8), '\x04'};
    f += r;
    std::uint16_t crc = kCrc16Start;
    for (std::size_t i = 1; i < f.size(); ++i) Crc16Step(crc, At(f, i));
    f.push_back(static_cast<char>(crc & 0xFF));
    f.push_back(static_cast<char>(crc >> 8));
    return f;
  }

  // Answers that start at the same moment: the wire carries the AND of their bytes.
  static std::string Overlap(const std::vector<std::string>& answers) {
    std::string out;
    for (const std::string& a : answers) {
      if (out.size() < a.size()) out.append(a.size() - out.size(), '\xFF');
      for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<char>(At(out, i) & At(a, i));
    }
    return out;
  }

  void Handle(DeviceEnd& wire, std::uint16_t address, const std::string& bytes, bool identification,
              std::uint64_t atUs) {
    Heard.push_back({address, identification ? std::string{"\x61", 1} : bytes, atUs});
    if (OnRequest) OnRequest(Heard.back());
    std::vector<std::string> answers;
    if (identification) {
      if (address == 127 && !IdentificationReport.empty()) answers.push_back(OsdpFrame(127, IdentificationReport));
    } else if (!bytes.empty()) {
      const auto code = At(bytes, 0);
      if ((code == 0xFD || code == 0xFE || code == 0xFC) && bytes.size() == 5) {
        const std::uint16_t a = Word(bytes, 1);
        const std::uint16_t b = Word(bytes, 3);
        for (const Module& m : Modules) {
          const bool inGroup = code == 0xFC ? m.Address >= a && m.Address <= b : (m.Address & a) == b;
          const bool mode = framing_ != Framing::A || (code == 0xFE) == m.InIsp;
          if (inGroup && mode) answers.push_back(Frame(m.Address, code, "\x01"));
        }
      } else if (code == 0xA4) {
        for (Module& m : Modules) {
          if (address == kNoBusAddress ? !m.MissesBroadcastEntry : Matches(m, address) && (m.Restarted || !m.MissesBroadcastEntry))
            m.InIsp = true;
        }
      } else if (code == 0xF4) {
        for (Module& m : Modules) {
          m.InIsp = false;
          m.Restarted = true;
        }
      } else {
        std::vector<Module*> addressed;
        for (Module& m : Modules)
          if (Matches(m, address) && InBootLoader(m)) addressed.push_back(&m);
        std::vector<std::string> distinct;
        for (Module* m : addressed) {
          const std::string data = Answer(*m, code);
          if (!data.empty()) {
            const std::string f = Frame(m->Address, code, data);
            if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
          }
        }
        if (distinct.size() > 1 && !SharedAddressGarbles) {
          answers.push_back(distinct[turn_++ % distinct.size()]);
        } else {
          answers = distinct;
        }
      }
    }
    if (!answers.empty()) wire.DeviceSend(Overlap(answers), atUs + AnswerDelayUs);
  }

  Framing framing_;
  std::string pending_;
  std::size_t turn_ = 0;
};

// A context on the virtual clock talking to a scripted bus at 115200 bit/s, with the bus's
// device type loaded: its language, description, firmware list and present types as a
// carried firmware of that type gives them.
struct BusBench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  ScriptedBus Bus;
  isp_test::RecordingBoard Board;
  test::Harness H;
  Context& Ctx = H.Ctx;

  BusBench(std::uint16_t deviceType, Framing framing) : Bus(framing) {
    Wire.Attach(&Bus);
    Wire.SetDeviceLine({115200, 'N'});
    Ctx.Serial = &Wire;
    Ctx.Pump = &Clock;
    Ctx.Board = &Board;
    Ctx.SelectedPort = "COM1";
    Ctx.LinkChoice = 1;
    Ctx.FirmwareImage.DeviceType = deviceType;
    Ctx.FirmwareImage.Language = 1;
    Wire.RSinitbps("COM1", 115200, 'N');
    Ctx.LastTick = Clock.TickCount();
  }
  std::uint32_t NowMs() { return Clock.TickCount(); }

  // The program carries a firmware of this version and tag for each of these module types:
  // present type flags and firmware list entries as the loader makes them. The loaded image
  // gets the description of the last one.
  void Carry(std::initializer_list<std::uint16_t> types, const std::string& version = "1.00",
             const std::string& tag = "TG01") {
    for (std::uint16_t t : types) {
      Module m;
      m.Type = t;
      m.Version = version;
      const std::string block = DescriptionOf(m);
      std::array<std::uint8_t, kDescriptionBlockSize> bytes{};
      std::copy(block.begin(), block.end(), bytes.begin());
      FirmwareImageRecord parsed;
      ParseDescription(parsed, DescriptionBlock{bytes});
      Ctx.FirmwareImage.Description = parsed.Description;
      Ctx.PresentTypes.Set(t);
      auto& e = Ctx.FirmwareList.Entries[static_cast<std::size_t>(Ctx.FirmwareList.Count++)];
      std::string text = parsed.Description.substr(2);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      e.Text = test::DeviceNameOf(t) + " v" + text;
      e.Tag = tag;
    }
  }
};

}  // namespace quillon::bus_test
