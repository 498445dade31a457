// One program instance: every record the updater keeps between events lives here, under
// the names the rest of the code uses for them. Nothing of it is global.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bus_modules.h"
#include "core/file_server_cache.h"
#include "core/operator.h"
#include "core/run_report.h"
#include "core/run_state.h"
#include "core/program_files.h"
#include "core/records.h"
#include "core/link_options.h"

namespace quillon {

class EventPump;
class HidDeviceHandle;
class SerialLink;
class StatusBoard;

// ---- Protocol state records (see the protocol state section of Context) ----

// Reply payload bytes waiting to be taken: written at Head, taken at Tail, empty when they are
// equal; both indexes wrap from 1024 to 0. A full ring is not detected: new bytes then replace
// unread ones.
struct ReplyRing {
  static constexpr std::uint16_t kSize = 1024;
  std::array<std::uint8_t, kSize> Bytes{};
  std::uint16_t Head = 0;
  std::uint16_t Tail = 0;
};

// Assembly buffer of the hex text replies; Count bytes are held.
struct HexReplyBuffer {
  static constexpr std::uint16_t kSize = 1024;
  std::array<std::uint8_t, kSize> Bytes{};
  std::uint16_t Count = 0;
};

// Bytes handed over by the USB HID data event: Count bytes are still to be read, from ReadPos.
struct HidReplyBuffer {
  static constexpr std::uint32_t kSize = 1024;
  std::array<std::uint8_t, kSize> Bytes{};
  std::uint32_t ReadPos = 0;
  std::uint32_t Count = 0;
};

struct Context {
  // Platform seams; all three must be set before the firmware is loaded.
  Operator* Dialogs = nullptr;
  FirmwareView* View = nullptr;
  ProgramFiles* Files = nullptr;

  // Command-line arguments after the program name.
  std::vector<std::string> Arguments;

  // Firmware image and store.
  FirmwareImageRecord FirmwareImage;
  FirmwareStoreRecord FirmwareStore;
  PresentTypeFlags PresentTypes;
  FirmwareListRecord FirmwareList;
  bool SetMode = false;
  std::uint16_t ContainerIndex = 0;
  bool OverwriteMode = false;
  std::uint16_t ChosenDeviceType = 0;

  // Firmware set state.
  std::vector<std::string> ContainerLines;
  bool SeveralFirmwares = false;
  bool LabelLocked = false;

  // The programming run's state.
  RunStateRecord RunState;
  // What the last run leaves for a jig's report (started afresh by every Program click).
  RunReportRecord Report;

  // Command line of an automatic run.
  std::int32_t AutoPortNumber = 0;
  bool AutoPortGiven = false;
  bool Unattended = false;
  bool FullAuto = false;
  // Nobody can see the window (the program runs without a display): nobody answers a question
  // or acts on an instruction, so the waits for a power cycle are bounded as under FullAuto.
  bool OperatorAbsent = false;
  bool UseDefaults = false;
  // FILESERVER: the run serves expander files to a control panel and the program ends with it.
  bool ServeFilesOnly = false;

  // Link state: the chosen port ("COMn"; empty = none), the link option of the port
  // dialog (0 = the device's own link), the time-out countdown in milliseconds (0 =
  // disarmed), the abort flags every wait obeys, and the keep-alive counter (0 = off).
  std::string SelectedPort;
  int LinkChoice = 0;
  // States of the port dialog's option check boxes; kept from run to run.
  LinkOptions Options;
  std::uint32_t Countdown = 0;
  bool TimedOut = false;
  bool StopRequested = false;
  std::uint16_t KeepAliveCounter = 0;
  // System tick count at the previous IspTick.
  std::uint32_t LastTick = 0;
  // Retry questions still answered Yes without asking (cleared at each run start).
  std::uint8_t RetryAutoYes = 0;

  // Device link seams: the status board a run reports to, the serial port, and time with the
  // window's message pump. Set by the window (or a test) before anything talks to a device.
  StatusBoard* Board = nullptr;
  SerialLink* Serial = nullptr;
  EventPump* Pump = nullptr;

  // USB HID link: the selected device (none = nullptr) and its caption, the re-attach wait
  // of a run, the stream framing switches, and the reassembly position of a stream reply.
  HidDeviceHandle* HidDevice = nullptr;
  std::string HidDeviceName;
  bool HidReattach = false;
  bool HidFramed = false;
  bool HidStreamReset = false;
  std::uint32_t HidStreamSequence = 0;

  // The last identification reported type 156 (returned as 131).
  bool Type156Seen = false;

  // A run ends as Stop ends it, at the next turn of any wait, once its port's device has gone
  // (PortLostSeen, set when the loss is found, cleared when the next run starts) or a signal
  // asked the program to end (InterruptSignal: its number, 0 = none; it stays for the rest of
  // the program). Each is reported once on the status board.
  bool PortLostSeen = false;
  // Set while a wait expects the device's port to go away (a USB-serial device that
  // restarts): a lost port is then the wait's own business (it closes the port and watches
  // for its return) and does not end the run.
  bool PortMayVanish = false;
  int InterruptSignal = 0;
  bool InterruptReported = false;

  // Process outcome: the exit code, and a request to end the program (after a fatal error
  // box, or at the end of an unattended run).
  std::uint32_t ExitCode = 0;
  bool TerminateRequested = false;

  // ---- Protocol state: the device link's receive buffers, reply flags and scrambler ----
  // Bytes of the binary reply frame being assembled (at most 255).
  std::string RxFrame;
  // Bytes added to RxFrame since the last frame was sent; stops counting at 255.
  std::uint8_t RxCount = 0;
  // Reply payload bytes waiting to be taken.
  ReplyRing RxRing;
  // Assembly buffer of the hex text replies.
  HexReplyBuffer HexRx;
  // Bytes delivered by the USB HID link.
  HidReplyBuffer HidRx;
  // First payload byte of the last CRC-32 or unaddressed reply longer than one byte.
  std::uint8_t LastReplyCode = 0;
  // CRC-32 family: every reply payload begins with an FF echo that is removed.
  bool ExpectFfEcho = false;
  // CRC-32 family: 1 = the next reply payload begins with E1, 2 = with E2, 0 = no prefix.
  std::uint8_t ExpectPrefix = 0;
  // S frames: when not empty, the next S frame carries these bytes in place of its body.
  std::string PendingHeader;
  // Target address on a device bus.
  std::uint16_t BusAddress = 0;
  // Address of the requests meant for every module of a bus in its boot loader (0x400 = none
  // found yet; on the reader bus a free address with bit 15 set, or 127).
  std::uint16_t BroadcastAddress = kNoBusAddress;

  // ---- Module bus state: what the bus discovery found and the operator chose ----
  BusModuleTableRecord BusModuleTable;
  // The expander bus's first identification round, made while the modules run their firmware.
  BusModuleTableRecord PhaseOneTable;
  // The check list of the modules found, and how many of its lines are enabled.
  ModuleListRecord ModuleList;
  std::int32_t EnabledModuleCount = 0;

  // ---- Expander file server ----
  // The files served to a control panel in the current run of the server.
  FileServerCacheRecord FileServerCache;
  // Link scrambler of the stuffed frames: on/off and its 32-bit state.
  bool ScramblerOn = false;
  std::uint32_t ScrambleSeed = 0;
};

}  // namespace quillon
