// The serial port on Linux, written directly against termios and the tty ioctls.
//
// Why not QSerialPort: its reads go through a buffer of its own that the event loop fills,
// so "is a byte queued?" depends on when events last ran, and its writes are buffered and
// sent later by the event loop, while this link must answer from the device's queue at
// once (FIONREAD), send a whole transmit queue in one write per flush, set rates such as
// 6400 bit/s exactly (termios2), take the port exclusively (TIOCEXCL and flock together),
// and report line errors of the last read (the driver's error counters). Each of those is
// one system call here.
//
// Exclusive use. A port is taken with flock(LOCK_EX | LOCK_NB) and then TIOCEXCL. Refused:
// a port another Quillon holds (either mechanism), a port held by a program that flocks it,
// and, for an unprivileged user, a port a program holds with TIOCEXCL (the open fails with
// EBUSY; the superuser is not stopped by TIOCEXCL). Not detected: a program that has the
// device open with neither (a plain open, as `cat` or `stty` do), and UUCP lock files in
// /var/lock, which are not looked at.
//
// Modem lines. The kernel raises DTR and RTS when a tty is opened (and when its rate
// leaves 0); RSopen lowers both once the port is configured, before it returns. With
// HUPCL set, closing the port lowers them again.
//
// A lost device. A USB converter pulled out, or a pseudo-terminal whose other end closed,
// hangs the terminal up: poll reports POLLHUP and every read, FIONREAD and write fails with
// EIO (or ENXIO, ENODEV). The link then counts the port as lost (PortLost) until it is
// closed, and waits on it only for time and window events, so that a gone device costs no
// CPU and every wait of the run sees the loss at its next turn.
//
// Line errors. After each read LastStatus is the errno of a failed read, or 0, or the
// kLine* bits of the errors the driver counted since the previous read (TIOCGICOUNT).
// Drivers without error counters (pseudo-terminals among them) report none.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "link/event_pump.h"
#include "link/serial_link.h"

namespace quillon {

// LastStatus bits for line errors seen since the previous read.
inline constexpr std::int32_t kLineFramingError = 0x100;
inline constexpr std::int32_t kLineParityError = 0x200;
inline constexpr std::int32_t kLineOverrun = 0x400;  // the UART's or the driver's buffer
inline constexpr std::int32_t kLineBreak = 0x800;

inline constexpr std::size_t kTxQueueSize = 1024;

enum class ModemLine { Dtr, Rts };

// The driver's running totals of line errors.
struct LineCounters {
  std::uint32_t Frame = 0;
  std::uint32_t Parity = 0;
  std::uint32_t Overrun = 0;
  std::uint32_t Break = 0;
  std::uint32_t BufferOverrun = 0;
};

class PosixSerialLink : public SerialLink {
 public:
  // Turns a port name into the path to open; empty = no such port.
  using PathResolver = std::function<std::string(std::string_view name)>;

  // Resolves names through the port list (DevicePathOf).
  explicit PosixSerialLink(EventPump& pump);
  PosixSerialLink(EventPump& pump, PathResolver resolve);
  ~PosixSerialLink() override;
  PosixSerialLink(const PosixSerialLink&) = delete;
  PosixSerialLink& operator=(const PosixSerialLink&) = delete;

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
  bool PortLost() const override { return lost_; }
  // The port's name resolves to a path (the ports folder or the machine's device list) and
  // that path leads to something that exists: a ports-folder link whose device has gone is
  // dangling, and counts as absent.
  bool PortPresent(const std::string& name) const override;
  std::string OpenError() const override { return openError_; }
  const std::string& OpenPort() const override { return openPort_; }
  std::int32_t OpenBaud() const override { return openBaud_; }
  char OpenParity() const override { return openParity_; }

  bool IsOpen() const { return fd_ >= 0; }
  // Bytes waiting in the transmit queue.
  std::uint16_t TxCount() const { return txCount_; }
  // Bytes a flush could not deliver because the port failed or stopped taking data, and
  // the errno of the last such failure (0 = none yet).
  std::uint64_t TxDropped() const { return txDropped_; }
  int LastWriteError() const { return lastWriteError_; }

 protected:
  // Every change of DTR or RTS on the open port goes through here.
  virtual void DriveLine(ModemLine line, bool raised);
  // The TIOCM_* bits of the open port; false when the port cannot tell.
  virtual bool ReadModemStatus(int& bits);
  // The driver's line-error totals; false when the driver keeps none.
  virtual bool ReadLineCounters(LineCounters& counters);
  // The open port's file descriptor, -1 when closed.
  int Descriptor() const { return fd_; }

 private:
  bool Configure(std::int32_t bps, char parity);
  void CloseDescriptor();
  std::int32_t LineErrorsSinceLastRead();
  void WriteAll(const std::uint8_t* data, std::size_t count);
  // Records a failed open: its reason for the operator; always false.
  bool OpenFailed(const std::string& reason);
  // Marks the port lost when error means its device is gone; true when it does.
  bool NoteDeviceError(int error);
  // Marks the port lost when the terminal reports a hang-up or an error condition.
  void CheckHangUp();

  EventPump& pump_;
  PathResolver resolve_;
  int fd_ = -1;
  std::int32_t rate_ = 0;  // rate of the open port, whoever opened it
  bool countersKnown_ = false;
  LineCounters counters_;
  std::int32_t lastStatus_ = 0;
  std::array<std::uint8_t, kTxQueueSize> txBuffer_{};
  std::uint16_t txCount_ = 0;
  std::uint64_t txDropped_ = 0;
  int lastWriteError_ = 0;
  bool lost_ = false;
  std::string openError_;
  std::string openPort_;
  std::int32_t openBaud_ = 0;
  char openParity_ = 0;
};

}  // namespace quillon
