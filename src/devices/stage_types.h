// Device-type sets of the programming run's stages: which types take which branch of the
// entry, identification, compatibility, write and restart stages.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon {

// The network modules on USB (they report their own module updates while they update).
bool UsbNetworkModuleType(std::uint16_t type);
// The network modules whose firmwares form one set with the Ethernet checkers.
bool NetworkModuleSetType(std::uint16_t type);
// Speed-up after entry: the types that switch with the word FFF3.
bool SpeedStepF3Type(std::uint16_t type);
// Types with default settings of their own: they speed up with the word DD0F and are
// offered their defaults after an update.
bool DefaultSettingsGroup(std::uint16_t type);
// Speed-up after entry: the types that switch to 115200 bit/s with the word 080B.
bool FastSpeedStepType(std::uint16_t type);
// Types that count as a type conflict when the boot loader reports no module type.
bool TypeConflictCandidate(std::uint16_t type);
// The network modules that may answer for an Ethernet checker (41, 105, 261, 307).
bool NetworkModuleType(std::uint16_t type);
// Types entered through service function 09.
bool ServiceFunction09Type(std::uint16_t type);
// The Ethernet checkers: "MOBIQ-ETH/PSTN checking" instead of a boot loader start.
bool NetworkCheckType(std::uint16_t type);
// Common entry path: a burst of 256 bytes 0xFF, then the burst group's request.
bool BurstWakeType(std::uint16_t type);
// Common entry path: two bytes 0xFF, then the pair group's request.
bool PairWakeType(std::uint16_t type);
// Common entry path: the entry string of the type.
bool EntryStringType(std::uint16_t type);
// Common entry path: synchronisation on 24 prompts, bounded only for a jig.
bool Sync24Type(std::uint16_t type);
// Common entry path: the plain prompt synchronisation.
bool PromptSyncType(std::uint16_t type);
// Common entry path: of those, the ones synchronised with 24 prompts.
bool SlowSyncType(std::uint16_t type);
// Modules on a device bus, programmed through the bus procedures.
bool BusAttachedType(std::uint16_t type);
// Types whose serial number is written after an update.
bool SerialNumberGroup(std::uint16_t type);
// Types whose boot loaders take no ready handshake.
bool NoReadyHandshakeType(std::uint16_t type);
// Types that skip the ready handshake when they came up in restart mode.
bool RestartWithoutHandshakeType(std::uint16_t type);
// Types whose version in hardware means a 24 MHz time base.
bool DoubleTimeBaseType(std::uint16_t type);
// Described firmwares that keep the single time base.
bool SingleTimeBaseDescribedType(std::uint16_t type);
// The USB-serial devices that come back as a new port after a restart.
bool UsbSerialReattachType(std::uint16_t type);
// Every device type whose serial port is a USB-serial converter inside the device: at each
// restart its port disappears (the USB device re-enumerates) and comes back a while later as
// a new device node. The updater watches for the port's return, and the simulator's devices
// of these types take their port away at a restart. Wider than UsbSerialReattachType, which
// also decides how the request-entry devices among them are restarted.
bool ReattachingUsbSerialType(std::uint16_t type);
// Types whose ready handshake sends no start request.
bool NoStartRequestType(std::uint16_t type);
// Card readers whose ready status shows their bus address.
bool AddressedReaderType(std::uint16_t type);
// Module types with two processors (two ISP module versions).
bool TwoProcessorType(std::uint16_t type);
// Module types that answer for a firmware of their own type: that one is loaded.
bool OwnFirmwareModuleType(std::uint16_t type);
// Device types that load the firmware of the module type that answered.
bool OwnFirmwareDeviceType(std::uint16_t type);
// Types a jig always programs in restart mode.
bool JigRestartModeType(std::uint16_t type);
// Types whose card address is chosen before the entry.
bool CardAddressType(std::uint16_t type);
// Expanders whose erase needs the flash keys.
bool KeyedExpanderType(std::uint16_t type);
// Types that need no flash keys before the erase.
bool NoFlashKeyType(std::uint16_t type);
// Types whose blank check takes up to 13 seconds.
bool LongBlankCheckType(std::uint16_t type);
// Types whose blocks are written even when they hold only 0xFF.
bool WritesEveryBlockType(std::uint16_t type);
// Types whose writing starts at block 24.
bool StartsAtBlock24(std::uint16_t type);
// Types that keep Stop enabled while they are written.
bool KeepsStopDuringWriteType(std::uint16_t type);
// Types that are written without an erase and blank check.
bool NoEraseType(std::uint16_t type);
// Types that take no closing "2" after the write.
bool NoClosingCommandType(std::uint16_t type);
// Memory-module types that are not restarted again in their second pass.
bool NoSecondRestartType(std::uint16_t type);
// USB devices that keep their HID device across the restart.
bool KeepsHidDeviceType(std::uint16_t type);
// Types whose port is kept open through the restart of a verify pass.
bool NoPortReleaseType(std::uint16_t type);
// USB devices whose stream framing is reset after the restart.
bool HidStreamResetType(std::uint16_t type);
// Types that need a pause after the restart.
bool RestartPauseType(std::uint16_t type);

// Types whose images are written into device memory by the boot loader (rather than to a
// memory module), and of those the ones verified after programming.
bool WritesToMemory(std::uint16_t deviceType);
bool VerifiedAfterWrite(std::uint16_t deviceType);
// Speed-up after entry: the types that switch to 38400 bit/s with the word FFF6.
bool SpeedStepF6Type(std::uint16_t type);
// Types never counted as a type conflict.
bool NoTypeConflictType(std::uint16_t type);
// Instructions before the entry: service functions 11, 12, 13 and 15, or service function 244.
bool ServiceFunctions11To15Type(std::uint16_t type);
bool ServiceFunction244Type(std::uint16_t type);
// Common entry path: the types whose wake and entry requests go out as frames of single bytes.
bool ByteFrameEntryType(std::uint16_t type);
// Common entry path: the text request at 1200 bit/s.
bool TextRequestType(std::uint16_t type);
// Common entry path: synchronisation on 12 prompts at 9600 bit/s.
bool Sync12At9600Type(std::uint16_t type);
// Common entry path: the types synchronised with a 6-second limit even in restart mode.
bool TimedSyncType(std::uint16_t type);
// Common entry path: the boot loaders that send an "ISP" challenge (outside restart mode) and
// take its answer before the key exchange.
bool ChallengeBootType(std::uint16_t type);
// Common entry path: the boot loader synchronised by the pattern of sixteen bytes.
bool PatternSyncType(std::uint16_t type);
// Types whose boot loader answers the ready request with "ISP-Ready" whatever the size class.
bool DashedReadyType(std::uint16_t type);
// Types that carry the region register (and its floor of 6.15).
bool RegionRegisterType(std::uint16_t type);
// Panels with a second memory part.
bool TwoPartPanelType(std::uint16_t type);
// Types that answer for module type 177, and whose first memory part has three header blocks.
bool ThreeHeaderBlockType(std::uint16_t type);
// Types with a random tag in the image; the tag block is not compared before the write.
bool RandomTagType(std::uint16_t type);
// The wait of the repeat pass ("Waiting for end of programming"): after it was written and
// restarted, a device copies its new firmware into place (or updates a module of its own, or
// comes back as a new USB device) before it can be entered again. What ends the wait is the
// sign the type gives when it is done.
enum class SelfUpdateSign : std::uint8_t {
  None,               // no wait: the repeat pass goes straight to the entry
  RunText,            // "run", read raw
  Prompt,             // "?" from its boot loader, read raw
  UsbReturn,          // the USB device drops off the bus and comes back (network modules
                      // report their own module updates meanwhile)
  ReadyText,          // "rdy"; the entry then follows outside restart mode
  ReadyTextRestart,   // "rdy"; the entry then follows in restart mode
  UsbCheck,           // three equal answers to the check request, 3 s apart
  LongPrompt,         // "????????": its newer boot loader, synchronised at once
  PortReturn,         // its USB-serial port is back and opens at 115200 bit/s
};
struct SelfUpdateWait {
  SelfUpdateSign Sign = SelfUpdateSign::None;
  std::int32_t Bps = 0;          // the link is set to this rate first; 0 = left as it is
  std::uint32_t TimeoutMs = 0;   // how long the device is given
  bool RelinkOnLineError = false;  // a line error reopens the port (the text restarts)
  bool InBootLoader = false;     // the device is then in its boot loader: no entry
  bool KeepAliveOff = false;     // the keep-alive is switched off first
};
// The wait of a type; Sign None for the types that have none.
SelfUpdateWait SelfUpdateWaitOf(std::uint16_t type);
// After the wait, a type without restart option (other than the few that are confirmed all
// the same) ends its pass: it finished on its own and is not entered again.
bool SelfUpdateEndsPass(std::uint16_t type, bool noRestartOption);
// The text a device of the type says when it has finished, for the sign that is text ("" for
// the others).
std::string_view SelfUpdateText(SelfUpdateSign sign);
// Types that take the command 1D 12 after the unlock.
bool SecondUnlockType(std::uint16_t type);
// Types whose erase commands wait 4 seconds.
bool ShortEraseWaitType(std::uint16_t type);
// Option registers: the types whose registers are left alone, the types exempt from the
// six-byte check, and the bus modules whose boot loader takes no option-register commands.
bool OptionRegistersUncheckedType(std::uint16_t type);
bool SixByteOptionExemptType(std::uint16_t type);
bool ProtectionOnlyExemptType(std::uint16_t type);
// The newer boot-loader generation of the two-generation family (its older one is 135).
bool NewerGenerationType(std::uint16_t type);
// Types whose bus links are scanned even when programmed over USB.
bool ShowsScanOption(std::uint16_t type);
// The lowest version a firmware of the type may have once the device reports a region
// register; empty when the type has no such floor.
std::string_view RegionFloor(std::uint16_t type);

}  // namespace quillon
