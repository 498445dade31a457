// A simulated RS-485 module bus: every module of one bus on one line, at 38400 bit/s 8N1.
//
// The bus takes the updater's frames off the line (one receiver in the bus's framing), hands
// each good frame to every module, and puts their replies on the line about a millisecond
// after the frame ended. It is a WirePeer, so it runs on the in-process simulated wire
// (virtual clock) and behind a pseudo-terminal (real time) alike.
//
// Collisions. The group and range identification requests are answered by every module of
// the group or range at once, and those answers collide: modules that answer the same frame
// transmit at the same time. Their firmware
// latencies differ, so each reply starts a little apart from the others: each module's start
// is drawn per reply from 0 to 9 bit times behind the common reply delay, and two starts are
// always more than half a bit time apart. The line is driven by all of them at once; the
// transceivers' low (space) level dominates, so the line level is the AND of every driver's
// level, bit time by bit time. The updater's UART reads that combined signal as any UART
// does: a falling edge starts a character, the data bits are sampled in the middle of their
// bit times, and a character whose stop bit reads low is a framing error, delivered as 00
// (as the serial driver delivers such a character), after which the receiver waits for the
// line to go high again. Because the second reply starts more than half a bit and at most
// nine and a half bit times after the first, it always pulls one of the first character's
// data or stop samples low: the leading FF of every reply frame is lost, so a collision never passes as a
// good reply frame, while the updater still sees bytes arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_wire.h"
#include "sim/bus_module.h"

namespace quillon::sim {

// The bus's line rate and character format.
inline constexpr LineSetting kBusLine{38400, 'N'};

struct BusLineSetup {
  BusKind Kind = BusKind::Keypad;
  std::vector<BusModuleSetup> Modules;  // none = a silent bus
  // Time from the end of a frame to the start of the replies.
  std::uint32_t ReplyDelayUs = 1000;
  // Seed of the draws (reply start offsets, missed blocks), so a run can be repeated exactly.
  std::uint64_t Seed = 1;
};

// One transmitter's characters on the line: start time in sixteenths of a bit time.
struct Transmission {
  std::uint64_t StartTick = 0;
  std::string Bytes;
};
// One character as the receiving UART reads it, with the tick its start bit began.
struct HeardByte {
  std::uint64_t Tick = 0;
  std::uint8_t Byte = 0;
};
// Sixteenths of a bit per bit, the character length in bits (8N1).
inline constexpr std::uint64_t kTicksPerBit = 16;
inline constexpr std::uint64_t kBitsPerChar = 10;
// What a receiver reads off a line that the transmissions drive at the same time (the line
// level being the AND of every transmitter's level).
std::vector<HeardByte> HeardOnLine(std::span<const Transmission> transmissions);

// Reads the updater's frames of one bus off the line. Bytes that do not make a frame are
// dropped, and a frame whose bytes stop for longer than kFrameGapUs is abandoned.
class BusFrameReader {
 public:
  explicit BusFrameReader(BusKind kind) : kind_(kind) {}
  // One byte at atUs; the request when it completed a good frame.
  std::optional<BusRequest> Feed(std::uint8_t b, std::uint64_t atUs);
  int BadFrames() const { return badFrames_; }

 private:
  std::optional<BusRequest> TryFrame();
  BusKind kind_;
  std::string buffer_;
  std::uint64_t lastUs_ = 0;
  int badFrames_ = 0;
};

inline constexpr std::uint64_t kFrameGapUs = 20000;

class BusLine final : public WirePeer {
 public:
  // nullptr with a message in error when a module's setup does not fit the bus.
  static std::unique_ptr<BusLine> Make(const BusLineSetup& setup, std::string& error);

  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override;
  std::optional<std::uint64_t> NextWakeUs() const override;
  void OnWake(DeviceEnd& line, std::uint64_t atUs) override;

  BusKind Kind() const { return kind_; }
  const std::vector<BusModule>& Modules() const { return modules_; }
  int Frames() const { return frames_; }
  int BadFrames() const { return reader_.BadFrames(); }
  // Group or range requests that more than one module answered (their answers collided).
  int Collisions() const { return collisions_; }
  // Addressed requests that more than one module (on one address) wanted to answer; the
  // first holds the line and the others keep quiet.
  int Contended() const { return contended_; }
  // The summary (JSON): the bus, frame counts, and per module its address, type, mode,
  // erases, blocks written and missed, whether it holds a complete new image, its tag at
  // the start and now, restarts and the requests it took.
  std::string SummaryJson() const;

 private:
  BusLine(const BusLineSetup& setup, std::vector<BusModule> modules);
  std::uint64_t TicksToUs(std::uint64_t ticks) const;

  BusKind kind_;
  std::uint32_t replyDelayUs_;
  std::vector<BusModule> modules_;
  // Per module: the frame it last answered an addressed request of (0 = never).
  std::vector<int> quietSince_;
  BusFrameReader reader_;
  std::mt19937_64 random_;
  bool lineSet_ = false;
  int frames_ = 0;
  int collisions_ = 0;
  int contended_ = 0;
};

}  // namespace quillon::sim
