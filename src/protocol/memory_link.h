// A serial link held in memory: it records everything written and serves queued input. Used
// by the frame tool to show the bytes a command puts on the wire, and by the tests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "link/event_pump.h"
#include "link/serial_link.h"

namespace quillon {

class MemoryLink final : public SerialLink {
 public:
  MemoryLink() = default;
  // With a pump, waits for input pass its time; without one they return at once.
  explicit MemoryLink(EventPump* pump) : pump_(pump) {}

  // Bytes the device "sends": returned one by one by RSread.
  void QueueInput(std::string_view bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  std::size_t PendingInput() const { return input_.size(); }
  // Everything written or flushed so far, in order.
  const std::string& Written() const { return written_; }
  void ClearWritten() { written_.clear(); }
  // Each RSclear call: its duration and how many bytes had been written before it.
  struct ClearEvent {
    std::uint16_t Ms = 0;
    std::size_t WrittenBefore = 0;
  };
  const std::deque<ClearEvent>& Clears() const { return clears_; }

  bool RSopen(std::string_view name, std::int32_t bps, char parity) override;
  void RSdone() override;
  bool RSinitbps(const std::string& selectedPort, std::int32_t bps, char parity) override;
  bool RSread(std::uint8_t& b) override;
  void RSadd(std::string_view bytes) override { queued_.append(bytes); }
  void RSflush() override;
  void RSwrite(std::string_view bytes) override { written_.append(bytes); }
  void RSclear(std::uint16_t ms) override;
  void WaitInput(std::uint32_t ms) override {
    if (pump_ != nullptr && input_.empty()) pump_->WaitReadable(-1, ms);
  }
  bool RSgetCTS() override { return false; }
  void RSsetDTR() override {}
  void RSclrDTR() override {}
  void RSsetRTS() override {}
  void RSclrRTS() override {}
  std::int32_t LastStatus() const override { return 0; }
  // The port in memory never goes away.
  bool PortPresent(const std::string& name) const override { return !name.empty(); }
  const std::string& OpenPort() const override { return port_; }
  std::int32_t OpenBaud() const override { return baud_; }
  char OpenParity() const override { return parity_; }

 private:
  EventPump* pump_ = nullptr;
  std::deque<char> input_;
  std::string queued_;
  std::string written_;
  std::deque<ClearEvent> clears_;
  std::string port_;
  std::int32_t baud_ = 0;
  char parity_ = 'N';
};

}  // namespace quillon
