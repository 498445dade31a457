// Simulated USB HID devices of the test bed, seen through the real HID library (raw backend)
// and a real udev monitor: enumeration with the devices' strings and IDs, output reports to
// the device, input reports from it, unplugging and plugging in again, and a child process
// that sees the same devices. The program runs with umockdev's preload library (LD_PRELOAD),
// set by the test command; without it the tests report themselves skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/usb_test_bed.h"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A vendor-defined collection with numbered 64-byte input and output reports (ID 1 out,
// ID 2 in).
const Bytes kNumberedDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                                   0x00, 0x75, 0x08, 0x85, 0x01, 0x95, 0x3F, 0x09, 0x02, 0x91, 0x02,
                                   0x85, 0x02, 0x95, 0x3F, 0x09, 0x03, 0x81, 0x02, 0xC0};
// The same without report IDs, and with another usage page.
const Bytes kPlainDescriptor = {0x06, 0xA0, 0xFF, 0x09, 0x05, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
                                0x08, 0x95, 0x40, 0x09, 0x02, 0x91, 0x02, 0x09, 0x03, 0x81, 0x02, 0xC0};

constexpr std::uint16_t kVendor = 0x3A7C;

std::string Narrow(const wchar_t* text) {
  std::string result;
  for (; text != nullptr && *text != L'\0'; ++text) result.push_back(static_cast<char>(*text));
  return result;
}

// The output reports the devices received, in order.
class OutputLog {
 public:
  void Add(int id, std::span<const std::uint8_t> report) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({id, Bytes(report.begin(), report.end())});
    changed_.notify_all();
  }
  // Waits (at most 2 s) until count reports came; all of them.
  std::vector<std::pair<int, Bytes>> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 2s, [&] { return reports_.size() >= count; });
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int, Bytes>> reports_;
};

// An opened device that closes itself.
struct Opened {
  explicit Opened(const std::string& path) : Handle(hid_open_path(path.c_str())) {}
  ~Opened() {
    if (Handle != nullptr) hid_close(Handle);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  hid_device* Handle;
};

struct Listed {
  std::string Path;
  std::uint16_t ProductId;
  std::string Manufacturer;
  std::string Product;
  std::string Serial;
  int Interface;
  std::uint16_t UsagePage;
};

std::vector<Listed> Enumerate(std::uint16_t vendorId) {
  std::vector<Listed> found;
  hid_device_info* list = hid_enumerate(vendorId, 0);
  for (hid_device_info* info = list; info != nullptr; info = info->next) {
    found.push_back({info->path != nullptr ? info->path : "", info->product_id, Narrow(info->manufacturer_string),
                     Narrow(info->product_string), Narrow(info->serial_number), info->interface_number,
                     info->usage_page});
  }
  hid_free_enumeration(list);
  return found;
}

class HidTestBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sim::UsbTestBed::PreloadActive()) {
      GTEST_SKIP() << "umockdev's preload library is not loaded (run the test with umockdev/with-test-bed.sh)";
    }
    bed_ = std::make_unique<sim::UsbTestBed>();
    if (std::getenv("UMOCKDEV_DIR") == nullptr) GTEST_SKIP() << "umockdev set no UMOCKDEV_DIR";
    ASSERT_TRUE(bed_->Ready()) << bed_->Error();
    bed_->SetOutputHandler([this](int id, std::span<const std::uint8_t> report) { log_.Add(id, report); });
    ASSERT_EQ(hid_init(), 0);
  }

  int Add(std::uint16_t productId, const std::string& product, const std::string& serial,
          const Bytes& descriptor = kNumberedDescriptor) {
    const int id = bed_->AddDevice(kVendor, productId, product, serial, "Quillon Test Works", descriptor);
    EXPECT_NE(id, 0) << bed_->Error();
    return id;
  }

  // A read with a time limit that must end in time; one that does not is ended by unplugging
  // the device, so that a wrong wake-up fails the test instead of hanging it.
  int ReadWithin(int id, hid_device* handle, Bytes& buffer, std::size_t length, int milliseconds) {
    auto read =
        std::async(std::launch::async, [&] { return hid_read_timeout(handle, buffer.data(), length, milliseconds); });
    if (read.wait_for(std::chrono::milliseconds(milliseconds) + 2s) != std::future_status::ready) {
      ADD_FAILURE() << "a read with a limit of " << milliseconds << " ms did not end";
      bed_->RemoveDevice(id);
    }
    return read.get();
  }

  // Whether a read that waits ends in time. One that does not is ended by taking the test bed
  // down (its waiting reads fail), so that the test fails instead of hanging; the test must
  // then stop.
  bool Ends(std::future<int>& read, std::chrono::milliseconds within) {
    if (read.wait_for(within) == std::future_status::ready) return true;
    bed_.reset();
    read.wait();
    return false;
  }

  std::unique_ptr<sim::UsbTestBed> bed_;
  OutputLog log_;
};

TEST_F(HidTestBed, TwoDevicesEnumerateWithTheirStringsAndIds) {
  const int first = Add(0x0101, "Loader A", "SN-0001");
  const int second = Add(0x0202, "Loader B", "SN-0002", kPlainDescriptor);
  std::vector<Listed> found = Enumerate(kVendor);
  ASSERT_EQ(found.size(), 2u);
  std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) { return a.ProductId < b.ProductId; });
  struct Expected {
    int Id;
    std::uint16_t ProductId;
    const char* Product;
    const char* Serial;
    std::uint16_t UsagePage;
  };
  const Expected expected[] = {{first, 0x0101, "Loader A", "SN-0001", 0xFF00},
                               {second, 0x0202, "Loader B", "SN-0002", 0xFFA0}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].Product);
    EXPECT_EQ(found[i].Path, bed_->NodePath(expected[i].Id));
    EXPECT_EQ(found[i].ProductId, expected[i].ProductId);
    EXPECT_EQ(found[i].Manufacturer, "Quillon Test Works");
    EXPECT_EQ(found[i].Product, expected[i].Product);
    EXPECT_EQ(found[i].Serial, expected[i].Serial);
    EXPECT_EQ(found[i].Interface, 0);
    EXPECT_EQ(found[i].UsagePage, expected[i].UsagePage);
  }
  EXPECT_TRUE(Enumerate(kVendor + 1).empty());

  // An opened device tells the same strings; its device number is its node's.
  Opened opened(bed_->NodePath(second));
  ASSERT_NE(opened.Handle, nullptr);
  struct stat byPath {};
  ASSERT_EQ(::stat(bed_->NodePath(second).c_str(), &byPath), 0);
  EXPECT_TRUE(S_ISCHR(byPath.st_mode));
  udev* context = udev_new();
  udev_device* raw = udev_device_new_from_devnum(context, 'c', byPath.st_rdev);
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(udev_device_get_devnode(raw), bed_->NodePath(second).c_str());
  udev_device_unref(raw);
  udev_unref(context);
  wchar_t text[64] = {};
  ASSERT_EQ(hid_get_manufacturer_string(opened.Handle, text, 64), 0);
  EXPECT_EQ(Narrow(text), "Quillon Test Works");
  ASSERT_EQ(hid_get_product_string(opened.Handle, text, 64), 0);
  EXPECT_EQ(Narrow(text), "Loader B");
  ASSERT_EQ(hid_get_serial_number_string(opened.Handle, text, 64), 0);
  EXPECT_EQ(Narrow(text), "SN-0002");
  EXPECT_EQ(Enumerate(0).size(), 2u);
}

// Each write is one report that reaches its own device whole, report ID first; a write the
// system refuses reaches nobody.
TEST_F(HidTestBed, WrittenReportsReachTheirDeviceByteForByte) {
  const int first = Add(0x0101, "Loader A", "SN-0001");
  const int second = Add(0x0202, "Loader B", "SN-0002", kPlainDescriptor);
  Opened a(bed_->NodePath(first));
  Opened b(bed_->NodePath(second));
  ASSERT_NE(a.Handle, nullptr);
  ASSERT_NE(b.Handle, nullptr);
  Bytes full(64, 0);
  full[0] = 0x01;
  for (std::size_t i = 1; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes unnumbered = {0x00, 0x5A, 0x00, 0xFF};
  struct Case {
    hid_device* Handle;
    int Id;
    Bytes Report;
  };
  const Case cases[] = {{a.Handle, first, full}, {b.Handle, second, unnumbered}, {a.Handle, first, {0x01, 0x42}}};
  for (const Case& c : cases) {
    EXPECT_EQ(hid_write(c.Handle, c.Report.data(), c.Report.size()), static_cast<int>(c.Report.size()));
  }
  const std::uint8_t tooShort[] = {0x01};
  EXPECT_EQ(hid_write(a.Handle, tooShort, 1), -1);
  const auto seen = log_.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].first, cases[i].Id);
    EXPECT_EQ(seen[i].second, cases[i].Report);
  }
}

// Input reports come in order with their report ID, and only when the device sent one: a
// read with a time limit ends empty-handed in time, a read without one waits for the report.
TEST_F(HidTestBed, InputReportsAreReadWithTheirReportIdInOrder) {
  const int id = Add(0x0101, "Loader A", "SN-0001");
  Opened device(bed_->NodePath(id));
  ASSERT_NE(device.Handle, nullptr);
  Bytes buffer(128);
  EXPECT_EQ(ReadWithin(id, device.Handle, buffer, buffer.size(), 50), 0);

  const Bytes first = {0x02, 0x10, 0x20, 0x30};
  const Bytes second = {0x02, 0xAA};
  ASSERT_TRUE(bed_->SendInput(id, first));
  ASSERT_TRUE(bed_->SendInput(id, second));
  for (const Bytes& expected : {first, second}) {
    const int count = ReadWithin(id, device.Handle, buffer, buffer.size(), 1000);
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + count), expected);
  }
  EXPECT_EQ(ReadWithin(id, device.Handle, buffer, buffer.size(), 50), 0);

  // A short buffer takes the start of the report.
  ASSERT_TRUE(bed_->SendInput(id, first));
  EXPECT_EQ(ReadWithin(id, device.Handle, buffer, 2, 1000), 2);
  EXPECT_EQ(buffer[1], 0x10);

  // A read without a time limit gets the report sent while it waits.
  auto read =
      std::async(std::launch::async, [&] { return hid_read_timeout(device.Handle, buffer.data(), buffer.size(), -1); });
  ASSERT_EQ(read.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(bed_->SendInput(id, second));
  ASSERT_TRUE(Ends(read, 2s)) << "the waiting read got no report";
  EXPECT_EQ(read.get(), static_cast<int>(second.size()));
  EXPECT_EQ(buffer[1], 0xAA);
}

// The node itself, as a program sees it without the HID library: the raw HID requests, poll()
// readiness that follows the waiting input reports, one report per read(), and after the
// device is unplugged, readiness with a failing read and failing requests.
TEST_F(HidTestBed, TheNodeAnswersRawRequestsAndPolls) {
  const int id = Add(0xBEEF, "Loader A", "SN-0001");
  const int fd = ::open(bed_->NodePath(id).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);

  int size = 0;
  ASSERT_EQ(::ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
  EXPECT_EQ(size, static_cast<int>(kNumberedDescriptor.size()));
  for (const std::uint32_t asked : {static_cast<std::uint32_t>(kNumberedDescriptor.size()), 5u}) {
    SCOPED_TRACE(asked);
    hidraw_report_descriptor descriptor{};
    descriptor.size = asked;
    ASSERT_EQ(::ioctl(fd, HIDIOCGRDESC, &descriptor), 0);
    EXPECT_EQ(Bytes(descriptor.value, descriptor.value + asked),
              Bytes(kNumberedDescriptor.begin(), kNumberedDescriptor.begin() + asked));
    EXPECT_EQ(descriptor.value[asked], 0);
  }
  hidraw_report_descriptor tooLong{};
  tooLong.size = HID_MAX_DESCRIPTOR_SIZE;
  EXPECT_EQ(::ioctl(fd, HIDIOCGRDESC, &tooLong), -1);
  EXPECT_EQ(errno, EINVAL);

  hidraw_devinfo info{};
  ASSERT_EQ(::ioctl(fd, HIDIOCGRAWINFO, &info), 0);
  EXPECT_EQ(info.bustype, static_cast<std::uint32_t>(BUS_USB));
  EXPECT_EQ(static_cast<std::uint16_t>(info.vendor), kVendor);
  EXPECT_EQ(static_cast<std::uint16_t>(info.product), 0xBEEF);

  const std::string name = "Quillon Test Works Loader A";
  char text[256] = {};
  EXPECT_EQ(::ioctl(fd, HIDIOCGRAWNAME(sizeof text), text), static_cast<int>(name.size() + 1));
  EXPECT_STREQ(text, name.c_str());
  char shortText[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(::ioctl(fd, HIDIOCGRAWNAME(5), shortText), 5);
  EXPECT_EQ(std::string(shortText, 6), "Quillx");
  std::memset(text, 0, sizeof text);
  EXPECT_GT(::ioctl(fd, HIDIOCGRAWPHYS(sizeof text), text), 0);
  EXPECT_TRUE(std::string(text).starts_with("usb-")) << text;

  // A read that readiness promised; one that waits fails the test.
  Bytes buffer(64);
  int readError = 0;
  auto readNow = [&](bool& ended) {
    auto read = std::async(std::launch::async, [&] {
      const int count = static_cast<int>(::read(fd, buffer.data(), buffer.size()));
      readError = errno;
      return count;
    });
    ended = Ends(read, 1s);
    return read.get();
  };
  bool ended = false;
  pollfd ready{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  const Bytes first = {0x02, 0x01, 0x02};
  const Bytes second = {0x02, 0x03};
  ASSERT_TRUE(bed_->SendInput(id, first));
  ASSERT_TRUE(bed_->SendInput(id, second));
  for (const Bytes& expected : {first, second}) {
    ASSERT_EQ(::poll(&ready, 1, 1000), 1);
    EXPECT_NE(ready.revents & POLLIN, 0);
    const int count = readNow(ended);
    ASSERT_TRUE(ended) << "the read waits";
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + count), expected);
  }
  EXPECT_EQ(::poll(&ready, 1, 50), 0);

  ASSERT_TRUE(bed_->RemoveDevice(id));
  ASSERT_EQ(::poll(&ready, 1, 1000), 1);
  EXPECT_EQ(readNow(ended), -1);
  ASSERT_TRUE(ended) << "the read of an unplugged device waits";
  EXPECT_EQ(readError, EIO);
  EXPECT_EQ(::ioctl(fd, HIDIOCGRAWINFO, &info), -1);
  EXPECT_EQ(errno, ENODEV);
  ::close(fd);
}

// A program that opens the node without blocking and reads until nothing is left: with
// empty reads failing at once (EAGAIN), each read takes one report and the read after the
// last ends at once.
TEST_F(HidTestBed, EmptyReadsFailAtOnceWhenTold) {
  bed_->SetEmptyReadsWait(false);
  const int id = Add(0x0101, "Loader A", "SN-0001");
  const int fd = ::open(bed_->NodePath(id).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::vector<Bytes> reports = {{0x02, 0x01}, {0x02, 0x02, 0x03}};
  for (const Bytes& report : reports) ASSERT_TRUE(bed_->SendInput(id, report));
  Bytes buffer(64);
  std::vector<Bytes> seen;
  int lastError = 0;
  auto drain = std::async(std::launch::async, [&] {
    for (;;) {
      const ssize_t count = ::read(fd, buffer.data(), buffer.size());
      if (count <= 0) {
        lastError = errno;
        return static_cast<int>(count);
      }
      seen.emplace_back(buffer.begin(), buffer.begin() + count);
    }
  });
  ASSERT_TRUE(Ends(drain, 2s)) << "a read with nothing waiting waits";
  EXPECT_EQ(drain.get(), -1);
  EXPECT_EQ(lastError, EAGAIN);
  EXPECT_EQ(seen, reports);
  pollfd ready{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0);
  ::close(fd);
}

// The device answers each command from its output handler: the answer is there for the
// program's next read.
TEST_F(HidTestBed, TheDeviceAnswersFromItsOutputHandler) {
  const int id = Add(0x0101, "Loader A", "SN-0001");
  bed_->SetOutputHandler([&](int from, std::span<const std::uint8_t> report) {
    Bytes answer = {0x02};
    answer.insert(answer.end(), report.rbegin(), report.rend() - 1);
    bed_->SendInput(from, answer);
  });
  Opened device(bed_->NodePath(id));
  ASSERT_NE(device.Handle, nullptr);
  const Bytes command = {0x01, 0x11, 0x22, 0x33};
  ASSERT_EQ(hid_write(device.Handle, command.data(), command.size()), 4);
  Bytes buffer(64);
  ASSERT_EQ(hid_read_timeout(device.Handle, buffer.data(), buffer.size(), 1000), 4);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x02, 0x33, 0x22, 0x11}));
}

// A udev monitor of the raw nodes.
class RawNodeMonitor {
 public:
  RawNodeMonitor() : udev_(udev_new()) {
    if (udev_ == nullptr) return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr) return;
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
    udev_monitor_enable_receiving(monitor_);
  }
  ~RawNodeMonitor() {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
  }
  RawNodeMonitor(const RawNodeMonitor&) = delete;
  RawNodeMonitor& operator=(const RawNodeMonitor&) = delete;
  bool Ready() const { return monitor_ != nullptr; }
  // The next event as "action node", or "" when none comes in time.
  std::string Next(int milliseconds = 2000) {
    pollfd ready{udev_monitor_get_fd(monitor_), POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) <= 0) return "";
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) return "?";
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    std::string event = std::string(action != nullptr ? action : "") + " " + (node != nullptr ? node : "");
    udev_device_unref(device);
    return event;
  }

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

TEST_F(HidTestBed, AReplugWithAnotherProductIdIsSeenAsRemoveAndAdd) {
  const int before = Add(0x0101, "Loader A", "SN-0001");
  const std::string oldNode = bed_->NodePath(before);
  RawNodeMonitor monitor;
  ASSERT_TRUE(monitor.Ready());
  const int after = bed_->Replug(before, 0x0909);
  ASSERT_NE(after, 0) << bed_->Error();
  const std::string newNode = bed_->NodePath(after);
  EXPECT_NE(newNode, oldNode);
  EXPECT_EQ(monitor.Next(), "remove " + oldNode);
  EXPECT_EQ(monitor.Next(), "add " + newNode);
  EXPECT_EQ(monitor.Next(200), "");
  const std::vector<Listed> found = Enumerate(kVendor);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ProductId, 0x0909);
  EXPECT_EQ(found[0].Path, newNode);
  EXPECT_EQ(found[0].Serial, "SN-0001");
  EXPECT_FALSE(bed_->SendInput(before, Bytes{0x02, 0x01}));
  EXPECT_FALSE(bed_->RemoveDevice(before));
}

// Unplugging ends a read that waits (with or without a time limit) with an error, and every
// later read and write fails at once.
TEST_F(HidTestBed, ReadingARemovedDeviceEndsWithAnError) {
  const int waiting = Add(0x0101, "Loader A", "SN-0001");
  const int polling = Add(0x0202, "Loader B", "SN-0002");
  Opened a(bed_->NodePath(waiting));
  Opened b(bed_->NodePath(polling));
  ASSERT_NE(a.Handle, nullptr);
  ASSERT_NE(b.Handle, nullptr);
  Bytes bufferA(64);
  Bytes bufferB(64);
  auto readA = std::async(std::launch::async, [&] { return hid_read_timeout(a.Handle, bufferA.data(), 64, -1); });
  auto readB = std::async(std::launch::async, [&] { return hid_read_timeout(b.Handle, bufferB.data(), 64, 10000); });
  ASSERT_EQ(readA.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(bed_->RemoveDevice(waiting));
  ASSERT_TRUE(bed_->RemoveDevice(polling));
  ASSERT_TRUE(Ends(readA, 2s)) << "the read without a time limit goes on";
  ASSERT_TRUE(Ends(readB, 2s)) << "the read with a time limit goes on";
  EXPECT_EQ(readA.get(), -1);
  EXPECT_EQ(readB.get(), -1);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hid_read_timeout(a.Handle, bufferA.data(), 64, 5000), -1);
  EXPECT_EQ(hid_read_timeout(b.Handle, bufferB.data(), 64, 5000), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  const Bytes report = {0x01, 0x02};
  EXPECT_EQ(hid_write(a.Handle, report.data(), report.size()), -1);
  EXPECT_TRUE(Enumerate(kVendor).empty());
}

// A child process started under the test bed sees its devices: it finds the device, its
// command reaches the device and the device's answer reaches it.
TEST_F(HidTestBed, AChildProcessSeesTheDevices) {
  const int id = Add(0x0303, "Loader C", "SN-0003");
  bed_->SetOutputHandler([&](int from, std::span<const std::uint8_t> report) {
    log_.Add(from, report);
    bed_->SendInput(from, Bytes{0x02, 0xC0, 0xDE});
  });
  const pid_t child = bed_->Spawn({QUILLON_BIN_DIR "/quillon-hid-probe", "3a7c", "0303", "01abcdef", "02c0de"});
  ASSERT_GT(child, 0) << bed_->Error();
  const std::optional<int> status = sim::UsbTestBed::WaitChild(child, 20s);
  ASSERT_TRUE(status.has_value()) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const auto seen = log_.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, id);
  EXPECT_EQ(seen[0].second, (Bytes{0x01, 0xAB, 0xCD, 0xEF}));
}

// How many udev monitors listen to the test bed (umockdev gives each a socket "event<N>" in
// its directory).
std::size_t Monitors(const std::string& root) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    if (entry.path().filename().string().starts_with("event")) ++count;
  }
  return count;
}

// A child that waits for the device to be plugged in sees the "add" event, then the device.
TEST_F(HidTestBed, AChildProcessSeesADevicePluggedInWhileItWaits) {
  bed_->SetOutputHandler([&](int from, std::span<const std::uint8_t> report) {
    log_.Add(from, report);
    bed_->SendInput(from, Bytes{0x02, 0x0F});
  });
  const std::size_t before = Monitors(bed_->RootDir());
  const pid_t child =
      bed_->Spawn({QUILLON_BIN_DIR "/quillon-hid-probe", "3a7c", "0404", "0155", "020f", "--after-add"});
  ASSERT_GT(child, 0) << bed_->Error();
  // Plug in once the child listens (a short look every 10 ms, at most 5 s).
  for (int i = 0; i < 500 && Monitors(bed_->RootDir()) == before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(Monitors(bed_->RootDir()), before) << "the child never listened";
  const int id = Add(0x0404, "Loader D", "SN-0004");
  const std::optional<int> status = sim::UsbTestBed::WaitChild(child, 20s);
  ASSERT_TRUE(status.has_value()) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const auto seen = log_.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, id);
  EXPECT_EQ(seen[0].second, (Bytes{0x01, 0x55}));
}

}  // namespace
}  // namespace quillon
