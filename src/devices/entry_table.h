// The entry table: which procedure brings each entry family's boot loader up, and with which
// arguments. An entry family is the framing type of the device (the device type, or 30199
// for the directly connected type-199 device). Adding a family is a row here, plus a
// procedure in src/families/entry/ when none of the existing ones fits.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillon {

enum class EntryProcedure : std::uint8_t {
  None,                   // no entry procedure: the run goes on with the ready handshake
  NotAvailable,           // reached by a procedure this version does not have
  CommonPath,             // the common boot-loader path
  IdentificationPolling,  // three equal identification answers in a row (family E)
  WordEntry,              // entry string + parameter word, then the prompt wait
  ServiceFunction,        // nothing sent: the operator starts a service function
  SpeedLadder,            // entry string at falling rates, answer at 28800 (3, 8)
  BootRequest,            // two 0xFF and the boot request (5, 34, 99, 231)
  Challenge,              // the fixed request, answer and check byte of type 7
  RequestThenFaster,      // a request at 9600, then 19200 (10)
  RegionEntry,            // the entry strings of 19, 56 and 104
  FfRequest,              // family F's 2-byte request and the "sent"/"recd" lines (24, 86)
  EntryThenSync,          // entry string or request, then the key exchange
  EntryThenPrompt,        // entry string, then the prompt wait; the key exchange in restart mode
  UsbSerialRequest,       // a request after which the USB-serial port re-enumerates
  FfBurst,                // a request, then thirty 0xFF bytes (50, 62)
  KeyExchangeOnly,        // the key exchange at 57600, or the prompt at 19200 (51)
  PlainRequest,           // a request, no prompt wait (116), or nothing (117)
  TwoGenerations,         // single "?" or "????????" boot loaders (135, 140, 271, 292)
  CipherHandshake,        // the enciphered handshake, then the key exchange
  FourTries,              // a request at 57600, up to four tries (240)
  WordCycle,              // entry string with a cycling word and rate (254, 255)
  GsmModule,              // enterGsmModule
  StringAndAck,           // enterStringAndAck
  Tester,                 // enterTester
  AddressedCard,          // enterAddressedCard
  ReattachPolling,        // identification polling with a restart through a vanishing port
                          // (166..168, 179)
  IdentifyPortCycle,      // identification, else a close that makes the port re-enumerate (310)
  UsbCheck,               // the USB check request and identification, three tries (39, 100, 308)
  UsbReattach,            // identification, else a restart request and the device's return on USB
                          // (41, 105, 141, 142, 165, 261, 262, 307)
  NetworkModule,          // a network module's boot loader on USB (131, 144, 154, 191)
  BusModules,             // modules on a bus behind the port: discovery, then broadcast
                          // programming or one module after the other (run by the run itself)
};

// One attempt of the string-and-acknowledge entry: rate, parity and the two parameter bytes
// sent behind the entry string.
struct AckAttempt {
  std::int32_t Bps;
  char Parity;
  std::uint8_t High;
  std::uint8_t Low;
};

// The arguments of a row, as its procedure reads them; a procedure ignores what it does not
// use. Rates are in bit/s; 0 means the procedure's own.
struct EntryArgs {
  std::int32_t Bps = 0;         // rate of the entry
  std::int32_t RestartBps = 0;  // rate in restart mode
  std::uint16_t Word = 0;       // EntryWord sent behind the entry string
  std::uint32_t PromptMs = 1200;        // prompt wait outside restart mode (0 = no limit)
  std::uint32_t RestartPromptMs = 0;    // prompt wait in restart mode (0 = no limit)
  std::uint16_t Split = 0;      // split delay of the entry string's last byte, ms
  std::uint16_t ClearMs = 100;  // input cleared after the speed change, ms
  bool Wake = true;             // the wake-up bytes go before the entry string
  bool SendInRestart = false;   // the entry string goes out in restart mode too
  bool CountMode = false;       // enterGsmModule: a count byte instead of the word
  bool WatchLine = false;       // the key exchange watches the line for errors
  bool ModemPreamble = false;   // "a", "ate0", "ate0" before the entry (11)
  bool BytePerFrame = false;    // the entry string goes out one byte per frame (46)
  bool TypeByte = false;        // the low byte of the device type follows the string (47, 48)
  bool NoSecondPassWait = false;  // restart mode waits for the key exchange without limit even
                                  // in a second pass (161)
  // enterAddressedCard: tokens and divisors of 115200.
  std::string_view Request;
  std::string_view Reply;
  std::string_view AltRequest;
  std::string_view AltReply;
  std::uint16_t Divisor = 1;
  std::uint16_t RestartDivisor = 1;
  // enterStringAndAck: the attempts in order.
  std::span<const AckAttempt> Attempts;
};

struct EntryRow {
  std::uint16_t First;  // the entry families First..Last
  std::uint16_t Last;
  EntryProcedure Procedure;
  EntryArgs Args;
};

// The name of a procedure, as listings and figures show it ("WordEntry").
std::string_view EntryProcedureName(EntryProcedure procedure);

// The row of an entry family; families without a row have no entry procedure (None).
const EntryRow& EntryRowOf(std::uint16_t family);
// Every row, for tests and listings.
std::span<const EntryRow> EntryRows();

// A rate and the parameter word the application expects at it.
struct RateWord {
  std::int32_t Bps;
  std::uint16_t Word;
};
// The word cycle of types 254 and 255: the three steps (4800, 9600, 19200 bit/s) with the word
// of the family at each, and the step its cycle starts at. Empty for other families.
std::span<const RateWord> WordCycleSteps(std::uint16_t family);
std::size_t WordCycleFirstStep(std::uint16_t family);

}  // namespace quillon
