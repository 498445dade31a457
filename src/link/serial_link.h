// The one serial port of the program: open and configure, non-blocking single-byte reads,
// the 1024-byte transmit queue, and the DTR, RTS and CTS lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // Opens and configures the named port (closing any open port first): 8 data bits, one
  // stop bit, parity 'E' even, 'O' odd (either case), anything else none; DTR and RTS low.
  virtual bool RSopen(std::string_view name, std::int32_t bps, char parity) = 0;
  // Closes the port and clears the open-port record.
  virtual void RSdone() = 0;
  // Makes selectedPort open with these settings: kept open (input drained) when already so,
  // else (re)opened, with DTR and RTS raised. False when no port is selected or it fails.
  virtual bool RSinitbps(const std::string& selectedPort, std::int32_t bps, char parity) = 0;
  // Takes one received byte if one is queued; never waits.
  virtual bool RSread(std::uint8_t& b) = 0;
  virtual void RSadd(std::string_view bytes) = 0;
  virtual void RSflush() = 0;
  virtual void RSwrite(std::string_view bytes) = 0;
  // Reads and discards for ms milliseconds.
  virtual void RSclear(std::uint16_t ms) = 0;
  // Blocks until a received byte is queued, a window event arrives or ms have passed; never
  // spins. Waits out the time when the port is closed.
  virtual void WaitInput(std::uint32_t ms) = 0;
  virtual bool RSgetCTS() = 0;
  virtual void RSsetDTR() = 0;
  virtual void RSclrDTR() = 0;
  virtual void RSsetRTS() = 0;
  virtual void RSclrRTS() = 0;

  // 1 while RSinitbps works or found the port open; 0 right after it (re)opened the port;
  // after a read, the error of that read (0 = none).
  virtual std::int32_t LastStatus() const = 0;
  // The open port's device has gone (unplugged, hung up, or failing every read and write
  // with an error that means it is no longer there). Stays set until the port is closed.
  virtual bool PortLost() const { return false; }
  // Whether the named port is there now: listed, with its device present. A USB-serial
  // device that restarts takes its port away for a while and brings it back; the run polls
  // this while it waits for it. Never opens or touches the port.
  virtual bool PortPresent(const std::string& name) const = 0;
  // Why the last open failed, in words for the operator ("permission denied", with what to
  // do about it); empty when it did not fail.
  virtual std::string OpenError() const { return {}; }
  virtual const std::string& OpenPort() const = 0;
  virtual std::int32_t OpenBaud() const = 0;
  virtual char OpenParity() const = 0;
};

}  // namespace quillon
