// Runs simulated USB HID devices in real time behind the raw HID nodes of a umockdev test bed.
//
// The device models live on the in-process HID controller and its virtual clock; this driver
// plays the program's part on that controller and carries everything over to the test bed:
// a device plugged in on the controller is added to the test bed (and bound, so its input
// reports flow), one that leaves is removed, its input reports become the node's reads, and
// every output report the real program writes on a node goes to the device's model.
//
// The virtual clock follows the steady clock: the loop sleeps in ppoll on a wake-up pipe
// (written when an output report arrives on umockdev's worker thread) and the caller's
// descriptors, at most until the clock's next planned event, then moves the clock to the
// present and lets the models act. Nothing planned and nothing arriving: it sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "link/simulated_hid.h"
#include "link/virtual_clock.h"
#include "sim/usb_test_bed.h"

namespace quillon::sim {

class UsbRealTimeDriver {
 public:
  // The HID report descriptor every simulated device gets: vendor-defined, numbered 64-byte
  // reports (report ID 1, 63 bytes) both ways, as the stream link uses them.
  static std::span<const std::uint8_t> StreamReportDescriptor();

  // The driver sets the test bed's output handler and the controller's events; both must
  // outlive it.
  UsbRealTimeDriver(UsbTestBed& bed, SimulatedHidController& hid);
  ~UsbRealTimeDriver();
  UsbRealTimeDriver(const UsbRealTimeDriver&) = delete;
  UsbRealTimeDriver& operator=(const UsbRealTimeDriver&) = delete;

  // Plugs into the test bed the controller's slot, which must be plugged in on the controller
  // (Add); false with a message in error. Slots that arrive later are plugged by the driver.
  bool Plug(std::size_t slot, std::string& error);
  // Input reports of a slot reach the program only while speaks(slot) holds (a device whose
  // application runs keeps what its boot loader says to itself). Default: always.
  void SetSpeaks(std::function<bool(std::size_t)> speaks) { speaks_ = std::move(speaks); }
  // The report descriptor of the devices plugged in from now on (default: the stream one).
  void SetReportDescriptor(std::span<const std::uint8_t> descriptor) {
    descriptor_.assign(descriptor.begin(), descriptor.end());
  }

  // Serves until one of fds turns readable (its index in fds), or -1 when the loop's own
  // descriptors failed.
  int Run(const std::vector<int>& fds);

  // Microseconds since the driver was made; the virtual clock is kept there.
  std::uint64_t NowUs() const;
  // Test-bed ids of the devices plugged in now, by slot.
  std::map<std::size_t, int> Plugged() const { return bedIds_; }

 private:
  struct Output {
    int Id;
    std::vector<std::uint8_t> Report;
  };
  void Catch();
  void Deliver();
  std::size_t SlotOf(const HidDeviceHandle& handle) const;

  UsbTestBed& bed_;
  SimulatedHidController& hid_;
  std::chrono::steady_clock::time_point start_;
  std::function<bool(std::size_t)> speaks_;
  std::vector<std::uint8_t> descriptor_;
  std::map<std::size_t, int> bedIds_;  // slot -> test-bed id, while plugged
  std::map<const HidDeviceHandle*, std::size_t> handles_;  // the plugged devices' handles
  std::size_t slots_ = 0;              // slots the driver has seen (0 .. slots_-1)
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex mutex_;
  std::vector<Output> outputs_;        // output reports not yet delivered (guarded by mutex_)
};

}  // namespace quillon::sim
