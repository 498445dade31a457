// Entry into ISP mode: the boot-loader synchronisations and the prompt wait the entry
// families share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/context.h"
#include "devices/entry_table.h"

namespace quillon {

// Clears pending input and waits for a "?" from the boot loader; 0 = no time-out (only Stop
// ends the wait), else TimedOut is set when timeoutMs pass.
void WaitForPrompt(Context& ctx, std::uint32_t timeoutMs);

// Waits for the next byte from the boot loader, idling between looks; false once TimedOut is
// set (by the countdown or Stop).
bool AwaitByte(Context& ctx, std::uint8_t& b);

// The key exchange with boot loaders that answer "????????": agrees the link scrambler's key
// and ends with the prompt wait. Divisors divide 115200 bit/s.
struct SyncOptions {
  std::uint16_t FastDivisor = 1;
  std::uint16_t SyncDivisor = 1;
  bool SkipSync = false;
  bool KeepSpeed = false;
  std::uint32_t SyncWaitMs = 0;  // 0 = no time-out
  bool NoPromptTimeout = false;
  bool PromptSeen = false;
  bool WatchLine = false;
};
void SyncBootLoader(Context& ctx, const SyncOptions& options);
// The newer boot loader has said "????????" (already read): the key exchange at 19200 bit/s,
// the speed kept, six seconds for it.
void SyncAfterLongPrompt(Context& ctx);

// The synchronisation of boot loaders without the key exchange: a "?", then the sixteen bytes
// 00 01 .. 0F, then the prompt wait.
void SyncBootLoaderPattern(Context& ctx, std::uint16_t fastDivisor, std::uint16_t syncDivisor, bool skipSync,
                           bool keepSpeed, std::uint32_t waitMs, bool noPromptTimeout);

// What an entry procedure is given: the entry family, its row of the entry table, and how
// often the entry was repeated already (the directly connected type-199 device repeats it).
struct EntryCall {
  std::uint16_t Family;
  const EntryRow& Row;
  std::uint8_t Retries;
  // Set by the procedure when it found no boot loader to program and the device is to be
  // restarted without writing (the run then skips to the restart).
  mutable bool RestartWithoutWriting = false;
};
using EntryFunction = void (*)(Context& ctx, const EntryCall& call);
// The function of a procedure of the entry table; nullptr for None and for the procedures
// this version does not have.
EntryFunction EntryFunctionOf(EntryProcedure procedure);

// Entry procedures of the families.
void EnterCommonPath(Context& ctx, std::uint16_t family, std::uint8_t entryRetries);
void PollIdentification(Context& ctx);

// The enciphered handshake, then the key exchange; in restart mode the key exchange only.
void EnterCipherHandshake(Context& ctx, const EntryCall& call);

// The inline families of the entry table; each ends with the boot loader's "?" or TimedOut.
void EnterWordEntry(Context& ctx, const EntryCall& call);
void EnterServiceFunction(Context& ctx, const EntryCall& call);
void EnterSpeedLadder(Context& ctx, const EntryCall& call);
void EnterBootRequest(Context& ctx, const EntryCall& call);
void EnterChallenge(Context& ctx, const EntryCall& call);
void EnterRequestThenFaster(Context& ctx, const EntryCall& call);
void EnterRegionEntry(Context& ctx, const EntryCall& call);
void EnterWordCycle(Context& ctx, const EntryCall& call);
void EnterFourTries(Context& ctx, const EntryCall& call);

// The families that end with the key exchange or a prompt after a request of their own, the
// two boot-loader generations, and the families that leave the boot loader to the
// ready handshake.
void EnterThenSync(Context& ctx, const EntryCall& call);
void EnterThenPrompt(Context& ctx, const EntryCall& call);
void EnterKeyExchangeOnly(Context& ctx, const EntryCall& call);
void EnterPlainRequest(Context& ctx, const EntryCall& call);
void EnterFfBurst(Context& ctx, const EntryCall& call);
void EnterUsbSerialRequest(Context& ctx, const EntryCall& call);
void EnterTwoGenerations(Context& ctx, const EntryCall& call);
// Family F: the 2-byte request in the hex text frame, "sent", the prompt wait, "recd = 63 =".
void EnterFfRequest(Context& ctx, const EntryCall& call);

// The devices whose USB-serial port goes away while they restart. 166..168 and 179: "Y" until
// three equal answers of the boot loader's length, restarting the device (reattach.h) after
// any other answer; in an unattended run at most kUnattendedWaitLimitMs. 310: the
// identification; when it fails, the port is closed so that the device restarts, and its
// going and return are waited for; the third failure ends the entry with TimedOut.
void EnterReattachPolling(Context& ctx, const EntryCall& call);
void EnterIdentifyPortCycle(Context& ctx, const EntryCall& call);

// The USB devices. 39, 100, 308: the check request and the identification, three tries 3 s
// apart; no answer shows "not found" and sets the call's RestartWithoutWriting. 41, 105, 141, 142,
// 165, 261, 262, 307: the identification, else the restart request and the wait for the
// device to come back (14.7 s), up to three tries. 131, 144, 154, 191: the network module's
// boot loader found (its return awaited for 12.2 s), then up to 16 identifications.
void EnterUsbCheck(Context& ctx, const EntryCall& call);
void EnterUsbReattach(Context& ctx, const EntryCall& call);
void EnterNetworkModule(Context& ctx, const EntryCall& call);
// The selected USB device restarts: it is released and the run waits up to waitMs (after
// settleMs) for the device list to select it again on its return. False, with TimedOut set,
// when it did not come back.
bool AwaitUsbReturn(Context& ctx, std::uint32_t settleMs, std::uint32_t waitMs);
// What a USB device's application says when it restarts into its boot loader on request, and
// what a network module's boot loader says once it has been asked to start its ISP mode.
inline constexpr std::string_view kIspReadyAnswer = "ISP-Ready";

// The procedures with parameter tables: GSM modules, string and acknowledge, testers,
// addressed cards. Each Enter... takes its arguments from the entry table and the device data.
//
// Polls for a "?" in a window of windowMs that starts now (0 = without limit): true when it
// came; false when TimedOut was set or less than floorMs was left of the window (floorMs 0:
// only TimedOut ends it).
bool ListenForPrompt(Context& ctx, std::uint32_t windowMs, std::uint32_t floorMs);
// Six attempts over 19200, 9600 and 4800 bit/s; countMode sends a count byte in place of the
// word and listens at 19200 bit/s. Never sets TimedOut itself.
void enterGsmModule(Context& ctx, std::string_view entry, bool countMode);
void EnterGsmModule(Context& ctx, const EntryCall& call);
// One attempt per table row; TimedOut set when no "?" came.
void enterStringAndAck(Context& ctx, std::string_view entry, std::int32_t restartBps,
                       std::span<const AckAttempt> attempts);
void EnterStringAndAck(Context& ctx, const EntryCall& call);
// The tester string and F3 FF at 57600 bit/s, then the prompt wait.
void enterTester(Context& ctx, std::string_view entry);
void EnterTester(Context& ctx, const EntryCall& call);
// The request and reply tokens of a card type; the alternates may be empty.
struct CardTokens {
  std::string_view Request;
  std::string_view Reply;
  std::string_view AltRequest;
  std::string_view AltReply;
};
// Finds the card (BusAddress 255: searches 0..15) and sets BusAddress; then the prompt at
// 115200 / divisor. A search without a card returns with Countdown 1200 and TimedOut clear.
void enterAddressedCard(Context& ctx, const CardTokens& tokens, std::uint16_t divisor, std::uint16_t restartDivisor);
void EnterAddressedCard(Context& ctx, const EntryCall& call);

}  // namespace quillon
