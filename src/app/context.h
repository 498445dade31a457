// One program instance: every record the updater keeps between events lives here, under
// the names the rest of the code uses for them. Nothing of it is global.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/operator.h"
#include "firmware/program_files.h"
#include "firmware/records.h"
#include "link/link_options.h"

namespace quillon {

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

  // Card address picked in the address dialog of a run; 255 = none.
  std::uint8_t RememberedAddress = 255;
  // Container number the operator picked from a set of firmwares; 0 = none.
  std::uint16_t ChosenFirmware = 0;

  // Command line of an automatic run.
  std::int32_t AutoPortNumber = 0;
  bool AutoPortGiven = false;
  bool Unattended = false;
  bool FullAuto = false;
  bool UseDefaults = false;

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

  // Process outcome: the exit code, and a request to end the program (after a fatal error
  // box, or at the end of an unattended run).
  std::uint32_t ExitCode = 0;
  bool TerminateRequested = false;
};

}  // namespace quillon
