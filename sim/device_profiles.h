// The device types the simulator knows: the framing their boot loaders speak, the rate they
// start at, whether they read the link plain, and the image they are laid out for unless the
// setup says otherwise.
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/application_entry.h"

namespace quillon::sim {

enum class DeviceFraming : std::uint8_t {
  Stuffed,   // stuffed command frames with the scrambler, raw replies, key exchange at entry
  FfFrames,  // unaddressed FF frames both ways, identification polling at entry
  HexText,   // stuffed command frames carried in hex text frames, and every byte the device
             // sends in a hex text frame; the boot loader announces itself with "?" (24, 86)
  Unframed,  // commands without any frame, each the bytes the updater writes in one go (a
             // pause ends it), and raw replies; the link is plain (310)
};

// How the boot loader announces itself when it starts at power-on.
enum class PowerOnStart : std::uint8_t {
  AsItsApplication,  // as its application hands over (see ApplicationEntry::BootAtPowerOn)
  KeyExchange,  // "????????" prompts until the key exchange and its confirmation
  Prompt,       // "?" now and then until the first command or ready request
  ReadyText,    // its ready text repeated, unasked, until the first command or ready request
  Quiet,        // nothing: it waits for the ready request
};

struct DeviceProfile {
  std::uint16_t Type = 0;
  DeviceFraming Framing = DeviceFraming::Stuffed;
  std::int32_t BootBps = 115200;
  // The boot loader reads the link plain once the key exchange is over.
  bool PlainLink = false;
  std::uint8_t Kind = 0;
  std::int32_t ContainerLength = 0;
  // Blocks of a kind-0 image below this belong to the boot loader (0 = as the size class says).
  std::uint32_t FirstBlock = 0;
  // What the device says when it comes back from a restart ("" = nothing).
  std::string_view RestartAnnounce;
  // The application answers the serial-number query.
  bool SerialNumber = false;
  // What the application does with an entry string (None: the boot loader starts at power-on
  // and the application takes no entry).
  AppEntryKind Entry = AppEntryKind::None;
  // What the boot loader answers the ready request with ("" = as its image's size class says).
  std::string_view ReadyText = {};
  // The rate the application listens at for its entry (0 = its entry table row's).
  std::int32_t ListenBps = 0;
  // How its boot loader starts at power-on (a two-generation device: as its generation says).
  PowerOnStart PowerOn = PowerOnStart::AsItsApplication;
};

// The profile of a device type; nullptr for a type the simulator does not know.
const DeviceProfile* FindProfile(std::uint16_t type);
// The known types, for messages: "28, 38, 81, ...".
std::string_view KnownTypesText();
// What an entry family's application does, in a few words.
std::string_view EntryKindText(AppEntryKind kind);
// The entry families the simulator plays, one line each: "  <what it does>: <types>".
std::string_view EntryFamiliesText();

}  // namespace quillon::sim
