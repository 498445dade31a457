#include "link/hidraw_controller.h"

#include <fcntl.h>
#include <hidapi.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "core/code_page.h"
#include "core/settings.h"
#include "link/device_access.h"
#include "link/hid_report_descriptor.h"

namespace quillon {
namespace {

// Report descriptors are at most this long (the kernel's own limit).
constexpr std::size_t kMaxDescriptorSize = HID_MAX_DESCRIPTOR_SIZE;
// Present while the udev daemon runs.
constexpr const char* kUdevDaemonControl = "/run/udev/control";
// Room for the longest input report hidraw hands out.
constexpr std::size_t kMaxInputReport = 16384;

// The errno of opening node: the library does not keep it, so the node is tried once more.
int OpenErrorOf(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return EIO;  // it opens now: whatever failed before, the device did not answer
}

std::string OpenFailureText(const std::string& node, int error) {
  if (error == EACCES || error == EPERM) return HidAccessDeniedText(node, NodeGroupName(node), settings::kMakerVendorId);
  return "cannot open " + node + ": " + SystemErrorText(error);
}

// Reads at most limit bytes of a file.
std::vector<std::uint8_t> ReadFilePrefix(const std::string& path, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  std::ifstream file(path, std::ios::binary);
  if (!file) return bytes;
  bytes.resize(limit);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

// The node's report descriptor: the sysfs file of its HID device, else the node's own answer.
std::vector<std::uint8_t> ReportDescriptorOf(udev* context, const std::string& node) {
  const std::size_t slash = node.rfind('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  if (context != nullptr) {
    if (udev_device* raw = udev_device_new_from_subsystem_sysname(context, "hidraw", name.c_str())) {
      std::vector<std::uint8_t> bytes;
      // The parent belongs to raw and goes with it.
      udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
      if (hid != nullptr && udev_device_get_syspath(hid) != nullptr)
        bytes = ReadFilePrefix(std::string(udev_device_get_syspath(hid)) + "/report_descriptor", kMaxDescriptorSize);
      udev_device_unref(raw);
      if (!bytes.empty()) return bytes;
    }
  }
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::vector<std::uint8_t> bytes;
  int size = 0;
  hidraw_report_descriptor descriptor{};
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && static_cast<std::size_t>(size) <= kMaxDescriptorSize) {
    descriptor.size = static_cast<std::uint32_t>(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) == 0)
      bytes.assign(descriptor.value, descriptor.value + descriptor.size);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string LocaleTextToCodePage(std::string_view text) {
  std::string out;
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t c = 0;
    const std::size_t used = std::mbrtowc(&c, text.data(), text.size(), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      // A byte that starts no character here (or an unfinished one at the end).
      out += kCodePageDefault;
      text.remove_prefix(1);
      state = std::mbstate_t{};
      continue;
    }
    out += CodePageByte(static_cast<char32_t>(static_cast<std::uint32_t>(c)));
    text.remove_prefix(used == 0 ? 1 : used);
  }
  return out;
}

std::string SystemErrorText(int code) { return LocaleTextToCodePage(std::strerror(code)); }

std::string WideToCodePage(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) out += CodePageByte(static_cast<char32_t>(static_cast<std::uint32_t>(*text)));
  return out;
}

// One hidraw node.
class HidrawController::Device final : public HidDeviceHandle {
 public:
  Device(std::uint64_t key, const hid_device_info& info, std::uint16_t outputLength)
      : key_(key),
        node_(info.path != nullptr ? info.path : ""),
        vendorId_(info.vendor_id),
        productId_(info.product_id),
        product_(WideToCodePage(info.product_string)),
        serial_(WideToCodePage(info.serial_number)),
        manufacturer_(WideToCodePage(info.manufacturer_string)),
        outputLength_(outputLength) {}
  ~Device() override { CloseWriter(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  std::uint16_t VendorId() const override { return vendorId_; }
  std::uint16_t ProductId() const override { return productId_; }
  std::string ProductString() const override { return product_; }
  std::string SerialNumberString() const override { return serial_; }
  std::string ManufacturerString() const override { return manufacturer_; }
  std::uint16_t OutputReportLength() const override { return outputLength_; }
  void SetInputBuffers(int count) override { inputBuffers_ = count; }

  int WriteReport(std::span<const std::uint8_t> report) override {
    if (report.empty()) return EINVAL;
    if (writer_ == nullptr) {
      writer_ = hid_open_path(node_.c_str());
      if (writer_ == nullptr) return OpenErrorOf(node_);
    }
    errno = 0;
    const int written = hid_write(writer_, report.data(), report.size());
    if (written >= 0 && static_cast<std::size_t>(written) == report.size()) return 0;
    const int error = written < 0 && errno != 0 ? errno : EIO;
    // A device that went away is opened afresh by the next write (it may be back by then).
    if (error == ENODEV || error == EIO || error == ENXIO) CloseWriter();
    return error;
  }
  std::string ErrorText(int code) const override { return SystemErrorText(code); }

  std::uint64_t Key() const { return key_; }
  const std::string& Node() const { return node_; }
  int InputBuffers() const { return inputBuffers_; }

  // The reader of the bound device, and the number of its binding.
  std::unique_ptr<Reader> reader;
  std::uint64_t generation = 0;

 private:
  void CloseWriter() {
    if (writer_ != nullptr) hid_close(writer_);
    writer_ = nullptr;
  }

  std::uint64_t key_;
  std::string node_;
  std::uint16_t vendorId_;
  std::uint16_t productId_;
  std::string product_;
  std::string serial_;
  std::string manufacturer_;
  std::uint16_t outputLength_;
  int inputBuffers_ = 0;
  hid_device* writer_ = nullptr;
};

// The read thread of one bound device. It owns its open handle of the node and closes it as it
// ends; Done is set last.
struct HidrawController::Reader {
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Done{false};
};

// The controller's ties to the system: udev with its monitor, the notifier that watches it,
// and the object whose thread receives the read threads' calls.
struct HidrawController::Watch {
  udev* Context = nullptr;
  udev_monitor* Monitor = nullptr;
  std::unique_ptr<QSocketNotifier> Notifier;
  std::unique_ptr<QObject> Receiver = std::make_unique<QObject>();
  bool LibraryReady = false;

  ~Watch() {
    Notifier.reset();
    if (Monitor != nullptr) udev_monitor_unref(Monitor);
    if (Context != nullptr) udev_unref(Context);
    if (LibraryReady) hid_exit();
  }
};

HidrawController::HidrawController() : watch_(std::make_unique<Watch>()) {
  watch_->LibraryReady = hid_init() == 0;
  watch_->Context = udev_new();
  if (watch_->Context == nullptr) {
    plugProblem_ = "udev is not available";
  } else if (QCoreApplication::instance() == nullptr) {
    plugProblem_ = "no event loop to watch plug events in";
  } else {
    // Where the udev daemon runs, its events come after it has made the node and set who may
    // open it; without the daemon (a container, a minimal jig system) only the kernel's own
    // events come, and the node is as the kernel made it.
    const char* source = ::access(kUdevDaemonControl, F_OK) == 0 ? "udev" : "kernel";
    udev_monitor* monitor = udev_monitor_new_from_netlink(watch_->Context, source);
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
      plugProblem_ = "the udev monitor cannot be opened";
      if (monitor != nullptr) udev_monitor_unref(monitor);
    } else {
      watch_->Monitor = monitor;
      watch_->Notifier =
          std::make_unique<QSocketNotifier>(static_cast<qintptr>(udev_monitor_get_fd(monitor)), QSocketNotifier::Read);
      QObject::connect(watch_->Notifier.get(), &QSocketNotifier::activated, watch_->Receiver.get(),
                       [this] { OnMonitorReadable(); });
    }
  }
  // The devices present at the start are listed without events.
  Rescan();
}

HidrawController::~HidrawController() {
  watch_->Notifier.reset();
  for (auto& device : devices_) StopReader(*device);
  for (auto& device : removed_) StopReader(*device);
  for (auto& reader : stopping_) reader->Thread.join();
  stopping_.clear();
  // Calls the read threads queued and that have not run yet go with the receiver.
  watch_->Receiver.reset();
  devices_.clear();
  removed_.clear();
  watch_.reset();
}

void HidrawController::SetEvents(HidControllerEvents events) { events_ = std::move(events); }

std::vector<HidDeviceHandle*> HidrawController::Devices() {
  std::vector<HidDeviceHandle*> list;
  list.reserve(devices_.size());
  for (auto& device : devices_) list.push_back(device.get());
  return list;
}

bool HidrawController::WatchesPlugEvents() const { return watch_->Notifier != nullptr; }

HidrawController::Device* HidrawController::Find(const HidDeviceHandle& device) const {
  for (const auto& own : devices_)
    if (own.get() == &device) return own.get();
  return nullptr;
}

HidrawController::Device* HidrawController::FindKey(std::uint64_t key) const {
  for (const auto& own : devices_)
    if (own->Key() == key) return own.get();
  return nullptr;
}

std::string HidrawController::NodeOf(const HidDeviceHandle& device) const {
  const Device* own = Find(device);
  return own != nullptr ? own->Node() : std::string();
}

int HidrawController::InputBuffersOf(const HidDeviceHandle& device) const {
  const Device* own = Find(device);
  return own != nullptr ? own->InputBuffers() : 0;
}

void HidrawController::Rescan() {
  std::vector<std::string> nodes;
  std::vector<std::unique_ptr<Device>> listed;
  std::vector<Device*> arrived;
  hid_device_info* all = hid_enumerate(0, 0);
  for (const hid_device_info* info = all; info != nullptr; info = info->next) {
    if (info->path == nullptr) continue;
    const std::string node = info->path;
    // One handle per node, made from its first entry.
    if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) continue;
    nodes.push_back(node);
    auto known = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d && d->Node() == node; });
    if (known != devices_.end()) {
      listed.push_back(std::move(*known));
      continue;
    }
    const HidReportLengths lengths = ReadHidReportLengths(ReportDescriptorOf(watch_->Context, node));
    listed.push_back(std::make_unique<Device>(nextKey_++, *info, lengths.Output));
    arrived.push_back(listed.back().get());
  }
  hid_free_enumeration(all);
  // Handles whose node is no longer listed left without a removal event being seen.
  std::vector<std::unique_ptr<Device>> gone;
  for (auto& device : devices_)
    if (device) gone.push_back(std::move(device));
  devices_ = std::move(listed);
  if (gone.empty() && arrived.empty()) return;

  BeginDelivery();
  for (auto& device : gone) {
    if (events_.Removal) events_.Removal(*device);
    StopReader(*device);
    removed_.push_back(std::move(device));
  }
  for (Device* device : arrived) {
    // A handler of an earlier event may have led to its removal already.
    if (FindKey(device->Key()) == nullptr) continue;
    if (events_.Arrival) events_.Arrival(*device);
  }
  if (events_.Change) events_.Change();
  EndDelivery();
}

void HidrawController::OnMonitorReadable() {
  udev_device* event = udev_monitor_receive_device(watch_->Monitor);
  if (event == nullptr) return;
  const char* actionText = udev_device_get_action(event);
  const char* nodeText = udev_device_get_devnode(event);
  const std::string action = actionText != nullptr ? actionText : "";
  const std::string node = nodeText != nullptr ? nodeText : "";
  udev_device_unref(event);
  if (action == "remove" && !node.empty())
    RemoveNode(node);
  else if (action == "add" || action == "remove")
    Rescan();
}

void HidrawController::RemoveNode(const std::string& node) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->Node() == node; });
  if (it == devices_.end()) return;
  std::unique_ptr<Device> device = std::move(*it);
  devices_.erase(it);
  BeginDelivery();
  if (events_.Removal) events_.Removal(*device);
  StopReader(*device);
  removed_.push_back(std::move(device));
  if (events_.Change) events_.Change();
  EndDelivery();
}

void HidrawController::EndDelivery() {
  --delivering_;
  if (delivering_ == 0) removed_.clear();
}

std::string HidrawController::Bind(HidDeviceHandle& handle) {
  Device* device = Find(handle);
  if (device == nullptr) return "the device is no longer present";
  // Bound already: its reports keep coming, unless its reads failed and its thread ended.
  if (device->reader && !device->reader->Done.load()) return {};
  StopReader(*device);
  hid_device* opened = hid_open_path(device->Node().c_str());
  if (opened == nullptr) return OpenFailureText(device->Node(), OpenErrorOf(device->Node()));
  ReapReaders();
  auto reader = std::make_unique<Reader>();
  const std::uint64_t key = device->Key();
  const std::uint64_t generation = nextGeneration_++;
  device->generation = generation;
  Reader* state = reader.get();
  QObject* receiver = watch_->Receiver.get();
  reader->Thread = std::thread([this, state, receiver, opened, key, generation] {
    std::vector<std::uint8_t> buffer(kMaxInputReport);
    while (!state->Stop.load()) {
      const int got = hid_read_timeout(opened, buffer.data(), buffer.size(), kReadSliceMs);
      if (got == 0) continue;
      if (got < 0) {
        const wchar_t* error = hid_error(opened);
        std::string text = WideToCodePage(error);
        if (text.empty()) text = "read error";
        QMetaObject::invokeMethod(
            receiver, [this, key, generation, text] { DeliverDataError(key, generation, text); },
            Qt::QueuedConnection);
        break;
      }
      std::vector<std::uint8_t> report(buffer.begin(), buffer.begin() + got);
      QMetaObject::invokeMethod(
          receiver, [this, key, generation, report = std::move(report)] { DeliverData(key, generation, report); },
          Qt::QueuedConnection);
    }
    hid_close(opened);
    state->Done.store(true);
    QMetaObject::invokeMethod(receiver, [this] { ReapReaders(); }, Qt::QueuedConnection);
  });
  device->reader = std::move(reader);
  return {};
}

void HidrawController::Unbind(HidDeviceHandle& handle) {
  if (Device* device = Find(handle)) StopReader(*device);
}

void HidrawController::StopReader(Device& device) {
  device.generation = 0;
  if (!device.reader) return;
  device.reader->Stop.store(true);
  stopping_.push_back(std::move(device.reader));
}

void HidrawController::ReapReaders() {
  auto ended = std::stable_partition(stopping_.begin(), stopping_.end(), [](const auto& r) { return !r->Done.load(); });
  for (auto it = ended; it != stopping_.end(); ++it) (*it)->Thread.join();
  stopping_.erase(ended, stopping_.end());
}

void HidrawController::DeliverData(std::uint64_t key, std::uint64_t generation, const std::vector<std::uint8_t>& report) {
  Device* device = FindKey(key);
  if (device == nullptr || device->generation != generation || report.empty()) return;
  BeginDelivery();
  if (events_.Data) events_.Data(*device, report[0], std::span<const std::uint8_t>(report).subspan(1));
  EndDelivery();
}

void HidrawController::DeliverDataError(std::uint64_t key, std::uint64_t generation, const std::string& text) {
  Device* device = FindKey(key);
  if (device == nullptr || device->generation != generation) return;
  BeginDelivery();
  if (events_.DataError) events_.DataError(*device, text);
  EndDelivery();
}

}  // namespace quillon
