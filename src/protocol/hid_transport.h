// The USB HID link of the device types programmed over USB: which devices the list shows and
// their captions, commands sent as output reports (a byte stream cut into 64-byte reports, or
// one single report), and input reports turned back into the reply bytes LinkGetByte reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/context.h"
#include "link/hid_device.h"

namespace quillon {

// Stream mode: every report is 64 bytes (report ID, sequence byte with bit 7 on the last
// report, 62 stream bytes); an outgoing stream holds a 2-byte count and at most 1022 bytes.
inline constexpr std::size_t kHidStreamReportSize = 64;
inline constexpr std::size_t kHidStreamChunk = 62;
inline constexpr std::size_t kHidStreamDataMax = 1022;

// The device list takes a device with the maker's vendor ID and a product ID that fits the
// loaded device type and the firmwares present in the loaded set.
bool HidDeviceAccepted(const Context& ctx, std::uint16_t vendorId, std::uint16_t productId);

// Caption of a device in the list, also used to find it again after it re-enumerates.
std::string DeviceName(const HidDeviceHandle& device);

// The outgoing byte stream of a command in stream mode: a 16-bit big-endian count, then the
// bytes (the unscrambled stuffed frame when HidFramed is set, else the plain command). Data
// longer than kHidStreamDataMax is cut.
std::string BuildHidStream(const Context& ctx, std::string_view cmd);

// Sends a command to the selected HID device: empties the HID reply bytes, then writes the
// command as stream reports or as one single report. Nothing is sent without a device. A
// single report has the device's output report length; a command that does not fit is cut.
// A failed write is shown on the status board and sending goes on.
void HidSendCommand(Context& ctx, std::string_view cmd);

// One input report of the selected device (report ID, then its data without the ID). A stream
// reply never yields more bytes than its reports carried; a single report yields 32 bytes for
// ID 1, 132 for ID 2, else its data size, the bytes it did not carry reading as zeros.
void HidData(Context& ctx, std::uint8_t reportId, std::span<const std::uint8_t> data);

// The operator selected a device in the list (the window binds its data event).
void HidSelect(Context& ctx, HidDeviceHandle* device);
// A device arrived: true when it is the device a run waits for, which is then selected.
bool HidArrival(Context& ctx, HidDeviceHandle& device);
// A device went away: when it is the selected one, the selection is dropped and, while the
// HID link is current, the run stops.
void HidRemoval(Context& ctx, const HidDeviceHandle& device);

}  // namespace quillon
