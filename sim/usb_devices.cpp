/*
 * Reassembles the program's stream output reports into whole streams and cuts replies into
 * numbered input reports, then builds device behaviour on top. HidStreamPeer::OnOutputReport calls
 * the subclass's OnStream once a report with the last bit completes a stream. UsbStreamDevice
 * answers as an application that restarts into a boot loader. UsbApplicationFront forwards every
 * report to a separate boot-loader peer once its restart is taken. ApplicationRestarts is shared
 * by both so their restart timing matches.
 */
#include "sim/usb_devices.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace quillon::sim {
namespace {

constexpr std::size_t kReportSize = 64;
constexpr std::size_t kChunk = 62;
constexpr std::uint8_t kLastBit = 0x80;
constexpr std::string_view kReadyAnswer = "ISP-Ready";
constexpr std::string_view kBootLoaderAnswer = "ISP";

}  // namespace

void HidStreamPeer::OnOutputReport(SimulatedHidController& hid, std::size_t slot,
                                   std::span<const std::uint8_t> report, std::uint64_t atUs) {
  // A device takes only whole stream reports; anything else is not its protocol.
  if (report.size() != kReportSize || report[0] != 1) return;
  // The low seven bits number the report within its stream; report 0 starts a fresh stream and
  // discards any half-received one.
  const std::uint8_t number = report[1] & 0x7Fu;
  if (number == 0) {
    pending_.clear();
    next_ = 0;
  }
  // An out-of-sequence report is ignored without a reset, so after a gap the following reports are
  // ignored too until a new report 0 arrives.
  if (number != next_) return;
  // Each report adds 62 payload bytes, the 64 minus the ID and sequence bytes.
  pending_.append(report.begin() + 2, report.end());
  ++next_;
  if ((report[1] & kLastBit) == 0) return;
  next_ = 0;
  const auto high = static_cast<std::uint8_t>(pending_[0]);
  const auto low = static_cast<std::uint8_t>(pending_[1]);
  // The first two stream bytes are a big-endian count: 00 05 followed by 60 received bytes keeps
  // the first 5, and the rest is report padding.
  std::size_t count = std::size_t{high} * 256u + low;
  // FF FF asks the device to take the stream as it is (a stream reset).
  if (high == 0xFF && low == 0xFF) count = pending_.size() - 2;
  // A count larger than what arrived is clamped to the bytes received.
  std::string stream = pending_.substr(2, std::min(count, pending_.size() - 2));
  pending_.clear();
  // Recorded before OnStream, so Streams() also holds streams the subclass ignores.
  streams_.push_back(stream);
  streamTimesUs_.push_back(atUs);
  OnStream(hid, slot, stream);
}

void HidStreamPeer::Reply(SimulatedHidController& hid, std::size_t slot, std::string_view bytes,
                          std::uint32_t delayMs) {
  std::string stream;
  stream.push_back(static_cast<char>((bytes.size() >> 8) & 0xFFu));
  stream.push_back(static_cast<char>(bytes.size() & 0xFFu));
  stream.append(bytes);
  // Example: 100 reply bytes make a 102-byte stream, sent as chunk 0 (62 bytes) and chunk 1 (40
  // bytes, sequence byte 0x81 with the last bit set).
  for (std::size_t n = 0; n * kChunk < stream.size(); ++n) {
    const bool last = (n + 1) * kChunk >= stream.size();
    // data holds the sequence byte and a chunk zero-padded to 62 bytes.
    std::vector<std::uint8_t> data(kChunk + 1, 0);
    data[0] = static_cast<std::uint8_t>(n | (last ? kLastBit : 0u));
    for (std::size_t i = 0; i < kChunk && n * kChunk + i < stream.size(); ++i)
      data[1 + i] = static_cast<std::uint8_t>(stream[n * kChunk + i]);
    hid.SendInputAfter(slot, delayMs, 1, std::move(data));
  }
}

std::string StreamCommand(std::string_view stream) {
  // Skips an optional E1 prefix; unless three zero bytes and at least one more byte follow it, the
  // stream is returned unchanged as the command.
  std::size_t i = !stream.empty() && static_cast<std::uint8_t>(stream[0]) == 0xE1 ? 1 : 0;
  if (stream.size() < i + 4 || stream.substr(i, 3) != std::string_view("\0\0\0", 3)) return std::string(stream);
  i += 3;
  // next() reads one byte, swallows a 'U' (0x55) directly after a 00 to undo the stuffing, and
  // returns -1 at the end.
  const auto next = [&stream, &i]() -> int {
    if (i >= stream.size()) return -1;
    const auto b = static_cast<std::uint8_t>(stream[i++]);
    if (b == 0 && i < stream.size() && stream[i] == 'U') ++i;
    return b;
  };
  // The length byte is unstuffed too; a short stream stops early with the bytes decoded so far,
  // and the check bytes after the command are not read.
  const int length = next();
  std::string command;
  for (int k = 0; k < length; ++k) {
    const int b = next();
    if (b < 0) break;
    command.push_back(static_cast<char>(b));
  }
  return command;
}

std::string IdentificationAnswer(std::uint16_t type, std::string_view version) {
  // Example: version "1.0" gives "Y1.0", padded with '0' to "Y1.00", then type 41 adds 00 29
  // before the sum byte.
  std::string answer = "Y" + std::string(version.substr(0, 4));
  answer.resize(5, '0');
  answer.push_back(static_cast<char>(type >> 8));
  answer.push_back(static_cast<char>(type & 0xFFu));
  std::uint8_t sum = 0;
  // The sum wraps modulo 256 through the uint8_t cast.
  for (const char c : answer) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  answer.push_back(static_cast<char>(sum));
  return answer;
}

namespace {

// The application's side of a stream device: on its restart request it answers (when it does),
// leaves the bus and comes back in its boot loader. True when the command was that request.
bool ApplicationRestarts(const UsbDeviceSetup& setup, SimulatedHidController& hid, std::size_t slot,
                         const std::string& command, const std::function<void(std::string_view)>& reply) {
  if (command != setup.RestartRequest) return false;
  if (setup.AnswersRestart) reply(kReadyAnswer);
  // The application restarts into the boot loader: the device leaves the bus and the boot
  // loader enumerates as a new device.
  hid.UnplugAfter(slot, setup.LeaveAfterMs);
  // ReturnAfter counts from now, so the leave delay is added: 100 + 3000 brings the boot loader
  // back 3100 ms after the request.
  if (setup.ReturnAfterMs) hid.ReturnAfter(slot, setup.LeaveAfterMs + *setup.ReturnAfterMs, setup.BootProductId);
  return true;
}

}  // namespace

void UsbStreamDevice::OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) {
  const std::string command = StreamCommand(stream);
  // While the application runs, only its restart request gets any response.
  if (!inBootLoader_) {
    const auto reply = [&](std::string_view bytes) { Reply(hid, slot, bytes, setup_.AnswerDelayMs); };
    if (!ApplicationRestarts(setup_, hid, slot, command, reply)) return;
    ++restartRequests_;
    inBootLoader_ = true;
    return;
  }
  if (command == "Y" && setup_.AnswersIdentification) {
    ++identifications_;
    Reply(hid, slot, IdentificationAnswer(setup_.Type, setup_.Version), setup_.AnswerDelayMs);
  } else if (command.empty() && setup_.SaysIsp) {
    Reply(hid, slot, kBootLoaderAnswer, setup_.AnswerDelayMs);
  } else if (setup_.AcksCommands && !command.empty()) {
    const auto code = static_cast<std::uint8_t>(command[0]);
    // '#' and 0x83 count as block writes; LeaveAtWrite 0 never matches because the count is at
    // least 1 when compared.
    if (code == '#' || code == 0x83) {
      ++blockWrites_;
      if (blockWrites_ == setup_.LeaveAtWrite) {
        // Pulled out in the middle of the block: no answer, and gone from the bus.
        hid.UnplugAfter(slot, 1);
        return;
      }
    }
    Reply(hid, slot, "+", setup_.AnswerDelayMs);
  }
}

void UsbApplicationFront::OnOutputReport(SimulatedHidController& hid, std::size_t slot,
                                         std::span<const std::uint8_t> report, std::uint64_t atUs) {
  // After the restart, raw reports go to the boot-loader peer, which reassembles them itself.
  if (inBootLoader_) {
    bootLoader_.OnOutputReport(hid, slot, report, atUs);
    return;
  }
  HidStreamPeer::OnOutputReport(hid, slot, report, atUs);
}

void UsbApplicationFront::OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) {
  const auto reply = [&](std::string_view bytes) { Reply(hid, slot, bytes, setup_.AnswerDelayMs); };
  if (inBootLoader_ || !ApplicationRestarts(setup_, hid, slot, StreamCommand(stream), reply)) return;
  ++restartRequests_;
  inBootLoader_ = true;
}

}  // namespace quillon::sim
