// The program's HID device controller on Linux: the hidraw devices as the system's HID library
// (hidapi, hidraw backend) lists and opens them, and plug events from udev.
//
// Devices. Every hidraw node is one device handle, made when the node first shows up in an
// enumeration and kept while it is present (the library lists a node once per top-level
// collection; the handle is one per node). Its strings are those of the enumeration, turned
// into the program's code page (WideToCodePage), as are the library's and the system's error
// texts: the program's byte strings are all in that code page. Its output report length comes
// from the node's report descriptor, which the library does not expose: it is read from sysfs
// (the HID device's report_descriptor file) or, failing that, asked of the node, and parsed
// by ReadHidReportLengths.
//
// Plug events. A udev monitor on the hidraw subsystem is watched by a socket notifier of the
// thread that made the controller, so the controller costs nothing while nothing is plugged.
// The monitor hears the udev daemon, or the kernel itself on a system where no daemon runs.
// An arrival re-enumerates: each new handle gets Arrival, then Change follows. A removal gives
// Removal for the handle of that node, deletes the handle once no event is being delivered,
// and then Change. Without an application object (no event loop) or without udev the
// controller lists and opens devices but sees no plug events.
//
// Input reports. Bind opens the node for reading and starts a read thread for the device. The
// thread waits for reports at most kReadSliceMs at a time, so that Unbind and the end of the
// controller stop it without it spinning, and hands each report to the controller's thread as
// a queued call; that call drops the report when the device was unbound, re-bound or removed
// meanwhile. The thread touches nothing of the program. A failed read gives one DataError and
// ends the thread. Unbind never waits for the thread: it is told to stop and is joined when it
// has ended (or by the controller's destructor).
//
// Output reports go out through a second handle of the node, opened at the first write: the
// library keeps one error text per handle, which a reading and a writing thread must not share.
//
// Input buffers: hidraw keeps a queue of its own per open node that cannot be sized; the count
// the program asks for is only kept (InputBuffers), and the read thread, which drains the
// queue at once, stands in for the buffers.
//
// Every call and every event belongs to the thread that made the controller (the GUI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/hid_controller.h"

namespace quillon {

// A string of the system's HID library (UTF-32 wide characters) as a byte string of the
// program's code page, one byte per character: a character the code page cannot hold (one
// above U+FFFF, a surrogate half or a code point beyond U+10FFFF included) becomes '?'.
// nullptr gives "".
std::string WideToCodePage(const wchar_t* text);
// A text of the C library in the multibyte encoding of the current locale (UTF-8 under the
// application object) as a byte string of the program's code page, the same way; a byte that
// begins no character becomes '?'.
std::string LocaleTextToCodePage(std::string_view text);
// The system's message for an error number (strerror), in the program's code page.
std::string SystemErrorText(int code);

class HidrawController final : public HidController {
 public:
  // Longest a read thread waits for a report before it looks whether it is to stop.
  static constexpr int kReadSliceMs = 200;

  HidrawController();
  ~HidrawController() override;
  HidrawController(const HidrawController&) = delete;
  HidrawController& operator=(const HidrawController&) = delete;

  void SetEvents(HidControllerEvents events) override;
  std::vector<HidDeviceHandle*> Devices() override;
  std::string Bind(HidDeviceHandle& device) override;
  void Unbind(HidDeviceHandle& device) override;

  // Whether plug events are watched; when not, PlugEventsProblem says why.
  bool WatchesPlugEvents() const;
  const std::string& PlugEventsProblem() const { return plugProblem_; }
  // Lists the devices again and reports the difference as plug events (as an arrival does).
  void Rescan();
  // The node of a handle of this controller ("" for another handle).
  std::string NodeOf(const HidDeviceHandle& device) const;
  // The input-buffer count last asked for the handle (0 for another handle).
  int InputBuffersOf(const HidDeviceHandle& device) const;

 private:
  class Device;
  struct Reader;
  struct Watch;

  Device* Find(const HidDeviceHandle& device) const;
  Device* FindKey(std::uint64_t key) const;
  void OnMonitorReadable();
  void RemoveNode(const std::string& node);
  void StopReader(Device& device);
  void DeliverData(std::uint64_t key, std::uint64_t generation, const std::vector<std::uint8_t>& report);
  void DeliverDataError(std::uint64_t key, std::uint64_t generation, const std::string& text);
  void ReapReaders();
  // Events go out inside these; handles removed meanwhile are deleted by the outermost one.
  void BeginDelivery() { ++delivering_; }
  void EndDelivery();

  HidControllerEvents events_;
  std::unique_ptr<Watch> watch_;
  std::vector<std::unique_ptr<Device>> devices_;  // in the order of the last enumeration
  std::vector<std::unique_ptr<Device>> removed_;  // gone, deleted when no event is delivered
  std::vector<std::unique_ptr<Reader>> stopping_;
  std::uint64_t nextKey_ = 1;
  std::uint64_t nextGeneration_ = 1;
  int delivering_ = 0;
  std::string plugProblem_;
};

}  // namespace quillon
