// A small program that talks to a HID device through the HID library's raw backend, for the
// tests that start a child process under a test bed of simulated USB devices:
//   quillon-hid-probe VENDOR PRODUCT OUT_HEX IN_HEX [--after-add]
// finds the device with the IDs (hex), writes the output report OUT_HEX, reads one input
// report (at most 2 s) and ends with 0 when it is IN_HEX. With --after-add it first waits (at
// most 5 s) for a udev "add" event of a raw HID node after which the device is there. Any
// other end names the step that failed: 2 no such device, 3 cannot open, 4 the write failed,
// 5 no input report, 6 another input report, 7 no "add" event, 1 bad arguments.
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool ParseHex(const std::string& text, std::vector<unsigned char>& bytes) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(at, 2);
    const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    if (end == nullptr || *end != '\0') return false;
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return !bytes.empty();
}

bool Present(unsigned short vendor, unsigned short product) {
  hid_device_info* list = hid_enumerate(vendor, product);
  const bool found = list != nullptr;
  hid_free_enumeration(list);
  return found;
}

// Waits for the "add" event of a raw HID node that brings the device.
bool WaitForArrival(unsigned short vendor, unsigned short product) {
  udev* context = udev_new();
  udev_monitor* monitor = context != nullptr ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
  bool arrived = false;
  if (monitor != nullptr && udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) >= 0 &&
      udev_monitor_enable_receiving(monitor) >= 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!arrived) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd ready{udev_monitor_get_fd(monitor), POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      udev_device* device = udev_monitor_receive_device(monitor);
      if (device == nullptr) continue;
      const char* action = udev_device_get_action(device);
      arrived = action != nullptr && std::string(action) == "add" && Present(vendor, product);
      udev_device_unref(device);
    }
  }
  if (monitor != nullptr) udev_monitor_unref(monitor);
  if (context != nullptr) udev_unref(context);
  return arrived;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned char> out;
  std::vector<unsigned char> expected;
  const bool afterAdd = argc == 6 && std::string(argv[5]) == "--after-add";
  if ((argc != 5 && !afterAdd) || !ParseHex(argv[3], out) || !ParseHex(argv[4], expected)) return 1;
  const auto vendor = static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 16));
  const auto product = static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 16));
  if (hid_init() != 0) return 1;
  if (afterAdd && !WaitForArrival(vendor, product)) return 7;
  hid_device_info* list = hid_enumerate(vendor, product);
  if (list == nullptr || list->path == nullptr) return 2;
  hid_device* device = hid_open_path(list->path);
  hid_free_enumeration(list);
  if (device == nullptr) return 3;
  int result = 0;
  if (hid_write(device, out.data(), out.size()) != static_cast<int>(out.size())) {
    result = 4;
  } else {
    std::vector<unsigned char> in(256);
    const int count = hid_read_timeout(device, in.data(), in.size(), 2000);
    if (count <= 0) {
      result = 5;
    } else {
      in.resize(static_cast<std::size_t>(count));
      result = in == expected ? 0 : 6;
    }
  }
  hid_close(device);
  hid_exit();
  return result;
}
