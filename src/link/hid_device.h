// One USB HID device as the platform's HID layer offers it: what it says about itself, and
// the writing of whole output reports. Input reports reach the program as data events of the
// window (see HidData), on the GUI thread. Its strings and error texts are byte strings of the
// program's code page (see HidController).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillon {

class HidDeviceHandle {
 public:
  virtual ~HidDeviceHandle() = default;
  virtual std::uint16_t VendorId() const = 0;
  virtual std::uint16_t ProductId() const = 0;
  virtual std::string ProductString() const = 0;
  virtual std::string SerialNumberString() const = 0;
  virtual std::string ManufacturerString() const = 0;
  // Length of the device's output reports in bytes, report ID included.
  virtual std::uint16_t OutputReportLength() const = 0;
  // Number of input reports the system buffers for the device.
  virtual void SetInputBuffers(int count) = 0;
  // Writes one output report, report ID first. 0 on success, else the system's error code.
  virtual int WriteReport(std::span<const std::uint8_t> report) = 0;
  // The system's message for an error code of WriteReport.
  virtual std::string ErrorText(int code) const = 0;
};

}  // namespace quillon
