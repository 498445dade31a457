// The device's side of a serial line carried by a pseudo-terminal, in real time.
//
// The updater opens the terminal's slave side as its serial port (through a symbolic link
// COMn in its ports folder); the simulated device sits behind the master side. The line
// keeps a slave descriptor of its own open, so the terminal lives on while the updater
// closes and reopens the port, and so the device can read the updater's line settings
// (rate and parity) from the slave side at any time.
//
// A pseudo-terminal passes bytes on at once; this class puts the line's timing back: each
// byte occupies its direction for ByteTimeUs at the sender's setting, and a byte heard at a
// setting other than the sender's arrives garbled (ReceivedAs), as on the in-memory wire.
//  - Updater to device: the bytes read from the master go on the line when they are read
//    (or when the line is free), at the updater's current setting; each reaches the device
//    at the end of its transmission time.
//  - Device to updater: DeviceSend puts bytes on the line at the device's setting; each is
//    written to the master at the end of its transmission time, garbled when the updater's
//    setting differs at that moment. A byte the updater's input buffer cannot take is lost,
//    like a UART overrun.
// While more than kMaxLineBacklog bytes of the updater wait for the line, no more are read,
// so the updater's writes block as they would on a slow port.
//
// Parity: the pseudo-terminal driver drops the parity-enable flag from every setting it is
// given, so even parity and no parity look alike on the slave side; only odd parity leaves
// a trace (the odd flag). When the updater's port shows no parity trace, the line takes
// its parity to agree with the device's unless the device is set to odd parity. A terminal
// that keeps the flag is read exactly.
//
// Modem lines: a pseudo-terminal has no DTR, RTS or CTS, so OnModemLines is never called
// and the device's Cts cannot reach the updater. Nor does the line see the updater open or
// close the port (OnHostPort is never called): the line's own slave descriptor keeps the
// terminal alive, as it must.
//
// Vanishing: Disconnect closes the terminal (the updater's descriptor is hung up, the slave's
// path and the published link disappear); Reconnect makes a new terminal, as a USB-serial
// device that re-enumerates gets a new device node, and publishes it under the link it had
// (or another one). While the line is away the device's own wake-ups still come.
//
// Times are microseconds on the caller's clock (RealTimeDriver: since its start). One
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/simulated_wire.h"

namespace quillon::sim {

// Bytes of the updater waiting for the line beyond which no more are taken in.
inline constexpr std::size_t kMaxLineBacklog = 4096;

class PtyLine final : public DeviceEnd {
 public:
  // A new raw pseudo-terminal pair; nullptr with a message in error when none can be made.
  static std::unique_ptr<PtyLine> Create(std::string& error);
  ~PtyLine() override;
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // The slave's path (/dev/pts/N), which the updater opens; a Reconnect makes a new one.
  const std::string& SlavePath() const { return slavePath_; }
  // The master descriptor, -1 after Disconnect.
  int MasterFd() const { return master_; }

  // Makes linkPath a symbolic link to the slave. The folder is created when missing; an
  // existing entry is replaced only when it is a symbolic link (dangling ones included).
  // False with a message in error otherwise.
  bool Publish(const std::string& linkPath, std::string& error);
  // Removes the published link, when it still points to this terminal.
  void Unpublish();
  const std::string& LinkPath() const { return linkPath_; }

  void Attach(WirePeer* peer) { peer_ = peer; }
  bool Connected() const override { return connected_; }
  // Why the last Reconnect failed.
  const std::string& LastError() const { return lastError_; }

  // ---- the updater's side, in real time ----
  // Whether the line takes more bytes of the updater now.
  bool WantsHostBytes() const { return connected_ && toDevice_.size() < kMaxLineBacklog; }
  // Reads what the updater wrote and puts it on the line from nowUs. False when the
  // master failed (nothing more will come).
  bool TakeHostBytes(std::uint64_t nowUs);
  // Hands the device every byte and wake-up due by nowUs, in time order, and writes the
  // device's bytes due by then to the updater.
  void RunUntil(std::uint64_t nowUs);
  // The time of the next byte to hand over or write, or of the device's next wake-up.
  std::optional<std::uint64_t> NextEventUs() const;
  // When the driver next needs to run: as NextEventUs, except that the updater's bytes on
  // the way to the device are handed over together once the last of them has arrived (each
  // still with its own arrival time). A command the updater writes in one go is answered
  // after its last byte anyway; waking for every byte would cost the simulator a wake-up per
  // byte time. A device that reacts in the middle of such a burst answers late by at most
  // the rest of the burst.
  std::optional<std::uint64_t> NextWakeUs() const;
  // The updater's rate and parity as the slave shows them (Bps 0 when unreadable).
  LineSetting HostLine() const;

  // ---- DeviceEnd ----
  void DeviceSend(std::string_view bytes, std::uint64_t atUs) override;
  void SetDeviceLine(const LineSetting& line) override { deviceLine_ = line; }
  const LineSetting& DeviceLine() const override { return deviceLine_; }
  // The port disappears: the terminal is closed (the updater's reads and writes fail, the
  // slave's path vanishes) and the published link is removed.
  void Disconnect() override;
  // The port comes back on a new pseudo-terminal, published where the link was, or, when
  // name is not empty, at name: a path when it holds a '/', else a name in the folder of the
  // link. The updater's old descriptor stays hung up; a fresh open of the link reaches the
  // new terminal. False (and the line stays away) when no terminal can be made or published.
  bool ReconnectAs(const std::string& name) override;
  // The name of the published link (COMn).
  std::string PortName() const override;

 private:
  // The next event; with wholeBurst the updater's bytes on the way count by their last one.
  std::optional<std::uint64_t> Next(bool wholeBurst) const;
  // A setting as the line knows it. ParityHidden: read from a terminal that cannot tell no
  // parity from even parity.
  struct SeenSetting {
    LineSetting Line;
    bool ParityHidden = false;
  };
  struct InFlight {
    std::uint64_t ArrivalUs;
    std::uint8_t Byte;
    SeenSetting SentAs;
  };

  PtyLine(int master, int slave, std::string slavePath);
  SeenSetting ReadHostSetting() const;
  // The updater's setting, its hidden parity taken as agreeing with the device's when it can.
  static LineSetting Resolved(const SeenSetting& host, const LineSetting& device);
  void CloseTerminal();

  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  bool parityHidden_ = true;  // the terminal drops the parity-enable flag
  std::string linkPath_;
  // Where the link was last published: a Reconnect publishes there again.
  std::string returnPath_;
  std::string lastError_;
  WirePeer* peer_ = nullptr;
  bool connected_ = true;
  LineSetting deviceLine_{115200, 'N'};
  std::deque<InFlight> toDevice_;
  std::deque<InFlight> toHost_;
  std::uint64_t hostLineFreeUs_ = 0;
  std::uint64_t deviceLineFreeUs_ = 0;
  // A device whose wake-up time does not move on after OnWake is woken again no sooner
  // than this, so a real-time loop cannot spin on it.
  std::uint64_t peerWakeFloorUs_ = 0;
};

}  // namespace quillon::sim
