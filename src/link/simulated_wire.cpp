/*
 * Models both directions of a serial line as queues of timed bytes on the virtual clock.
 * SerialLink calls on the program's side feed toDevice_ through SendFromHost, and the device's
 * DeviceSend feeds toHost_. The clock drains both queues by asking NextWakeUs and then calling
 * RunUntil, which delivers each byte at its arrival time. hostOpen_, hungUp_ and connected_
 * together decide whether opens, reads and writes reach the device.
 */
#include "link/simulated_wire.h"

#include <algorithm>
#include <cerrno>

namespace quillon {
namespace {

constexpr std::size_t kTxQueueBytes = 1024;

char NormalParity(char parity) {
  if (parity == 'E' || parity == 'e') return 'E';
  if (parity == 'O' || parity == 'o') return 'O';
  return 'N';
}

}  // namespace

// At 9600 bit/s without parity a byte is 10 bits: (10000000 + 9599) / 9600 = 1042 us. With parity
// it is 11 bits, 1146 us. A rate of zero or below counts as 1 bit/s instead of dividing by zero.
std::uint64_t ByteTimeUs(const LineSetting& line) {
  const std::uint64_t bits = NormalParity(line.Parity) == 'N' ? 10 : 11;
  const std::uint64_t bps = line.Bps > 0 ? static_cast<std::uint64_t>(line.Bps) : 1;
  return (bits * 1000000 + bps - 1) / bps;
}

// Any other combination mixes the byte with a value taken from the sender's rate. The final check
// flips the top bit when that mixing gives back b.
std::uint8_t ReceivedAs(std::uint8_t b, const LineSetting& sent, const LineSetting& heard) {
  if (sent.Bps == heard.Bps && NormalParity(sent.Parity) == NormalParity(heard.Parity)) return b;
  // The receiver samples the bits at the wrong moments: some other byte comes out.
  const std::uint32_t ratio = static_cast<std::uint32_t>(std::max(sent.Bps, 1) % 251);
  std::uint8_t g = static_cast<std::uint8_t>(((b * 167u) + 13u + ratio) & 0xFFu);
  g = static_cast<std::uint8_t>(g ^ 0x5Au);
  if (g == b) g = static_cast<std::uint8_t>(g ^ 0x80u);
  return g;
}

SimulatedWire::SimulatedWire(VirtualClock& clock) : clock_(clock) { clock_.AddSource(*this); }

SimulatedWire::~SimulatedWire() { clock_.RemoveSource(*this); }

void SimulatedWire::DeviceSend(std::string_view bytes, std::uint64_t atUs) {
  if (!connected_) return;
  for (char c : bytes) {
    // Each byte starts at atUs or when the previous byte has left the line, whichever is later. So
    // two bytes sent at 0 at 9600 bit/s without parity arrive at 1042 and 2084, and toHost_ stays
    // in arrival order.
    const std::uint64_t start = std::max(atUs, deviceLineFreeUs_);
    const std::uint64_t arrival = start + ByteTimeUs(deviceLine_);
    deviceLineFreeUs_ = arrival;
    toHost_.push_back({arrival, static_cast<std::uint8_t>(c), deviceLine_});
  }
  deviceSent_.append(bytes);
}

void SimulatedWire::Disconnect() {
  connected_ = false;
  // Only a port open right now is marked hung up. Bytes in flight in both directions and unread
  // input are lost.
  if (hostOpen_) hungUp_ = true;
  toHost_.clear();
  toDevice_.clear();
  hostInput_.clear();
  lastStatus_ = EIO;
}

// hungUp_ is left as it is, so a port opened before the Disconnect keeps failing until RSdone or
// RSopen. This implementation always reports success.
bool SimulatedWire::ReconnectAs(const std::string& name) {
  if (!name.empty()) portName_ = name;
  connected_ = true;
  return true;
}

bool SimulatedWire::RSopen(std::string_view name, std::int32_t bps, char parity) {
  if (hostOpen_) RSdone();
  if (!PortPresent(std::string{name}) || bps <= 0) {
    lastStatus_ = ENOENT;
    openError_ = "no such device";
    return false;
  }
  openError_.clear();
  hostOpen_ = true;
  hungUp_ = false;
  hostLine_ = {bps, NormalParity(parity)};
  openPort_ = std::string{name};
  ++opens_;
  hostInput_.clear();
  txQueue_.clear();
  dtr_ = false;
  rts_ = false;
  ModemLinesChanged();
  if (peer_ != nullptr) peer_->OnHostPort(*this, true, clock_.NowUs());
  lastStatus_ = 0;
  return true;
}

void SimulatedWire::RSdone() {
  // Closing a port whose device has gone tells the device that came back nothing.
  const bool wasLive = HostLive();
  hostOpen_ = false;
  hungUp_ = false;
  openPort_.clear();
  hostInput_.clear();
  txQueue_.clear();
  dtr_ = false;
  rts_ = false;
  // The peer hears both lines low and then the close, only when the port was live and the device
  // is connected.
  if (wasLive && peer_ != nullptr && connected_) {
    peer_->OnModemLines(*this, dtr_, rts_, clock_.NowUs());
    peer_->OnHostPort(*this, false, clock_.NowUs());
  }
}

bool SimulatedWire::RSinitbps(const std::string& selectedPort, std::int32_t bps, char parity) {
  lastStatus_ = 1;
  txQueue_.clear();
  if (selectedPort.empty()) return false;
  // With the same port, rate and normalised parity on a live port, nothing is reopened. Timers get
  // a message pass, pending input is dropped, and DTR and RTS keep their state.
  if (HostLive() && openPort_ == selectedPort && hostLine_ == LineSetting{bps, NormalParity(parity)}) {
    clock_.ProcessMessages();
    hostInput_.clear();
    return true;
  }
  // RSopen leaves DTR and RTS low, so the peer sees the open with both lines low and then both
  // high.
  if (!RSopen(selectedPort, bps, parity)) return false;
  lastStatus_ = 0;
  dtr_ = true;
  rts_ = true;
  ModemLinesChanged();
  return true;
}

bool SimulatedWire::RSread(std::uint8_t& b) {
  // A port lost to Disconnect reports EIO. A closed port or an empty buffer just returns false and
  // keeps the last status.
  if (hungUp_ || (hostOpen_ && !connected_)) {
    lastStatus_ = EIO;
    return false;
  }
  if (!hostOpen_ || hostInput_.empty()) return false;
  b = hostInput_.front();
  hostInput_.pop_front();
  lastStatus_ = 0;
  return true;
}

void SimulatedWire::RSadd(std::string_view bytes) {
  if (!hostOpen_) return;
  for (char c : bytes) {
    // Adding 1500 bytes in one call sends the first 1024 when the 1025th comes and keeps 476
    // queued until RSflush.
    if (txQueue_.size() >= kTxQueueBytes) RSflush();
    txQueue_.push_back(c);
  }
}

void SimulatedWire::RSflush() {
  const std::string queued = std::move(txQueue_);
  txQueue_.clear();
  SendFromHost(queued);
}

void SimulatedWire::RSwrite(std::string_view bytes) { SendFromHost(bytes); }

void SimulatedWire::SendFromHost(std::string_view bytes) {
  if (!HostLive() || bytes.empty()) return;
  for (char c : bytes) {
    const std::uint64_t start = std::max(clock_.NowUs(), hostLineFreeUs_);
    const std::uint64_t arrival = start + ByteTimeUs(hostLine_);
    hostLineFreeUs_ = arrival;
    toDevice_.push_back({arrival, static_cast<std::uint8_t>(c), hostLine_});
  }
  hostSent_.append(bytes);
}

void SimulatedWire::RSclear(std::uint16_t ms) {
  // Input is discarded on every pass until ms have passed, and a byte arriving mid-wait ends
  // WaitFor early so the next pass drops it. The remaining time is rounded up, so a wait is never
  // 0 ms while time remains. With ms 0, it clears once, lets timers run and returns.
  const std::uint64_t deadline = clock_.NowUs() + std::uint64_t{ms} * 1000;
  for (;;) {
    hostInput_.clear();
    clock_.ProcessMessages();
    if (clock_.NowUs() >= deadline) break;
    const std::uint64_t left = (deadline - clock_.NowUs() + 999) / 1000;
    clock_.WaitFor(static_cast<std::uint32_t>(left), [this] { return HostInputReady(); });
  }
  hostInput_.clear();
}

void SimulatedWire::WaitInput(std::uint32_t ms) {
  // A port that is gone has nothing to wait for: the time passes all the same.
  clock_.WaitFor(ms, [this] { return HostLive() && HostInputReady(); });
}

bool SimulatedWire::RSgetCTS() { return HostLive() && peer_ != nullptr && peer_->Cts(); }

void SimulatedWire::RSsetDTR() {
  if (!hostOpen_) return;
  dtr_ = true;
  ModemLinesChanged();
}

void SimulatedWire::RSclrDTR() {
  if (!hostOpen_) return;
  dtr_ = false;
  ModemLinesChanged();
}

void SimulatedWire::RSsetRTS() {
  if (!hostOpen_) return;
  rts_ = true;
  ModemLinesChanged();
}

void SimulatedWire::RSclrRTS() {
  if (!hostOpen_) return;
  rts_ = false;
  ModemLinesChanged();
}

void SimulatedWire::ModemLinesChanged() {
  if (peer_ != nullptr && HostLive()) peer_->OnModemLines(*this, dtr_, rts_, clock_.NowUs());
}

std::optional<std::uint64_t> SimulatedWire::NextWakeUs() const {
  std::optional<std::uint64_t> next;
  auto earlier = [&next](std::uint64_t t) { next = next ? std::min(*next, t) : t; };
  if (!toDevice_.empty()) earlier(toDevice_.front().ArrivalUs);
  if (!toHost_.empty()) earlier(toHost_.front().ArrivalUs);
  if (peer_ != nullptr) {
    if (const auto wake = peer_->NextWakeUs()) earlier(*wake);
  }
  return next;
}

void SimulatedWire::RunUntil(std::uint64_t us) {
  for (;;) {
    const std::optional<std::uint64_t> next = NextWakeUs();
    if (!next || *next > us) return;
    const std::uint64_t t = *next;
    // Each pass handles one event and then recomputes the next wake. When times tie, a byte to the
    // program goes first, then a byte to the device, then the peer's own wake.
    if (!toHost_.empty() && toHost_.front().ArrivalUs == t) {
      const InFlight byte = toHost_.front();
      toHost_.pop_front();
      // Bytes reaching a closed or lost port are dropped. The program's current setting decides
      // garbling, so a byte in flight across a reopen at another rate arrives garbled.
      if (HostLive()) hostInput_.push_back(ReceivedAs(byte.Byte, byte.SentAs, hostLine_));
      continue;
    }
    if (!toDevice_.empty() && toDevice_.front().ArrivalUs == t) {
      const InFlight byte = toDevice_.front();
      toDevice_.pop_front();
      if (peer_ != nullptr) peer_->OnByte(*this, ReceivedAs(byte.Byte, byte.SentAs, deviceLine_), t);
      continue;
    }
    if (peer_ != nullptr) {
      peer_->OnWake(*this, t);
      // A device that does not move its own wake time on would be woken forever.
      const auto again = peer_->NextWakeUs();
      if (again && *again <= t) return;
    }
  }
}

}  // namespace quillon
