// quillon-sim's USB mode (--usb): simulated USB HID devices of a device type in a umockdev test
// bed, served in real time while a command (the updater) runs under that test bed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sim {

// Exit codes of the USB mode of its own; otherwise it exits with the command's code (128 +
// the signal number when a signal ended the command).
inline constexpr int kUsbBadOptions = 2;
inline constexpr int kUsbUnavailable = 77;   // umockdev cannot run here: nothing was tested
inline constexpr int kUsbCommandTimedOut = 124;
inline constexpr int kUsbCannotRun = 125;    // the test bed or the command could not be started

// The device stays on the bus this long after its boot loader restarts it, while its new
// firmware starts and hands over; then it is away for the restart's time.
inline constexpr std::uint32_t kUsbHandOverMs = 4000;
inline constexpr std::uint32_t kUsbRestartMs = 3000;

// True when the command line asks for the USB mode (it names --usb).
bool AsksForUsb(const std::vector<std::string_view>& args);
// Runs the USB mode; argv is the program's own command line (the mode may start the program
// again with umockdev's preload library). The exit code.
int RunUsb(const std::vector<std::string_view>& args, char** argv);
// The usage text of the USB mode.
std::string UsbOptionsUsage();

}  // namespace quillon::sim
