// A simulated device: the boot loader of one device type as the updater's procedures expect
// it to behave, seen from the device's side of the line. It is a WirePeer, so it runs on the
// in-process simulated wire (virtual clock) and behind a pseudo-terminal (real time) alike.
//
// The device sets its own line rate: at its first wake (time 0, or as soon as the driver runs
// it) it puts its UART at BootLine(), and it changes it itself on a speed command and after a
// restart. A driver may set the line to BootLine() beforehand; that changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_wire.h"

namespace quillon::sim {

// Faults the device (or its line) can be told to show. Rates are chances (0..1); every draw
// comes from one generator seeded with Seed, so a run can be repeated exactly.
struct FaultPlan {
  double DropRate = 0;          // per byte: a byte on the line (either direction) is lost
  double CorruptRate = 0;       // per byte: a byte on the line arrives with one bit flipped
  double NoiseRate = 0;         // per reply: before it, a burst of random bytes goes out
  std::uint32_t NoiseBurstMax = 8;
  std::uint64_t SilentFromMs = 0;  // from this moment the device sends nothing ...
  std::uint64_t SilentForMs = 0;   // ... for this long (0 = never silent); it still listens
  int ResetAtWrite = -1;        // the device resets in the middle of this block write (0-based
                                // count of block writes; -1 = never): half the block is written
  int DisconnectAtWrite = -1;   // the link disappears in the middle of this block write
  std::uint32_t SlowAckMs = 0;  // extra delay before every "+"
  int StuckCellAt = -1;         // offset in the memory of a cell that always reads StuckValue
  std::uint8_t StuckValue = 0;  // (-1 = no such cell)
  std::uint64_t Seed = 1;
};

// What the device is and holds at the start.
struct DeviceSetup {
  // Set by the caller (the program reads --type itself); ParseDeviceOptions also takes --type.
  std::uint16_t DeviceType = 0;
  // Type and version of the boot loader (ISP module) it answers identification with.
  std::uint16_t IspModuleType = 0;  // 0 = the device type
  std::string IspVersion = "1.05";  // digit, point, two digits; from "5.00" on the module
                                    // takes the newer erase and write command bytes
  // Form of the identification reply: 'Y' (8 bytes), 'V' (11), 'W' (7), 'L' (9), 'v' (6), or
  // '-' for the four bytes 31 30 33 94; 0 = 'V' for the FF-frame types, 'Y' for the others.
  char IdentifyForm = 0;
  std::uint8_t IdentifyExtra = 0;   // the extra byte of the 'L' form
  // The firmware image the device holds: a container payload as the updater carries it
  // (plain, deciphered); empty = erased memory.
  std::vector<std::uint8_t> Firmware;
  // Container kind and length of the image the memory is laid out for (size class). Length 0
  // = the firmware's length + 4; with neither length nor firmware the device type's own
  // layout (kind and length) applies and ContainerKind is not looked at.
  std::uint8_t ContainerKind = 0;
  std::int32_t ContainerLength = 0;
  std::uint32_t SerialNumber = 0;
  // Region register: 'W', 'B', 'G' or 'Y' for the four region patterns, 0xFF = all FF (no
  // region set). RegionBytes, when it holds 8 bytes, is the register instead.
  std::uint8_t Region = 0xFF;
  std::vector<std::uint8_t> RegionBytes;
  // Option registers as the chip reports them (the values of its read answer without checks,
  // protection byte first where the family has one); empty = a fresh chip of its family.
  std::vector<std::uint8_t> OptionBytes;

  // Restart behaviour. At power-on and after a restart the device is silent for
  // RestartSilentMs (not at the first power-on), says its restart announcement (nullopt = the
  // type's own, e.g. "rdy"), and its boot loader waits for the updater: for BootWindowMs, after
  // which the application starts, or, with 0, until the updater enters it (the updater's
  // restart mode). With StartInApplication the device runs its application from the start and
  // only PowerCycle brings the boot loader back. RestartSilentMs is the time a self-updating
  // device spends copying its new firmware into place (--copy-ms); one longer than the
  // updater waits is a device that announces itself late.
  std::uint32_t RestartSilentMs = 300;
  // The port at a restart (the restart command, a power cycle, a reset, the reset text, the
  // re-enumeration of a USB-serial device's application into its boot loader): a USB-serial
  // device's port disappears for VanishMs and comes back as a new device (0 = it stays;
  // nullopt = the type's own: kUsbVanishMs for ReattachingUsbSerialType, else 0). While it is
  // away the device hears nothing and says nothing; it powers on RestartSilentMs after its
  // port is back.
  std::optional<std::uint32_t> VanishMs;
  // The port vanishes and never comes back.
  bool NeverReturn = false;
  // The name the port comes back under (empty = its own): a port name COMn, or for a line
  // published in a ports folder also a path.
  std::string ReturnAs;
  // Times the port comes and goes again (kFlapMs each way) before it stays.
  std::uint32_t Flaps = 0;
  // Bytes that restart the device whenever it hears them on the line, raw, whatever it is
  // doing (the fixed reset text of 179, the guard request of 166..168); empty = none.
  std::string ResetText;
  // The device is switched on this long after the line is connected (the operator's power
  // cycle that restart mode waits for); until then it hears nothing and says nothing.
  std::uint32_t PowerOnAfterMs = 0;
  std::uint32_t BootWindowMs = 0;
  bool StartInApplication = false;
  // Frames the application of the enciphered handshake sends before its valid answer, in
  // order: 'c' a frame whose CRC does not match, 'l' a frame announcing 248 bytes.
  std::string CipherLeadFrames;
  // A family-H device on a direct connection: it takes its commands unframed instead of in
  // "VG" frames.
  bool DirectConnection = false;
  // Bytes the challenge boot loaders send before their first "ISP" challenge (line noise, a
  // cut-off challenge).
  std::string ChallengeLead;

  // The application's entry: the rate it listens at (0 = its type's own), the parameter word it
  // expects (0 = its type's own), which of its type's entry strings it takes (0 = the first),
  // and when, after it starts, the operator starts its boot loader by a service function on
  // the device (0 = never).
  std::int32_t EntryBps = 0;
  std::uint16_t EntryWord = 0;
  std::uint8_t EntryVariant = 0;
  // The boot-loader generation of a two-generation device: 1 older, 2 newer, 0 its type's own.
  std::uint8_t Generation = 0;
  std::uint32_t ServiceFunctionAfterMs = 20000;
  std::optional<std::string> RestartAnnounce;
  // Time the boot loader takes: between its "????????" prompts, to answer a command, to erase,
  // for a whole blank check, and to write one block.
  std::uint32_t PromptEveryMs = 250;
  std::uint32_t ReplyDelayUs = 500;
  std::uint32_t EraseMs = 400;
  std::uint32_t BlankCheckMs = 200;
  std::uint32_t WriteUs = 2000;

  // The application's entry side of the GSM modules, the string-and-acknowledge devices and
  // the card bus.
  std::int32_t ListenBps = 0;        // the one rate the application answers at (0 = its type's own)
  std::uint8_t MinCount = 0;         // a count-mode GSM module refuses a smaller count byte
  std::vector<std::uint8_t> Cards;   // card bus: addresses of its cards (empty = one card at 0)
  int SilentCard = -1;               // card bus: the card that never answers (-1 = none)
  int GarbageCard = -1;              // card bus: the card whose first answer is garbage (-1 = none)

  FaultPlan Faults;

  // A module on the expander bus: its boot loader takes the requests the bus hands it (already
  // de-framed and addressed to it) and answers in FF frames from this address, every answer
  // led by the code of the request it answers (an acknowledgement too). Unset for a device
  // alone on its line.
  std::optional<std::uint16_t> BusAddress;

  // Told when the boot loader takes a block write command and begins writing the block: the
  // 0-based count of block writes (as ResetAtWrite counts them), before the block is in memory
  // and before any fault planned for that write. quillon-sim uses it to tell a script that an
  // update is in the middle of its writes.
  std::function<void(int index)> OnBlockWrite;
};

// One line of the command log.
struct LogEntry {
  std::uint64_t AtUs = 0;
  std::string Text;
};

// Counters behind the summary.
struct DeviceStats {
  std::map<std::string, int> Commands;  // commands taken, by name ("Y", "0x8B", ...)
  std::map<std::string, int> Anomalies; // "bad_check", "broken_frame", "unexpected_command", ...
  int Frames = 0;            // good frames received
  int BlocksWritten = 0;     // block writes carried out (a write cut by a reset counts not)
  int Erases = 0;
  int Restarts = 0;          // restarts and resets, power cycles included
  int Resyncs = 0;           // resynchronisation patterns heard
  int Dropped = 0;           // bytes lost on the line (both directions)
  int Corrupted = 0;         // bytes garbled on the line (both directions)
  int NoiseBursts = 0;
  int Silenced = 0;          // bytes not sent because the device was silent
  bool Disconnected = false;
  int PortGone = 0;          // times the port vanished at a restart
  int PortBack = 0;          // times it came back
  std::uint64_t BytesReceived = 0;  // bytes the device took off the line
  std::uint64_t BytesSent = 0;      // bytes the device put on the line
};

class SimDevice : public WirePeer {
 public:
  // The command log so far (time-stamped).
  virtual const std::vector<LogEntry>& Log() const = 0;
  virtual const DeviceStats& Stats() const = 0;
  // The summary a test or the program prints at the end: commands seen, anomalies (frames
  // with bad checks, unexpected commands), blocks written, a digest of the memory. JSON.
  virtual std::string SummaryJson() const = 0;
  // The device's memory as it stands (all parts, in address order): the main memory laid out
  // as the image (block i at i * 128), then the second processor's or second part's memory.
  virtual const std::vector<std::uint8_t>& Memory() const = 0;
  // Size of the main memory at the front of Memory().
  virtual std::size_t MainMemorySize() const = 0;
  // The rate and parity of the device's UART at power-on.
  virtual LineSetting BootLine() const = 0;
  // The device loses power at atUs and comes back as after a restart: silent for
  // RestartSilentMs, then its announcement and its boot loader (the operator's power cycle).
  virtual void PowerCycle(std::uint64_t atUs) = 0;
};

// How long the port of a USB-serial device type is away at a restart unless the setup says.
inline constexpr std::uint32_t kUsbVanishMs = 1500;
// How long a flapping port stays each time it comes back before it settles, and away each
// time it vanishes again.
inline constexpr std::uint32_t kFlapMs = 300;
// The time the device's port is away at a restart (0 = it stays), the type's own when the
// setup does not say.
std::uint32_t VanishMsOf(const DeviceSetup& setup);

// The digest of a memory in the summary: CRC-32 (polynomial 04C11DB7 from FFFFFFFF, no
// reflection, no final inversion).
std::uint32_t MemoryDigest(std::span<const std::uint8_t> memory);

// Builds the simulated device for the setup; nullptr with a message in error when the
// device type is not one the simulator knows or the setup does not fit it.
std::unique_ptr<SimDevice> MakeSimDevice(const DeviceSetup& setup, std::string& error);

// Reads the device options of the quillon-sim command line (everything but the transport
// options; --type is taken too) into setup; false with a message in error for a bad option.
// Both "--name value" and "--name=value" are accepted.
bool ParseDeviceOptions(const std::vector<std::string>& args, DeviceSetup& setup, std::string& error);
// One line per device option, for the program's usage text.
std::string DeviceOptionsUsage();

}  // namespace quillon::sim
