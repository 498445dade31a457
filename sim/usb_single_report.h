// A simulated boot loader of the serial kind behind the single-report USB HID link (the types
// that exchange single reports instead of a report stream).
//
// The program writes each command as one output report: report ID 1 when the command has at
// most 32 bytes, 2 when it has more, then the command bytes, zero-filled to the device's output
// report length. The report does not say how long the command is: the device reads that from
// the command's first byte, as its firmware knows its command set (SingleReportCommandLength).
// The command goes to the boot loader as if it came over its line. Whatever the boot loader
// sends at one moment goes back as one input report: report ID 1 with 32 data bytes for up to
// 32 bytes, else report ID 2 with 132 data bytes, zero-filled.
//
// When the boot loader's device restarts and its port goes away, the HID device leaves the
// bus (DropDelayMs later) and comes back as a new device when the port is back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/simulated_hid.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "sim/usb_line_end.h"
#include "sim/sim_device.h"

namespace quillon::sim {

// Data bytes of the two input and output reports of a single-report device.
inline constexpr std::size_t kSingleReportShort = 32;   // report ID 1
inline constexpr std::size_t kSingleReportLong = 132;   // report ID 2
// The output report length the program reads from the device: the report ID and the longer
// report's bytes.
inline constexpr std::uint16_t kSingleReportOutputLength = 1 + kSingleReportLong;

// The HID report descriptor of a single-report device: vendor-defined, report ID 1 with 32
// bytes and report ID 2 with 132 bytes, both ways.
std::span<const std::uint8_t> SingleReportDescriptor();

// How many of the report's data bytes (after the report ID) are the command, by its first
// byte; addressBytes is the width of a memory address in the device's block commands. A
// command the device does not know takes the whole report. Never more than data.size().
std::size_t SingleReportCommandLength(std::span<const std::uint8_t> data, std::size_t addressBytes);

// The width of a memory address in the block commands of the simulated device the setup
// makes: 3 bytes for the flat images (kinds 1 and 2), else as its image's size class says.
std::size_t AddressBytesOf(const DeviceSetup& setup);

class HidSingleReportAdapter final : public HidPeer, public BootLoaderLineEnd {
 public:
  // device runs its own timed actions through this adapter, which joins the clock as a wake
  // source until it is destroyed.
  HidSingleReportAdapter(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device,
                         std::size_t addressBytes);
  HidSingleReportAdapter(const HidSingleReportAdapter&) = delete;
  HidSingleReportAdapter& operator=(const HidSingleReportAdapter&) = delete;

  std::uint32_t DropDelayMs = 0;
  // Every command taken from an output report, in order; and the reports that were not the
  // link's (a wrong report ID, a report shorter than its ID says).
  const std::vector<std::string>& Commands() const { return commands_; }
  int ForeignReports() const { return foreignReports_; }

  // ---- HidPeer ----
  void OnOutputReport(SimulatedHidController& hid, std::size_t slot, std::span<const std::uint8_t> report,
                      std::uint64_t atUs) override;

  // ---- DeviceEnd ----
  void DeviceSend(std::string_view bytes, std::uint64_t atUs) override;
  void Disconnect() override;
  bool ReconnectAs(const std::string& name) override;

 private:

  std::size_t addressBytes_;
  std::vector<std::string> commands_;
  int foreignReports_ = 0;
};

}  // namespace quillon::sim
