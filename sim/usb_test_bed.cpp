#include "sim/usb_test_bed.h"

#include <fcntl.h>
#include <linux/hid.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

extern char** environ;

namespace quillon::sim {
namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
// The raw HID nodes' major number (one of the numbers the system hands out at run time) until
// a node has its terminal's number.
constexpr unsigned kRawMajor = 240;
// The largest report the system takes in one write.
constexpr std::size_t kMaxReportBytes = 16384;
// How long taking back a readiness byte may wait for the terminal to pass it on.
constexpr int kDrainWaitMs = 1000;

std::string Hex4(unsigned value, bool upper) {
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value & 0xFFFFu);
  return text;
}

std::string Hex8(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// A value that fits on one line of a uevent file.
bool OneLine(const std::string& text) { return text.find_first_of(std::string("\n\0", 2)) == std::string::npos; }

// A NULL-ended array of C strings for umockdev, pointing into the given strings.
std::vector<gchar*> CStrings(std::vector<std::string>& texts) {
  std::vector<gchar*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string TakeGString(gchar* text) {
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

}  // namespace

struct UsbTestBed::Device {
  State* Bed = nullptr;
  int Id = 0;
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::string Product;
  std::string Serial;
  std::string Manufacturer;
  std::vector<std::uint8_t> ReportDescriptor;
  // sysfs paths as umockdev names them ("/sys/devices/..."): USB device, interface, HID
  // device, raw node's device.
  std::string UsbPath;
  std::string InterfacePath;
  std::string HidPath;
  std::string RawPath;
  std::string Node;
  // The link that leads from the terminal's device number to the raw node's device.
  std::string TerminalLink;
  UMockdevIoctlBase* Handler = nullptr;
  // The master side of the node's terminal (umockdev's) and a slave descriptor of ours that
  // takes readiness bytes back.
  int Master = -1;
  int Drain = -1;
  // Guarded by the test bed's mutex.
  bool Removed = false;
  std::deque<std::vector<std::uint8_t>> Queue;
  std::vector<UMockdevIoctlClient*> Waiting;  // reads without a report yet (one reference each)
};

struct UsbTestBed::State {
  std::mutex Mutex;
  UMockdevTestbed* Bed = nullptr;
  std::string Error;
  std::string Root;
  OutputHandler Output;
  bool EmptyReadsWait = true;
  std::map<int, std::unique_ptr<Device>> Devices;
  int NextId = 1;
  unsigned NextMinor = 0;
};

namespace {

using Device = UsbTestBed::Device;

void CompleteRead(UMockdevIoctlClient* client, std::span<const std::uint8_t> report) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const std::size_t room = arg->data_len > 0 ? static_cast<std::size_t>(arg->data_len) : 0;
  const std::size_t count = std::min(room, report.size());
  if (count > 0) std::memcpy(arg->data, report.data(), count);
  umockdev_ioctl_client_complete(client, static_cast<glong>(count), 0);
}

void FailAndRelease(std::vector<UMockdevIoctlClient*>& clients, int error) {
  for (UMockdevIoctlClient* client : clients) {
    umockdev_ioctl_client_complete(client, -1, error);
    g_object_unref(client);
  }
  clients.clear();
}

// One readiness byte more on the node's terminal, so that a poll of the program wakes.
void SignalReady(const Device& device) {
  const char mark = 'r';
  if (device.Master >= 0) (void)::write(device.Master, &mark, 1);
}

// Takes one readiness byte back; it was written before its report was queued, and the
// terminal passes it on at once, so the wait is short.
void TakeReadyBack(const Device& device) {
  if (device.Drain < 0) return;
  pollfd ready{device.Drain, POLLIN, 0};
  if (::poll(&ready, 1, kDrainWaitMs) <= 0) return;
  char mark = 0;
  (void)::read(device.Drain, &mark, 1);
}

// Copies a text answer of a variable-length request (name, physical path, unique ID): at most
// the room given, with its end mark if it fits; the count copied.
void CompleteText(UMockdevIoctlClient* client, std::size_t room, const std::string& text) {
  const std::size_t count = std::min(room, text.size() + 1);
  GError* error = nullptr;
  UMockdevIoctlData* data =
      count > 0 ? umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, count, &error) : nullptr;
  if (count > 0 && data == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  if (count > 0) std::memcpy(data->data, text.c_str(), count);
  umockdev_ioctl_client_complete(client, static_cast<glong>(count), 0);
}

gboolean OnRequest(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  const Device& device = *static_cast<const Device*>(data);
  {
    std::lock_guard<std::mutex> lock(device.Bed->Mutex);
    if (device.Removed) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
  }
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  auto resolve = [&](std::size_t length) -> UMockdevIoctlData* {
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(arg, 0, length, &error);
    if (resolved == nullptr) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
    }
    return resolved;
  };
  if (request == HIDIOCGRDESCSIZE) {
    UMockdevIoctlData* size = resolve(sizeof(int));
    if (size == nullptr) return TRUE;
    const int value = static_cast<int>(device.ReportDescriptor.size());
    std::memcpy(size->data, &value, sizeof value);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  if (request == HIDIOCGRDESC) {
    UMockdevIoctlData* descriptor = resolve(sizeof(hidraw_report_descriptor));
    if (descriptor == nullptr) return TRUE;
    hidraw_report_descriptor answer{};
    std::memcpy(&answer.size, descriptor->data, sizeof answer.size);
    if (answer.size > HID_MAX_DESCRIPTOR_SIZE - 1) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    const std::size_t count = std::min<std::size_t>(answer.size, device.ReportDescriptor.size());
    std::memcpy(descriptor->data + offsetof(hidraw_report_descriptor, value), device.ReportDescriptor.data(), count);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  if (request == HIDIOCGRAWINFO) {
    UMockdevIoctlData* info = resolve(sizeof(hidraw_devinfo));
    if (info == nullptr) return TRUE;
    hidraw_devinfo answer{};
    answer.bustype = BUS_USB;
    answer.vendor = static_cast<__s16>(device.VendorId);
    answer.product = static_cast<__s16>(device.ProductId);
    std::memcpy(info->data, &answer, sizeof answer);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  // The text requests carry the room of the caller's buffer in their size field.
  if (_IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ) {
    const std::size_t room = _IOC_SIZE(request);
    switch (_IOC_NR(request)) {
      case _IOC_NR(HIDIOCGRAWNAME(0)):
        CompleteText(client, room,
                     device.Manufacturer.empty() ? device.Product : device.Manufacturer + " " + device.Product);
        return TRUE;
      case _IOC_NR(HIDIOCGRAWPHYS(0)):
        CompleteText(client, room, "usb-testbed-1." + std::to_string(device.Id) + "/input0");
        return TRUE;
      case 0x08:  // the unique ID (serial number)
        CompleteText(client, room, device.Serial);
        return TRUE;
      default:
        break;
    }
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
  return TRUE;
}

gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  Device& device = *static_cast<Device*>(data);
  std::vector<std::uint8_t> report;
  bool failed = false;
  bool again = false;
  {
    std::lock_guard<std::mutex> lock(device.Bed->Mutex);
    if (device.Removed) {
      failed = true;
    } else if (!device.Queue.empty()) {
      report = std::move(device.Queue.front());
      device.Queue.pop_front();
      TakeReadyBack(device);
    } else if (!device.Bed->EmptyReadsWait) {
      again = true;
    } else {
      device.Waiting.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
      return TRUE;
    }
  }
  if (again) {
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
  } else if (failed) {
    umockdev_ioctl_client_complete(client, -1, EIO);
  } else {
    CompleteRead(client, report);
  }
  return TRUE;
}

gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  Device& device = *static_cast<Device*>(data);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const std::size_t length = arg->data_len > 0 ? static_cast<std::size_t>(arg->data_len) : 0;
  UsbTestBed::OutputHandler output;
  {
    std::lock_guard<std::mutex> lock(device.Bed->Mutex);
    if (device.Removed) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    output = device.Bed->Output;
  }
  // The system takes no report shorter than an ID and one byte, nor longer than its buffer.
  if (length < 2 || length > kMaxReportBytes) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
  }
  const std::vector<std::uint8_t> report(arg->data, arg->data + length);
  if (output) output(device.Id, report);
  umockdev_ioctl_client_complete(client, static_cast<glong>(length), 0);
  return TRUE;
}

// A client that closed the node (or ended) while its read waited.
void OnClientGone(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  Device& device = *static_cast<Device*>(data);
  std::vector<UMockdevIoctlClient*> gone;
  {
    std::lock_guard<std::mutex> lock(device.Bed->Mutex);
    auto it = std::find(device.Waiting.begin(), device.Waiting.end(), client);
    if (it == device.Waiting.end()) return;
    gone.push_back(*it);
    device.Waiting.erase(it);
  }
  for (UMockdevIoctlClient* waiting : gone) g_object_unref(waiting);
}

}  // namespace

UsbTestBed::UsbTestBed() : state_(std::make_unique<State>()) {
  state_->Bed = umockdev_testbed_new();
  if (state_->Bed == nullptr) {
    state_->Error = "the test bed could not be made";
    return;
  }
  state_->Root = TakeGString(umockdev_testbed_get_root_dir(state_->Bed));
}

UsbTestBed::~UsbTestBed() {
  std::vector<UMockdevIoctlClient*> waiting;
  {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    for (auto& [id, device] : state_->Devices) {
      device->Removed = true;
      waiting.insert(waiting.end(), device->Waiting.begin(), device->Waiting.end());
      device->Waiting.clear();
    }
  }
  FailAndRelease(waiting, EIO);
  if (state_->Bed != nullptr) g_object_unref(state_->Bed);
  for (auto& [id, device] : state_->Devices) {
    if (device->Handler != nullptr) g_object_unref(device->Handler);
    if (device->Drain >= 0) ::close(device->Drain);
  }
}

// umockdev's own check looks for a mark of the preload library that the version at hand does
// not leave; the preload list says it as well.
bool UsbTestBed::PreloadActive() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

bool UsbTestBed::Ready() const { return state_->Bed != nullptr && !state_->Root.empty(); }

const std::string& UsbTestBed::Error() const { return state_->Error; }

std::string UsbTestBed::RootDir() const { return state_->Root; }

void UsbTestBed::SetOutputHandler(OutputHandler handler) {
  std::lock_guard<std::mutex> lock(state_->Mutex);
  state_->Output = std::move(handler);
}

void UsbTestBed::SetEmptyReadsWait(bool wait) {
  std::lock_guard<std::mutex> lock(state_->Mutex);
  state_->EmptyReadsWait = wait;
}

int UsbTestBed::AddDevice(std::uint16_t vendorId, std::uint16_t productId, const std::string& product,
                          const std::string& serial, const std::string& manufacturer,
                          std::span<const std::uint8_t> reportDescriptor) {
  if (!Ready()) return 0;
  if (!OneLine(product) || !OneLine(serial) || !OneLine(manufacturer)) {
    state_->Error = "a device string has a line break";
    return 0;
  }
  if (reportDescriptor.empty() || reportDescriptor.size() >= HID_MAX_DESCRIPTOR_SIZE) {
    state_->Error = "the report descriptor is empty or too long";
    return 0;
  }
  auto device = std::make_unique<Device>();
  device->Bed = state_.get();
  device->VendorId = vendorId;
  device->ProductId = productId;
  device->Product = product;
  device->Serial = serial;
  device->Manufacturer = manufacturer;
  device->ReportDescriptor.assign(reportDescriptor.begin(), reportDescriptor.end());
  unsigned minor = 0;
  {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    device->Id = state_->NextId++;
    minor = state_->NextMinor++;
  }
  const std::string port = "1-" + std::to_string(device->Id);
  const std::string usbId = Hex4(vendorId, false) + "/" + Hex4(productId, false) + "/100";
  UMockdevTestbed* bed = state_->Bed;

  // The USB device and its interface 0.
  std::vector<std::string> attributes = {"idVendor",       Hex4(vendorId, false),
                                         "idProduct",      Hex4(productId, false),
                                         "manufacturer",   manufacturer,
                                         "product",        product,
                                         "serial",         serial,
                                         "bcdDevice",      "0100",
                                         "busnum",         "1",
                                         "devnum",         std::to_string(device->Id),
                                         "bNumInterfaces", " 1",
                                         "speed",          "12"};
  std::vector<std::string> properties = {"DEVTYPE", "usb_device", "PRODUCT", usbId,
                                         "BUSNUM",  "001",        "DEVNUM",  std::to_string(device->Id)};
  device->UsbPath = TakeGString(umockdev_testbed_add_devicev(bed, "usb", port.c_str(), nullptr,
                                                             CStrings(attributes).data(), CStrings(properties).data()));
  attributes = {"bInterfaceNumber", "00", "bInterfaceClass", "03", "bAlternateSetting", " 0"};
  properties = {"DEVTYPE", "usb_interface", "PRODUCT", usbId, "INTERFACE", "3/0/0"};
  const std::string interfaceName = port + ":1.0";
  device->InterfacePath =
      TakeGString(umockdev_testbed_add_devicev(bed, "usb", interfaceName.c_str(), device->UsbPath.c_str(),
                                               CStrings(attributes).data(), CStrings(properties).data()));

  // The HID device: its IDs, name and serial number in its uevent, and its report descriptor.
  const std::string hidName = "0003:" + Hex4(vendorId, true) + ":" + Hex4(productId, true) + "." +
                              Hex4(static_cast<unsigned>(device->Id), true);
  const std::string name = manufacturer.empty() ? product : manufacturer + " " + product;
  attributes = {};
  properties = {"HID_ID",   "0003:" + Hex8(vendorId) + ":" + Hex8(productId),
                "HID_NAME", name,
                "HID_UNIQ", serial,
                "HID_PHYS", "usb-testbed-1." + std::to_string(device->Id) + "/input0",
                "MODALIAS", "hid:b0003g0001v" + Hex8(vendorId) + "p" + Hex8(productId)};
  device->HidPath = TakeGString(umockdev_testbed_add_devicev(bed, "hid", hidName.c_str(), device->InterfacePath.c_str(),
                                                             CStrings(attributes).data(), CStrings(properties).data()));
  if (device->UsbPath.empty() || device->InterfacePath.empty() || device->HidPath.empty()) {
    state_->Error = "umockdev did not take the USB device";
    return 0;
  }
  umockdev_testbed_set_attribute_binary(bed, device->HidPath.c_str(), "report_descriptor",
                                        device->ReportDescriptor.data(),
                                        static_cast<gint>(device->ReportDescriptor.size()));

  // The raw node: only a description with a node line gets a device node from umockdev.
  const std::string rawName = "hidraw" + std::to_string(minor);
  device->Node = "/dev/" + rawName;
  device->RawPath = device->HidPath + "/hidraw/" + rawName;
  const std::string description = "P: " + device->RawPath.substr(std::strlen("/sys")) + "\nN: " + rawName +
                                  "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + device->Node +
                                  "\nE: MAJOR=" + std::to_string(kRawMajor) + "\nE: MINOR=" + std::to_string(minor) +
                                  "\nA: dev=" + std::to_string(kRawMajor) + ":" + std::to_string(minor) +
                                  "\nL: device=../../../" + hidName + "\n";
  GError* error = nullptr;
  // Once its handler is attached the device lives as long as the test bed. The handler is
  // there before the node, so that whoever opens the node at its "add" uevent (umockdev sends
  // one for each entry it makes) is answered.
  Device* const added = device.get();
  {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->Devices.emplace(added->Id, std::move(device));
  }
  // A device that cannot be completed stays unplugged.
  auto abandon = [&](std::string message) {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    added->Removed = true;
    state_->Error = std::move(message);
    return 0;
  };
  added->Handler = umockdev_ioctl_base_new();
  g_signal_connect(added->Handler, "handle-ioctl", G_CALLBACK(OnRequest), added);
  g_signal_connect(added->Handler, "handle-read", G_CALLBACK(OnRead), added);
  g_signal_connect(added->Handler, "handle-write", G_CALLBACK(OnWrite), added);
  g_signal_connect(added->Handler, "client-vanished", G_CALLBACK(OnClientGone), added);
  if (!umockdev_testbed_attach_ioctl(bed, added->Node.c_str(), added->Handler, &error)) {
    const std::string message =
        std::string("umockdev did not take the node's handler: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return abandon(message);
  }
  if (!umockdev_testbed_add_from_string(bed, description.c_str(), &error)) {
    const std::string message =
        std::string("umockdev did not take the raw node: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return abandon(message);
  }
  // The node's terminal passes readiness bytes on raw, one by one.
  added->Master = umockdev_testbed_get_dev_fd(bed, added->Node.c_str());
  char slave[256] = {};
  termios raw{};
  if (added->Master < 0 || ::tcgetattr(added->Master, &raw) != 0 ||
      ::ptsname_r(added->Master, slave, sizeof slave) != 0) {
    return abandon("the raw node has no terminal");
  }
  ::cfmakeraw(&raw);
  ::tcsetattr(added->Master, TCSANOW, &raw);
  added->Drain = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (added->Drain < 0) {
    return abandon(std::string("the raw node's terminal cannot be opened: ") + std::strerror(errno));
  }

  // An opened node is the terminal's slave to whoever asks its device number (the HID
  // library does, to find the device's strings), so the raw node's device takes the
  // terminal's number, and that number leads to it.
  struct stat terminal {};
  if (::fstat(added->Drain, &terminal) == 0) {
    const std::string majorText = std::to_string(major(terminal.st_rdev));
    const std::string minorText = std::to_string(minor(terminal.st_rdev));
    umockdev_testbed_set_attribute(bed, added->RawPath.c_str(), "dev", (majorText + ":" + minorText).c_str());
    umockdev_testbed_set_property(bed, added->RawPath.c_str(), "MAJOR", majorText.c_str());
    umockdev_testbed_set_property(bed, added->RawPath.c_str(), "MINOR", minorText.c_str());
    // The node's own number for stat() of its path, which umockdev keeps beside the nodes.
    const std::string numberLink = state_->Root + "/dev/.node/" + rawName;
    ::unlink(numberLink.c_str());
    (void)::symlink((majorText + ":" + minorText).c_str(), numberLink.c_str());
    ::unlink((state_->Root + "/sys/dev/char/" + std::to_string(kRawMajor) + ":" + std::to_string(minor)).c_str());
    added->TerminalLink = state_->Root + "/sys/dev/char/" + majorText + ":" + minorText;
    const std::string target = "../.." + added->RawPath.substr(std::strlen("/sys"));
    ::unlink(added->TerminalLink.c_str());
    if (::symlink(target.c_str(), added->TerminalLink.c_str()) != 0) added->TerminalLink.clear();
  }

  return added->Id;
}

bool UsbTestBed::RemoveDevice(int id) {
  Device* device = nullptr;
  std::vector<UMockdevIoctlClient*> waiting;
  {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    auto it = state_->Devices.find(id);
    if (it == state_->Devices.end() || it->second->Removed) return false;
    device = it->second.get();
    device->Removed = true;
    waiting.swap(device->Waiting);
    // A byte stays on the terminal for good: every poll wakes and its read fails.
    if (device->Queue.empty()) SignalReady(*device);
    device->Queue.clear();
  }
  FailAndRelease(waiting, EIO);
  const std::string paths[] = {device->RawPath, device->HidPath, device->InterfacePath, device->UsbPath};
  // umockdev sends a device's uevent only while its sysfs entry is there, so the "remove"
  // uevents go out just before the entries go (the system sends them just after).
  for (const std::string& path : paths) umockdev_testbed_uevent(state_->Bed, path.c_str(), "remove");
  for (const std::string& path : paths) umockdev_testbed_remove_device(state_->Bed, path.c_str());
  if (!device->TerminalLink.empty()) ::unlink(device->TerminalLink.c_str());
  return true;
}

int UsbTestBed::Replug(int id, std::uint16_t productId) {
  Device copy;
  {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    auto it = state_->Devices.find(id);
    if (it == state_->Devices.end()) return 0;
    copy.VendorId = it->second->VendorId;
    copy.Product = it->second->Product;
    copy.Serial = it->second->Serial;
    copy.Manufacturer = it->second->Manufacturer;
    copy.ReportDescriptor = it->second->ReportDescriptor;
  }
  if (!RemoveDevice(id)) return 0;
  return AddDevice(copy.VendorId, productId, copy.Product, copy.Serial, copy.Manufacturer, copy.ReportDescriptor);
}

bool UsbTestBed::SendInput(int id, std::span<const std::uint8_t> report) {
  if (report.empty()) return false;
  UMockdevIoctlClient* reader = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    auto it = state_->Devices.find(id);
    if (it == state_->Devices.end() || it->second->Removed) return false;
    Device& device = *it->second;
    if (!device.Waiting.empty()) {
      reader = device.Waiting.front();
      device.Waiting.erase(device.Waiting.begin());
    } else {
      if (device.Queue.size() >= kMaxQueuedReports) return false;
      SignalReady(device);
      device.Queue.emplace_back(report.begin(), report.end());
    }
  }
  if (reader != nullptr) {
    CompleteRead(reader, report);
    g_object_unref(reader);
  }
  return true;
}

std::string UsbTestBed::NodePath(int id) const {
  std::lock_guard<std::mutex> lock(state_->Mutex);
  auto it = state_->Devices.find(id);
  return it == state_->Devices.end() ? std::string() : it->second->Node;
}

std::string UsbTestBed::SysPath(int id) const {
  std::lock_guard<std::mutex> lock(state_->Mutex);
  auto it = state_->Devices.find(id);
  return it == state_->Devices.end() ? std::string() : state_->Root + it->second->RawPath;
}

std::vector<std::string> UsbTestBed::ChildEnvironment() const {
  std::vector<std::string> environment;
  std::string preload = kPreloadLibrary;
  std::string sanitizer = "verify_asan_link_order=0";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("UMOCKDEV_DIR=")) continue;
    if (text.starts_with("LD_PRELOAD=")) {
      const std::string value = text.substr(std::strlen("LD_PRELOAD="));
      preload = value.find("libumockdev-preload") != std::string::npos ? value : preload + " " + value;
      continue;
    }
    if (text.starts_with("ASAN_OPTIONS=")) {
      const std::string value = text.substr(std::strlen("ASAN_OPTIONS="));
      sanitizer = value.find("verify_asan_link_order") != std::string::npos ? value : sanitizer + ":" + value;
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back("UMOCKDEV_DIR=" + state_->Root);
  environment.push_back("LD_PRELOAD=" + preload);
  environment.push_back("ASAN_OPTIONS=" + sanitizer);
  return environment;
}

pid_t UsbTestBed::Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    state_->Error = "no command to start";
    return -1;
  }
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = ChildEnvironment();
  std::vector<gchar*> argumentPointers = CStrings(arguments);
  std::vector<gchar*> environmentPointers = CStrings(environment);
  pid_t pid = -1;
  // The child starts with no signal blocked and the stop signals at their default action,
  // whatever this process does with them (a driver that takes its stop signals from a
  // descriptor blocks them).
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stopSignals, signal);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &stopSignals);
  ::posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  const int result = ::posix_spawnp(&pid, arguments[0].c_str(), nullptr, &attributes, argumentPointers.data(),
                                    environmentPointers.data());
  ::posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    state_->Error = "cannot start " + arguments[0] + ": " + std::strerror(result);
    return -1;
  }
  return pid;
}

std::optional<int> UsbTestBed::WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  const long descriptor = ::syscall(SYS_pidfd_open, pid, 0);
  if (descriptor >= 0) {
    pollfd ended{static_cast<int>(descriptor), POLLIN, 0};
    const int count = ::poll(&ended, 1, static_cast<int>(timeout.count()));
    ::close(static_cast<int>(descriptor));
    if (count > 0) return ::waitpid(pid, &status, 0) == pid ? std::optional<int>(status) : std::nullopt;
  } else {
    // Without process descriptors: look again every few milliseconds until the time is up.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      const pid_t ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == pid) return status;
      if (ended < 0) return std::nullopt;
      ::usleep(10000);
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

}  // namespace quillon::sim
