/*
 * Connects the in-process simulated HID controller to a umockdev test bed and drives both from one
 * thread. The constructor installs two sets of handlers. The test bed's output handler queues
 * output reports under mutex_ and writes a byte to a non-blocking pipe. The controller's arrival,
 * removal and data events add, remove and feed test-bed devices. Run loops: it moves the virtual
 * clock to the steady clock, hands the queued outputs to the device handles, moves the clock
 * again, then sleeps in ppoll on the pipe, the caller's descriptors and the clock's next event.
 * Slots already present need Plug before Run; later arrivals are plugged by the arrival event.
 */
#include "sim/usb_real_time_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>

namespace quillon::sim {
namespace {

// Splits a microsecond wait into timespec seconds and nanoseconds in Run.
constexpr std::uint64_t kUsPerSecond = 1000000;

// Vendor-defined usage page, one application collection; report ID 1 with 63 bytes of 0..255
// as output and as input.
constexpr std::uint8_t kStreamDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                                              0x00, 0x75, 0x08, 0x85, 0x01, 0x95, 0x3F, 0x09, 0x02, 0x91, 0x02,
                                              0x09, 0x03, 0x81, 0x02, 0xC0};

// The pipe is non-blocking, so the loop ends once read finds nothing left rather than waiting;
// several queued wake-ups collapse into one pass.
void DrainPipe(int fd) {
  char sink[64];
  while (::read(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace

std::span<const std::uint8_t> UsbRealTimeDriver::StreamReportDescriptor() { return kStreamDescriptor; }

UsbRealTimeDriver::UsbRealTimeDriver(UsbTestBed& bed, SimulatedHidController& hid)
    : bed_(bed), hid_(hid), start_(std::chrono::steady_clock::now()) {
  int fds[2] = {-1, -1};
  // Non-blocking, so neither the writer in the output handler nor DrainPipe can block; if pipe2
  // fails both ends stay -1 and Run returns -1 at once.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
  // Runs on umockdev's worker thread, so it only copies the report into outputs_ under the lock
  // and wakes ppoll; the handle itself is written later by Deliver on Run's thread.
  bed_.SetOutputHandler([this](int id, std::span<const std::uint8_t> report) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outputs_.push_back({id, std::vector<std::uint8_t>(report.begin(), report.end())});
    }
    const char mark = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t put = ::write(wakeWrite_, &mark, 1);
  });
  HidControllerEvents events;
  events.Arrival = [this](HidDeviceHandle& handle) {
    const std::size_t slot = SlotOf(handle);
    std::string error;
    // SlotOf yields slots_ for a handle it cannot place, and such an arrival is ignored.
    if (slot >= slots_) return;
    if (!Plug(slot, error)) {
      std::fprintf(stderr, "quillon-sim: %s\n", error.c_str());
      return;
    }
    std::fprintf(stderr, "quillon-sim: %.3f s: the device %s is back at %s\n", static_cast<double>(NowUs()) / 1e6,
                 hid_.Identity(slot).SerialNumber.c_str(), bed_.NodePath(bedIds_[slot]).c_str());
  };
  // Removes the test-bed node and forgets both mappings, so a later arrival in that slot is
  // plugged afresh.
  events.Removal = [this](HidDeviceHandle& handle) {
    const auto it = bedIds_.find(SlotOf(handle));
    if (it == bedIds_.end()) return;
    std::fprintf(stderr, "quillon-sim: %.3f s: the device %s leaves the bus\n", static_cast<double>(NowUs()) / 1e6,
                 handle.SerialNumberString().c_str());
    bed_.RemoveDevice(it->second);
    bedIds_.erase(it);
    handles_.erase(&handle);
  };
  events.Data = [this](HidDeviceHandle& handle, std::uint8_t reportId, std::span<const std::uint8_t> data) {
    const std::size_t slot = SlotOf(handle);
    const auto it = bedIds_.find(slot);
    // Dropped when the slot has no test-bed device or the speaks predicate refuses it.
    if (it == bedIds_.end() || (speaks_ && !speaks_(slot))) return;
    std::vector<std::uint8_t> report;
    report.reserve(data.size() + 1);
    // The report ID leads the bytes, as on a raw HID node: ID 1 with 63 data bytes gives a 64-byte
    // report.
    report.push_back(reportId);
    report.insert(report.end(), data.begin(), data.end());
    // A full queue drops the report, as the system drops reports nobody reads.
    bed_.SendInput(it->second, report);
  };
  hid_.SetEvents(std::move(events));
}

UsbRealTimeDriver::~UsbRealTimeDriver() {
  // Both handlers are cleared before the pipe ends they write to are closed.
  bed_.SetOutputHandler(nullptr);
  hid_.SetEvents({});
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

// slots_ serves as the not-found result; the handles_ map is tried first, then each slot's current
// handle.
std::size_t UsbRealTimeDriver::SlotOf(const HidDeviceHandle& handle) const {
  // A leaving device's handle is no longer its slot's when its removal is told.
  if (const auto known = handles_.find(&handle); known != handles_.end()) return known->second;
  for (std::size_t slot = 0; slot < slots_; ++slot) {
    if (hid_.Handle(slot) == &handle) return slot;
  }
  return slots_;
}

bool UsbRealTimeDriver::Plug(std::size_t slot, std::string& error) {
  // Widens the range SlotOf scans: plugging slot 3 first makes slots_ 4.
  slots_ = std::max(slots_, slot + 1);
  HidDeviceHandle* handle = hid_.Handle(slot);
  if (handle == nullptr) {
    error = "the device is not plugged in";
    return false;
  }
  const HidIdentity& identity = hid_.Identity(slot);
  // An empty descriptor_ means SetReportDescriptor was never called, so the stream descriptor is
  // used.
  const int id = bed_.AddDevice(identity.VendorId, identity.ProductId, identity.Product, identity.SerialNumber,
                                identity.Manufacturer,
                                descriptor_.empty() ? StreamReportDescriptor() : std::span<const std::uint8_t>(descriptor_));
  if (id == 0) {
    error = "cannot plug the device in: " + bed_.Error();
    return false;
  }
  bedIds_[slot] = id;
  handles_[handle] = slot;
  // Bound, the model's input reports reach this driver (and so the test bed).
  error = hid_.Bind(*handle);
  return error.empty();
}

std::uint64_t UsbRealTimeDriver::NowUs() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // A non-positive count gives 0, so the unsigned cast never wraps.
  return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

void UsbRealTimeDriver::Catch() {
  VirtualClock& clock = hid_.Clock();
  const std::uint64_t now = NowUs();
  // The virtual clock only moves forward; if it is already ahead, only its pending messages run.
  if (now > clock.NowUs()) clock.AdvanceTo(now);
  clock.ProcessMessages();
}

void UsbRealTimeDriver::Deliver() {
  std::vector<Output> outputs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping under the lock takes the whole queue at once and keeps the writes outside it, so
    // the output handler is not held up while the models handle reports.
    outputs.swap(outputs_);
  }
  for (const Output& output : outputs) {
    // Linear search for the slot whose test-bed id matches the output's.
    for (const auto& [slot, id] : bedIds_) {
      if (id != output.Id) continue;
      // A write on a node whose device has left meanwhile goes nowhere.
      if (HidDeviceHandle* handle = hid_.Handle(slot)) handle->WriteReport(output.Report);
      break;
    }
  }
}

int UsbRealTimeDriver::Run(const std::vector<int>& fds) {
  if (wakeRead_ < 0) return -1;
  // Replies are due at exact moments; the kernel's default slack would make each one late.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::vector<pollfd> watch;
  for (;;) {
    // The first Catch brings the models to the present before they see the queued outputs; the
    // second lets them act on those writes, so NextEventUs below includes what they planned.
    Catch();
    Deliver();
    Catch();

    watch.assign(1, pollfd{wakeRead_, POLLIN, 0});
    for (const int fd : fds) watch.push_back({fd, POLLIN, 0});
    timespec timeout{};
    timespec* until = nullptr;
    // With no planned event, until stays null and ppoll waits without limit. Example: next event
    // at 2,500,000 µs with now at 0 gives 2 s and 500,000,000 ns; seconds are capped at INT_MAX.
    if (const std::optional<std::uint64_t> next = hid_.Clock().NextEventUs()) {
      const std::uint64_t now = NowUs();
      const std::uint64_t waitUs = *next > now ? *next - now : 0;
      timeout.tv_sec = static_cast<time_t>(
          std::min<std::uint64_t>(waitUs / kUsPerSecond, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
      timeout.tv_nsec = static_cast<long>((waitUs % kUsPerSecond) * 1000);
      until = &timeout;
    }
    const int ready = ::ppoll(watch.data(), static_cast<nfds_t>(watch.size()), until, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A timeout only means a planned event is due; the next pass's Catch runs it.
    if (ready == 0) continue;
    if ((watch[0].revents & (POLLERR | POLLNVAL)) != 0) return -1;
    if ((watch[0].revents & POLLIN) != 0) DrainPipe(wakeRead_);
    for (std::size_t i = 1; i < watch.size(); ++i) {
      // A ready caller descriptor ends Run with its index; when several are ready the lowest index
      // wins.
      if (watch[i].revents != 0) return static_cast<int>(i - 1);
    }
  }
}

}  // namespace quillon::sim
