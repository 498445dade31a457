// A scripted device at the far end of a simulated wire, for the transaction tests: it finds
// the stuffed frames in what it hears, answers the resynchronisation key, and answers every
// other frame from a script. It decodes no scrambled bytes; tests that read a command's
// bytes keep the scrambler off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/status_board.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "support/test_support.h"

namespace quillon::isp_test {

class ScriptedDevice final : public WirePeer {
 public:
  // Reply to the n-th command frame (0-based): bytes to send back, may be empty.
  std::function<std::string(std::size_t n, const std::string& payload)> OnCommand;
  // Answer to each resynchronisation key.
  std::string ResyncAnswer = "+";
  // Time between the end of a frame and the first byte of the answer.
  std::uint64_t AnswerDelayUs = 2000;

  std::vector<std::string> Commands;  // payloads of the command frames, as received
  std::vector<std::string> Keys;      // the four key bytes of each resynchronisation
  std::string Heard;                  // every byte received

  // The sequence of frames as the device saw them: 'C' command, 'K' resynchronisation key.
  std::string Sequence;

  void OnByte(DeviceEnd& wire, std::uint8_t b, std::uint64_t atUs) override {
    Heard.push_back(static_cast<char>(b));
    pending_.push_back(static_cast<char>(b));
    if (pending_.size() < 2 || pending_.compare(pending_.size() - 2, 2, std::string_view{"\x00i", 2}) != 0) return;
    const std::size_t start = pending_.rfind(std::string_view{"\x00\x00\x00", 3});
    std::string body;
    if (start != std::string::npos) {
      // Unstuff: every 00 of the body is followed by 55.
      for (std::size_t i = start + 3; i + 2 < pending_.size(); ++i) {
        body.push_back(pending_[i]);
        if (pending_[i] == '\0') ++i;
      }
    }
    pending_.clear();
    if (body.empty()) return;
    const std::size_t length = static_cast<std::uint8_t>(body[0]);
    const std::string payload = body.substr(1, length);
    std::string answer;
    if (length == 5 && payload[0] == '\xC4') {
      Keys.push_back(payload.substr(1));
      Sequence.push_back('K');
      answer = ResyncAnswer;
    } else {
      Sequence.push_back('C');
      Commands.push_back(payload);
      if (OnCommand) answer = OnCommand(Commands.size() - 1, payload);
    }
    if (!answer.empty()) wire.DeviceSend(answer, atUs + AnswerDelayUs);
  }

  // How many times the resynchronisation pattern went out.
  std::size_t SyncPatterns() const {
    std::size_t count = 0;
    const std::string_view pattern{"\x00\x00\x01\x00\xBA", 5};
    for (std::size_t at = Heard.find(pattern); at != std::string::npos; at = Heard.find(pattern, at + 1)) ++count;
    return count;
  }

 private:
  std::string pending_;
};

// A status board that keeps what it is told.
class RecordingBoard final : public StatusBoard {
 public:
  std::vector<std::string> Lines;
  std::vector<std::string> Statuses;
  int Progress = 0;
  void Clear() override { Lines.clear(); }
  void AddLine(std::string_view text) override { Lines.emplace_back(text); }
  void ReplaceLine(std::string_view text) override {
    if (!Lines.empty()) Lines.back() = std::string{text};
  }
  void AppendLine(std::string_view text) override {
    if (!Lines.empty()) Lines.back() += std::string{text};
  }
  void ShowStatus(std::string_view text, int, std::uint8_t) override { Statuses.emplace_back(text); }
  void ShowProgress(std::int32_t, std::int32_t, std::int32_t) override { ++Progress; }
};

// A context talking to a scripted device over a simulated wire at 4800 bit/s.
struct WireBench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  ScriptedDevice Device;
  RecordingBoard Board;
  test::Harness H;
  Context& Ctx = H.Ctx;

  explicit WireBench(std::uint16_t type, std::int32_t bps = 4800) {
    Wire.Attach(&Device);
    Wire.SetDeviceLine({bps, 'N'});
    Ctx.Serial = &Wire;
    Ctx.Pump = &Clock;
    Ctx.Board = &Board;
    Ctx.SelectedPort = "COM1";
    Ctx.LinkChoice = 1;
    Ctx.FirmwareImage.DeviceType = type;
    Wire.RSinitbps("COM1", bps, 'N');
    Ctx.LastTick = Clock.TickCount();
  }
  std::uint32_t NowMs() { return Clock.TickCount(); }
};

}  // namespace quillon::isp_test
