// The list of serial ports the operator can choose from.
//
// Two sources make up the list, and every look-up below reads both:
//  - the ports folder (PortsDirectory): its entries COM1 .. COM256 are symbolic links to
//    serial devices, as in an emulator prefix's device folder. An entry is listed under its
//    own name when it is a symbolic link, also when the link is dangling (the device is
//    gone; opening it fails, so the port shows as unavailable). Names are exactly "COM"
//    followed by 1 .. 256 without leading zeros; other entries are ignored.
//  - the serial devices of the machine, under their kernel names (ttyS0, ttyUSB0, ttyACM0,
//    ttyAMA0, ...): the entries of /sys/class/tty that are backed by a device (they have a
//    `device` link, which virtual consoles and pseudo-terminals lack), that have a character
//    device node of the same name in /dev, and that are not a placeholder UART (a `type`
//    attribute of 0, as the kernel reports for the unused ttyS slots of a PC).
// A missing or unreadable folder, an entry that is not what it should be, or an
// over-long name only makes the list shorter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Where the two sources are read from. The program uses SystemPortSources(); tests point
// them at folders of their own.
struct PortSources {
  std::string PortsDir;  // empty = no ports folder
  std::string SysClassTty = "/sys/class/tty";
  std::string DevDir = "/dev";
};

inline constexpr int kHighestComNumber = 256;
// The panel lists at most this many ports, each name cut to this many bytes.
inline constexpr std::size_t kMaxListedPorts = 255;

// The ports folder: $QUILLON_PORTS_DIR when set and not empty, else
// $XDG_CONFIG_HOME/quillon/ports (when that is an absolute path), else
// $HOME/.config/quillon/ports; empty when none of them is known.
std::string PortsDirectory();
PortSources SystemPortSources();

// n for a name "COMn" with 1 <= n <= 256 written without leading zeros, else 0.
int ComNumberOf(std::string_view name);

// The names of every port of both sources, ports folder first, without duplicates and in
// no particular order.
std::vector<std::string> RegistryPortNames();
std::vector<std::string> RegistryPortNames(const PortSources& sources);

// True when the list holds a port named exactly `name` (case-sensitive).
bool PortExists(std::string_view name);
bool PortExists(const PortSources& sources, std::string_view name);

// The path to open for a listed name: the ports-folder entry for COMn, /dev/<name> for a
// serial device of the machine; empty for any other name.
std::string DevicePathOf(std::string_view name);
std::string DevicePathOf(const PortSources& sources, std::string_view name);

// Sorts ascending with a bubble sort over adjacent pairs: a leading "COM" is stripped from
// both names; when both remainders are decimal numbers the numbers are compared, else the
// full names byte by byte. So COM2 precedes COM10.
void SortPortNames(std::vector<std::string>& names);

// The names the panel shows, from a sorted list: the first 255, each cut to 255 bytes;
// a non-empty extraPort is appended, or replaces the 255th entry when the list is full.
std::vector<std::string> ListedPortNames(const std::vector<std::string>& sortedNames,
                                         std::string_view extraPort);

// Button captions with access keys: the characters "1234567890" form a pool; each caption
// in turn gets "&" before the first occurrence of the first pool character it contains,
// and that character leaves the pool. COM1, COM3, COM10 -> COM&1, COM&3, COM1&0.
std::vector<std::string> AccessKeyCaptions(const std::vector<std::string>& names);

}  // namespace quillon
