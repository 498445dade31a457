// The report descriptor of a USB HID device: which reports it sends and takes, and how long
// they are. The device list needs the length of the output reports (a single-report command is
// written with it), and the system's HID layer does not tell it, so the program reads it from
// the descriptor itself. The descriptor comes from the device: every item is bounds-checked,
// and a descriptor that is cut short, nests too deeply or names absurd sizes still yields a
// length (saturated) and never reads past its end.
#pragma once

#include <cstdint>
#include <span>

namespace quillon {

struct HidReportLengths {
  // The longest output report in bytes with the report-ID byte (which the system's write call
  // always takes, 0 for a device without numbered reports); 0 when the device has no output
  // report. Saturates at 65535.
  std::uint16_t Output = 0;
  // The descriptor ended inside an item, or pushed more global states than it popped or than
  // the parser keeps; what came before is still counted.
  bool Malformed = false;
};

// Sums the output fields (report size x report count, in bits) of every report ID and takes the
// largest report, rounded up to whole bytes.
HidReportLengths ReadHidReportLengths(std::span<const std::uint8_t> descriptor);

}  // namespace quillon
