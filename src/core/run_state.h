// What a programming run owns: the state every stage of the run reads and writes, under the
// names the stages use for it. One record per program instance, held by the Context.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace quillon {

// Automatic answers of the recurring questions of a run (cleared at every Program click).
struct RememberedYesCounters {
  // The compatibility questions: older file (bus modules, single devices), module update,
  // settings loss, and "Continue ?" (bus modules, single devices).
  std::uint8_t Q1 = 0;
  std::uint8_t Q2 = 0;
  std::uint8_t Q3 = 0;
  std::uint8_t Q4 = 0;
  std::uint8_t Q5 = 0;
  std::uint8_t Q6 = 0;
  // Two questions of the bus-module discovery and one of the option registers.
  std::uint8_t Bus1 = 0;
  std::uint8_t Bus2 = 0;
  std::uint8_t Options = 0;
};

struct RunStateRecord {
  // The device is brought into its boot loader by a power cycle or restart: no entry
  // string, and waits for the prompt without a time-out.
  bool RestartMode = false;
  bool FirstAttempt = false;
  // This device pass repeats after the device restarted into its new firmware.
  bool SecondPass = false;
  bool ModuleUpdateNeeded = false;
  bool RepeatAfterModuleUpdate = false;
  bool VerifyPass = false;
  // A device answered in its boot loader during this run.
  bool DeviceReached = false;
  // An unattended run reached its end: the program ends after it.
  bool QuitAfterRun = false;
  std::uint16_t EntryWord = 0;
  std::uint32_t EntryTimeout = 0;
  // Memory part being processed (from 0) and how many the device has.
  std::uint8_t MemoryPart = 0;
  std::uint8_t MemoryParts = 1;
  // Answer to the older-version question of a multi-part image: 0 not asked, 'Y' or 'N'.
  std::uint8_t DowngradeAnswer = 0;

  // What the device reports about itself and its firmware.
  std::uint16_t IspModuleType = 0;
  std::string IspModuleVersion = "000";  // three digits
  std::string HardwareDescription;       // the 64-byte description block of "W"
  std::string HardwareVersion;           // version record: type byte, marker, text
  std::uint16_t HardwareType = 0;
  // The file's version record of the current memory part of a two-part image.
  std::string PartVersion;
  std::uint8_t HardwareLanguage = 255;
  bool HardwareClock24MHz = false;
  bool DoubleTimeBase = false;

  // Region register writes since the last identification, and the token of the next one
  // (lives as long as the program).
  std::uint8_t RegionAttempts = 0;
  std::uint32_t RegionToken = 0;
  // Region register as last read: its text behind the hardware version, and the 12-byte answer.
  std::string RegionText;
  std::string RegionAnswer;

  std::uint8_t WriteAttempt = 0;
  bool VerifyFailed = false;
  // Image byte 13 of the CRC-32 panels: their erase and blank-check time-outs (0 counts as 256).
  std::uint8_t EraseSizeByte = 0;
  // The flash keys went to the device during this run: before the erase, or before the
  // option registers are written, which they unlock too.
  bool FlashKeysSent = false;

  // Container number picked in the "Choose firmware" dialog; 0 = none.
  std::uint16_t ChosenFirmware = 0;
  // Card address picked in the "Choose card address" dialog: 0..15, 255 = automatic.
  std::uint8_t RememberedAddress = 255;
  RememberedYesCounters RememberedYes;
  // Option-register preset letter (second byte of the exit codes 5 and 6); 0 = none.
  std::uint32_t PresetLetter = 0;
  // Bus module being processed by a run over several modules; 0xFFFF = none.
  std::uint16_t ModuleCursor = 0xFFFF;

  // The run's random numbers (seeded from the clock at every Program click).
  std::mt19937 Random;
};

}  // namespace quillon
