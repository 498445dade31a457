#include "protocol/memory_link.h"

namespace quillon {

bool MemoryLink::RSopen(std::string_view name, std::int32_t bps, char parity) {
  port_ = std::string{name};
  baud_ = bps;
  parity_ = parity;
  return true;
}

void MemoryLink::RSdone() { port_.clear(); }

bool MemoryLink::RSinitbps(const std::string& selectedPort, std::int32_t bps, char parity) {
  if (selectedPort.empty()) return false;
  return RSopen(selectedPort, bps, parity);
}

bool MemoryLink::RSread(std::uint8_t& b) {
  if (input_.empty()) return false;
  b = static_cast<std::uint8_t>(input_.front());
  input_.pop_front();
  return true;
}

void MemoryLink::RSflush() {
  written_ += queued_;
  queued_.clear();
}

void MemoryLink::RSclear(std::uint16_t ms) {
  // The input that would arrive during the wait is discarded; there is no clock to wait on.
  clears_.push_back({ms, written_.size()});
  input_.clear();
}

}  // namespace quillon
