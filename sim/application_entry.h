// The application side of a simulated device: what its running firmware does with the bytes
// it hears until it hands over to its boot loader. It listens at its own rate (or rates),
// recognises the entry string and parameter word of its type, and starts the boot loader;
// anything else it refuses, as a device would (a wrong word, a wrong rate, a missing wake-up
// gap). Each entry family's device side is a class of its own in a file of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/simulated_wire.h"

namespace quillon::sim {

struct DeviceProfile;
struct DeviceSetup;

// How the boot loader announces itself when the application hands over to it.
enum class BootStart {
  KeyExchange,  // "????????" prompts until the key exchange and its confirmation
  Prompt,       // a single "?", then it takes commands
};

// What an application entry may do with its device.
class EntryHost {
 public:
  virtual ~EntryHost() = default;
  // Sets the device's UART (rate and parity) at atUs.
  virtual void SetUart(const LineSetting& line, std::uint64_t atUs) = 0;
  virtual const LineSetting& Uart() const = 0;
  // Sends bytes at atUs (or once what was planned before is out).
  virtual void Send(std::string bytes, std::uint64_t atUs) = 0;
  // Hands over to the boot loader. A USB-serial device whose port vanishes at a restart
  // restarts into its boot loader instead (its port re-enumerates).
  virtual void StartBootLoader(BootStart start, std::uint64_t atUs) = 0;
  // The device restarts at atUs: its boot loader comes up as after any restart.
  virtual void Restart(std::uint64_t atUs, std::string why) = 0;
  // Asks for an OnWake call at atUs.
  virtual void WakeAt(std::uint64_t atUs) = 0;
  // The device's log: a note, and a refusal (logged as the anomaly "entry_refused").
  virtual void Note(std::uint64_t atUs, std::string text) = 0;
  virtual void Refuse(std::uint64_t atUs, std::string_view what) = 0;
  virtual std::uint32_t Random() = 0;
};

class ApplicationEntry {
 public:
  virtual ~ApplicationEntry() = default;
  // The application starts: it sets its UART to the rate it listens at.
  virtual void Start(EntryHost& host, std::uint64_t atUs) = 0;
  // A byte heard while the application runs (already garbled when the rates disagree).
  virtual void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) = 0;
  // A byte a family-H device heard outside its "VG" frames while the application runs (the
  // unframed wake request); devices without the frames hear everything through OnByte.
  virtual void OnUnframedByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) {
    (void)host;
    (void)b;
    (void)atUs;
  }
  // A wake asked for with WakeAt.
  virtual void OnWake(EntryHost& host, std::uint64_t atUs) {
    (void)host;
    (void)atUs;
  }
  // The updater closed the port (seen only on a line that can show it: the in-process wire).
  virtual void OnPortClosed(EntryHost& host, std::uint64_t atUs) {
    (void)host;
    (void)atUs;
  }
  // How the boot loader announces itself when it starts at power-on, as it does when the
  // application hands over: "?" prompts, or the prompts of the key exchange.
  virtual BootStart BootAtPowerOn() const { return BootStart::Prompt; }
};

// The application entries the simulator plays. A family's device side adds its kind here and
// its class in a file of its own, and MakeApplicationEntry makes it.
enum class AppEntryKind : std::uint8_t {
  None,  // the application takes no entry string (the boot loader starts at power-on)

  // ---- The inline families of the entry table: word entries, service functions, the speed ladder,
  // the boot request, the challenge of type 7, the region entries, the word cycle, 240. ----
  WordEntry,          // wake-up, entry string and parameter word
  ServiceFunction,    // nothing from the line: the operator's service function
  SpeedLadder,        // one rung of the ladder; the boot loader answers at 28800 bit/s
  BootRequest,        // a command frame with the boot request
  Challenge,          // request, fixed answer, response with word and check byte (7)
  RequestThenFaster,  // a request at 9600, the boot loader at 19200 bit/s (10)
  RegionEntry,        // one of the type's region entry strings (19, 56, 104)
  WordCycle,          // one rate of the word cycle and its word (254, 255)
  FourTries,          // the request of type 240

  // ---- The procedures with parameter tables: GSM modules, string and acknowledge, testers,
  // addressed cards. ----
  GsmModule,       // entry string and word at the one rate it listens at
  GsmCountModule,  // entry string and count byte; answers at 19200 bit/s
  StringAndAck,    // entry string and parameter bytes at one of the type's rates and parities
  Tester,          // tester string and F3 FF at 57600 bit/s
  CardBus,         // cards at addresses 0..15 on a 4800 bit/s even-parity bus

  // ---- The enciphered handshake. ----
  CipherHandshake,  // answers the enciphered request at 19200 bit/s, starts on its echo

  // ---- The families that end with the key exchange, the two boot-loader generations, family F,
  // the USB-serial requests, the bursts and the common path's wake-up material. ----
  RequestThenKeyExchange,  // wake-up and entry string or request, then the key exchange
  RequestThenPrompt,       // wake-up and entry string, then a single "?" (63, 64)
  PlainRequest,            // a request without wake-up, then a single "?" (116, 50, 62, 43, 24 ...)
  TwoGenerations,          // request A at 19200: "?" (older) or "????????" (newer generation)
  // The application hears nothing on the line; when the updater closes the port, the device
  // re-enumerates into its boot loader (310).
  PortClose,

  // ---- The common boot-loader path: the wake-up material and the challenge boot loaders. ----
  // The wake-up material of its type (its wake request, a 0xFF lead and a request or text, or
  // the entry string) and the key exchange; or, for the challenge boot loaders, "ISP"
  // challenges until answered, then the key exchange.
  CommonPath,
};

// The enciphered handshake's device side (entry_cipher.cpp).
std::unique_ptr<ApplicationEntry> MakeCipherHandshakeEntry(const DeviceProfile& profile, const DeviceSetup& setup);

// The common boot-loader path's device sides (entry_common_path.cpp).
std::unique_ptr<ApplicationEntry> MakeCommonPathEntry(const DeviceProfile& profile, const DeviceSetup& setup);

// The application entry of a kind; nullptr for None.
std::unique_ptr<ApplicationEntry> MakeApplicationEntry(AppEntryKind kind, const DeviceProfile& profile,
                                                      const DeviceSetup& setup);

}  // namespace quillon::sim
