// A serial line held in memory on the virtual clock: the program's end is a SerialLink, the
// other end a simulated device. Every byte takes its transmission time at the line rate
// (start bit, 8 data bits, a parity bit when there is one, stop bit), each direction is
// busy while it carries a byte, and a byte sent at a rate or parity other than the one the
// receiving end listens on arrives as garbage, as it would on a real line.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "link/serial_link.h"
#include "link/virtual_clock.h"

namespace quillon {

// Rate and parity of one end of the line ('N', 'E' or 'O').
struct LineSetting {
  std::int32_t Bps = 0;
  char Parity = 'N';
  bool operator==(const LineSetting&) const = default;
};

// Microseconds one byte occupies the line at this setting (rounded up).
std::uint64_t ByteTimeUs(const LineSetting& line);
// What a receiver at one setting makes of a byte sent at another: the byte itself when the
// settings agree, else a garbled byte (never equal to b).
std::uint8_t ReceivedAs(std::uint8_t b, const LineSetting& sent, const LineSetting& heard);

// The device's side of a line, whatever carries it (the in-memory wire on the virtual clock,
// or a pseudo-terminal in real time).
class DeviceEnd {
 public:
  virtual ~DeviceEnd() = default;
  // The device sends bytes; they go on the line at atUs or as soon as it is free.
  virtual void DeviceSend(std::string_view bytes, std::uint64_t atUs) = 0;
  // The rate and parity the device's UART is set to.
  virtual void SetDeviceLine(const LineSetting& line) = 0;
  virtual const LineSetting& DeviceLine() const = 0;
  // The device drops off (a USB converter pulled, or a USB-serial device that restarts): the
  // port disappears. A descriptor the program still holds on it stays hung up for good.
  virtual void Disconnect() = 0;
  // The port appears again after a Disconnect, as a new device: under the name it went by,
  // or under name when that is not empty. False when it cannot come back (it stays away).
  virtual bool ReconnectAs(const std::string& name) = 0;
  bool Reconnect() { return ReconnectAs({}); }
  virtual bool Connected() const = 0;
  // The name the port goes by now ("" when it has none of its own).
  virtual std::string PortName() const = 0;
};

// The device end of the line.
class WirePeer {
 public:
  virtual ~WirePeer() = default;
  // A byte has arrived at the device (already garbled when the settings disagreed).
  virtual void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) = 0;
  // The device's next timed action of its own; nullopt = none.
  virtual std::optional<std::uint64_t> NextWakeUs() const { return std::nullopt; }
  virtual void OnWake(DeviceEnd& /*line*/, std::uint64_t /*atUs*/) {}
  // The program changed DTR or RTS, or opened or closed the port (both lines low when closed).
  virtual void OnModemLines(DeviceEnd& /*line*/, bool /*dtr*/, bool /*rts*/, std::uint64_t /*atUs*/) {}
  // The program opened (open) or closed the port. A line that cannot see it (a pseudo-terminal)
  // never calls it.
  virtual void OnHostPort(DeviceEnd& /*line*/, bool /*open*/, std::uint64_t /*atUs*/) {}
  // The CTS line as the device drives it.
  virtual bool Cts() const { return false; }
};

class SimulatedWire final : public SerialLink, public WakeSource, public DeviceEnd {
 public:
  explicit SimulatedWire(VirtualClock& clock);
  ~SimulatedWire() override;
  SimulatedWire(const SimulatedWire&) = delete;
  SimulatedWire& operator=(const SimulatedWire&) = delete;

  VirtualClock& Clock() { return clock_; }
  void Attach(WirePeer* peer) { peer_ = peer; }

  // ---- the device end ----
  void SetDeviceLine(const LineSetting& line) override { deviceLine_ = line; }
  const LineSetting& DeviceLine() const override { return deviceLine_; }
  void DeviceSend(std::string_view bytes, std::uint64_t atUs) override;
  // The port disappears: opens fail, reads fail, writes are lost. The program's open port
  // stays hung up (PortLost) until it closes or reopens it, also once the port is back.
  void Disconnect() override;
  // The port is back, under name when that is not empty: from then on only that name opens
  // it, and the old one is absent.
  bool ReconnectAs(const std::string& name) override;
  // The name the port goes by; opens and presence checks of another name fail. Empty (the
  // default) = the port answers to any name.
  void SetPortName(std::string name) { portName_ = std::move(name); }
  std::string PortName() const override { return portName_; }
  bool Connected() const override { return connected_; }

  // ---- observations ----
  // Every byte the program put on the line, and every byte the device put on it.
  const std::string& HostSent() const { return hostSent_; }
  const std::string& DeviceSent() const { return deviceSent_; }
  // Rate and parity of the program's open port (Bps 0 = closed).
  LineSetting HostLine() const { return hostOpen_ ? hostLine_ : LineSetting{}; }
  // How often the program opened the port.
  int Opens() const { return opens_; }

  // ---- SerialLink ----
  bool RSopen(std::string_view name, std::int32_t bps, char parity) override;
  void RSdone() override;
  bool RSinitbps(const std::string& selectedPort, std::int32_t bps, char parity) override;
  bool RSread(std::uint8_t& b) override;
  void RSadd(std::string_view bytes) override;
  void RSflush() override;
  void RSwrite(std::string_view bytes) override;
  void RSclear(std::uint16_t ms) override;
  void WaitInput(std::uint32_t ms) override;
  bool RSgetCTS() override;
  void RSsetDTR() override;
  void RSclrDTR() override;
  void RSsetRTS() override;
  void RSclrRTS() override;
  std::int32_t LastStatus() const override { return lastStatus_; }
  // The port was open when its device dropped off.
  bool PortLost() const override { return hostOpen_ && hungUp_; }
  bool PortPresent(const std::string& name) const override {
    return connected_ && !name.empty() && (portName_.empty() || name == portName_);
  }
  std::string OpenError() const override { return openError_; }
  const std::string& OpenPort() const override { return openPort_; }
  std::int32_t OpenBaud() const override { return hostOpen_ ? hostLine_.Bps : 0; }
  char OpenParity() const override { return hostLine_.Parity; }

  // ---- WakeSource ----
  std::optional<std::uint64_t> NextWakeUs() const override;
  void RunUntil(std::uint64_t us) override;

 private:
  struct InFlight {
    std::uint64_t ArrivalUs;
    std::uint8_t Byte;
    LineSetting SentAs;
  };
  void SendFromHost(std::string_view bytes);
  void ModemLinesChanged();
  bool HostInputReady() const { return !hostInput_.empty(); }
  // The program's open port reaches the device: it is open, and its device has not dropped
  // off since it was opened.
  bool HostLive() const { return hostOpen_ && !hungUp_; }

  VirtualClock& clock_;
  WirePeer* peer_ = nullptr;
  LineSetting deviceLine_{};
  LineSetting hostLine_{};
  bool hostOpen_ = false;
  bool connected_ = true;
  bool hungUp_ = false;  // the program's open port lost its device
  bool dtr_ = false;
  bool rts_ = false;
  std::string openPort_;
  std::string portName_;
  std::string openError_;
  std::int32_t lastStatus_ = 0;
  int opens_ = 0;
  std::string txQueue_;
  std::deque<InFlight> toDevice_;
  std::deque<InFlight> toHost_;
  std::deque<std::uint8_t> hostInput_;
  std::uint64_t hostLineFreeUs_ = 0;
  std::uint64_t deviceLineFreeUs_ = 0;
  std::string hostSent_;
  std::string deviceSent_;
};

}  // namespace quillon
