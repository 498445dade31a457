// Simulated USB HID devices seen through the system's raw HID interface, without hardware.
//
// A UsbTestBed owns a umockdev test bed (a private sysfs and /dev tree that umockdev's preload
// library, libumockdev-preload.so.0, puts in place of the real ones). Each device added to it
// gets what the HID library's raw backend looks at:
//  - a USB device (idVendor, idProduct, manufacturer, product, serial, bcdDevice), its
//    interface 0 (bInterfaceNumber), the HID device under it (HID_ID, HID_NAME, HID_UNIQ in its
//    uevent, report_descriptor) and the raw node's device (subsystem hidraw, DEVNAME, a
//    "device" link back to the HID device, so the report descriptor is found in sysfs);
//  - a device node /dev/hidrawN whose requests are answered here: the report descriptor's size
//    and contents, the bus type and IDs, the name, the physical path and the serial number.
//    Its device number (stat, fstat, MAJOR/MINOR, /sys/dev/char) is that of the terminal
//    umockdev puts behind the node, so that an opened node leads back to its device;
//  - "add" uevents for each of these as it is made (umockdev sends them; the node's handler
//    is in place before the node's own), and "remove" uevents when it goes, which a udev
//    monitor of the program receives.
// Each write of the program on the node is one output report: it goes whole to the output
// handler before the program's write returns. SendInput makes one read of the program return
// one input report (report ID included, as the device sent it), in order.
//
// Readiness: umockdev carries reads and writes on the node to this object, but a poll() of
// the program on the node looks at the pseudo-terminal umockdev opened for it. So that a
// poll (the HID library's read with a time limit) wakes for an input report, the test bed
// writes one byte to that terminal per waiting report and takes it back when the report is
// read. A removed device leaves a byte there for good: every later poll wakes, and the read
// that follows fails (EIO), as a read of an unplugged device does. A read without a time
// limit waits here until a report comes or the device is removed (see SetEmptyReadsWait).
//
// Threads: requests are answered on umockdev's worker thread; the output handler is called
// there and may call SendInput. Every member may be called from any thread.
//
// Processes: the program may run in this process (started with the preload library; the test
// bed sets UMOCKDEV_DIR itself) or in a child started with ChildEnvironment or Spawn, which
// hand the child the test bed's directory and the preload library. The child's requests are
// answered by this process, which must live until the child is done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::sim {

class UsbTestBed {
 public:
  // Called with the device's id and one output report, on umockdev's worker thread.
  using OutputHandler = std::function<void(int id, std::span<const std::uint8_t> report)>;

  UsbTestBed();
  ~UsbTestBed();
  UsbTestBed(const UsbTestBed&) = delete;
  UsbTestBed& operator=(const UsbTestBed&) = delete;

  // Whether this process runs with umockdev's preload library, without which neither this
  // process nor the children it starts see the test bed's devices.
  static bool PreloadActive();
  // False (with a message in Error) when the test bed's directory could not be made.
  bool Ready() const;
  const std::string& Error() const;
  // The test bed's directory (what UMOCKDEV_DIR names).
  std::string RootDir() const;

  void SetOutputHandler(OutputHandler handler);
  // What a read finds when no input report waits: by default it waits for one (or for the
  // unplug), as on a node opened for blocking reads. The test bed cannot see how the program
  // opened the node; for a program that opens it with O_NONBLOCK and reads until nothing is
  // left, SetEmptyReadsWait(false) makes such a read fail at once with EAGAIN.
  void SetEmptyReadsWait(bool wait);

  // Plugs a device in; its id (1, 2, ...: never reused), or 0 with a message in Error.
  int AddDevice(std::uint16_t vendorId, std::uint16_t productId, const std::string& product, const std::string& serial,
                const std::string& manufacturer, std::span<const std::uint8_t> reportDescriptor);
  // Unplugs a device: its node's reads and writes fail from now on, and the "remove" uevents
  // go out (raw node first, USB device last), then its sysfs entries go. False when the id
  // is unknown or already removed.
  bool RemoveDevice(int id);
  // Unplugs a device and plugs the same one in again with another product ID, as a device
  // does that restarts as something else; the new device's id, or 0.
  int Replug(int id, std::uint16_t productId);

  // Queues one input report for the program's reads; false when the device is unknown or
  // removed, the report is empty, or the queue is full (the report is dropped, as the system
  // drops reports that nobody reads).
  bool SendInput(int id, std::span<const std::uint8_t> report);

  // The device's node ("/dev/hidraw3") and its raw node's sysfs path (inside the test bed's
  // directory); empty for an unknown id.
  std::string NodePath(int id) const;
  std::string SysPath(int id) const;

  // This process's environment with what a child needs to see the test bed: UMOCKDEV_DIR,
  // and the preload library first in LD_PRELOAD (a sanitizer build is told to accept that).
  std::vector<std::string> ChildEnvironment() const;
  // Starts argv[0] (searched in PATH) with ChildEnvironment; the child's pid, or -1 with a
  // message in Error. The output goes where this process's goes.
  pid_t Spawn(const std::vector<std::string>& argv);
  // Waits for a child of Spawn, at most timeout; its wait status, or nothing when it did not
  // end in time (it is then killed and reaped).
  static std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds timeout);

  // Most input reports waiting for the program per device.
  static constexpr std::size_t kMaxQueuedReports = 64;

  struct Device;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillon::sim
