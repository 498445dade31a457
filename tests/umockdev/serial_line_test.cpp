// The line settings the serial link gives a real terminal device, seen from the device's
// side. A pseudo-terminal cannot show them (it keeps no parity), so the port here is a device
// node of a umockdev test bed whose request handler records every line setting it receives.
// The program runs with umockdev's preload library (LD_PRELOAD), set by the test command.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <umockdev.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "link/posix_serial.h"
#include "link/virtual_clock.h"

namespace quillon {
namespace {

constexpr const char* kDevice = "/dev/ttyQL0";

// What the device was told: the control flags and the output rate of each line setting.
struct Setting {
  unsigned Control = 0;
  unsigned Rate = 0;
};

class LineRecorder {
 public:
  void Set(const termios2& tio) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = tio;
    settings_.push_back({tio.c_cflag, OutputRate(tio)});
  }
  termios2 Current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  std::vector<Setting> Settings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.clear();
  }

 private:
  static unsigned OutputRate(const termios2& tio) {
    switch (tio.c_cflag & CBAUD) {
      case BOTHER: return tio.c_ospeed;
      case B1200: return 1200;
      case B2400: return 2400;
      case B4800: return 4800;
      case B9600: return 9600;
      case B19200: return 19200;
      case B38400: return 38400;
      case B57600: return 57600;
      case B115200: return 115200;
      default: return 0;
    }
  }
  std::mutex mutex_;
  termios2 current_{0, 0, B9600 | CS8 | CREAD, 0, 0, {}, 9600, 9600};
  std::vector<Setting> settings_;
};

// Answers the terminal requests of the client; runs on the test bed's worker thread.
gboolean OnRequest(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto& recorder = *static_cast<LineRecorder*>(data);
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  if (request == TCSETS2 || request == TCSETSW2 || request == TCSETSF2) {
    UMockdevIoctlData* data2 = umockdev_ioctl_data_resolve(arg, 0, sizeof(termios2), &error);
    if (data2 == nullptr) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    termios2 tio{};
    std::memcpy(&tio, data2->data, sizeof tio);
    recorder.Set(tio);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  if (request == TCGETS2) {
    UMockdevIoctlData* data2 = umockdev_ioctl_data_resolve(arg, 0, sizeof(termios2), &error);
    if (data2 == nullptr) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    const termios2 tio = recorder.Current();
    std::memcpy(data2->data, &tio, sizeof tio);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  if (request == TCSETS || request == TCSETSW || request == TCSETSF) {
    // The older request would hide the parity from a device layer that only sees termios2;
    // record it as well so that a test can tell which was used.
    UMockdevIoctlData* data2 = umockdev_ioctl_data_resolve(arg, 0, sizeof(termios), &error);
    if (data2 != nullptr) {
      termios old{};
      std::memcpy(&old, data2->data, sizeof old);
      termios2 tio = recorder.Current();
      tio.c_cflag = old.c_cflag;
      recorder.Set(tio);
    }
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  if (request == FIONREAD || request == TIOCMGET) {
    UMockdevIoctlData* data2 = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
    if (data2 != nullptr) std::memset(data2->data, 0, sizeof(int));
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
  if (request == TIOCGICOUNT) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
  }
  // Exclusive use, flushing, modem lines: taken without effect.
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

class TestBedSerialLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* preload = std::getenv("LD_PRELOAD");
    preloaded_ = preload != nullptr && std::strstr(preload, "umockdev") != nullptr;
    if (!preloaded_) return;
    bed_ = umockdev_testbed_new();
    GError* error = nullptr;
    const bool added = umockdev_testbed_add_from_string(
        bed_, "P: /devices/ttyQL0\nN: ttyQL0\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyQL0\nA: dev=4:90\n", &error);
    if (!added) {
      addError_ = error != nullptr ? error->message : "unknown";
      g_clear_error(&error);
      return;
    }
    handler_ = umockdev_ioctl_base_new();
    recorder_ = new LineRecorder;
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnRequest), recorder_);
    if (!umockdev_testbed_attach_ioctl(bed_, kDevice, handler_, &error)) {
      addError_ = error != nullptr ? error->message : "unknown";
      g_clear_error(&error);
    }
  }
  static void TearDownTestSuite() {
    if (bed_ != nullptr) g_object_unref(bed_);
    if (handler_ != nullptr) g_object_unref(handler_);
    delete recorder_;
    bed_ = nullptr;
    handler_ = nullptr;
    recorder_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(preloaded_) << "run this test with umockdev's preload library (umockdev-wrapper)";
    ASSERT_TRUE(addError_.empty()) << addError_;
    recorder_->Clear();
  }
  static std::vector<Setting> Settings() { return recorder_->Settings(); }

  VirtualClock pump_;

 private:
  static inline bool preloaded_ = false;
  static inline std::string addError_;
  static inline UMockdevTestbed* bed_ = nullptr;
  static inline UMockdevIoctlBase* handler_ = nullptr;
  static inline LineRecorder* recorder_ = nullptr;
};

// Each line setting the link asks for reaches the device whole: rate, eight data bits and the
// parity, including the even-parity reopen of the card bus and the reopen without parity that
// follows it, and a rate outside the classic set.
TEST_F(TestBedSerialLine, EveryReopenReachesTheDeviceWithItsRateAndParity) {
  PosixSerialLink link(pump_, [](std::string_view) { return std::string(kDevice); });
  ASSERT_TRUE(link.RSopen("COM7", 115200, 'N')) << link.OpenError();
  struct Case {
    std::int32_t Rate;
    char Parity;
  };
  const Case cases[] = {{4800, 'E'}, {4800, 'N'}, {19200, 'E'}, {57600, 'O'}, {28800, 'N'}, {9600, 'e'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rate) + " " + c.Parity);
    ASSERT_TRUE(link.RSinitbps("COM7", c.Rate, c.Parity));
    const std::vector<Setting> seen = Settings();
    ASSERT_FALSE(seen.empty());
    const Setting& last = seen.back();
    EXPECT_EQ(last.Rate, static_cast<unsigned>(c.Rate));
    EXPECT_EQ(last.Control & CSIZE, static_cast<unsigned>(CS8));
    EXPECT_NE(last.Control & CREAD, 0u);
    const bool even = c.Parity == 'E' || c.Parity == 'e';
    EXPECT_EQ((last.Control & PARENB) != 0, c.Parity != 'N');
    EXPECT_EQ((last.Control & PARODD) != 0, !even && c.Parity != 'N');
    EXPECT_EQ(last.Control & CSTOPB, 0u);
  }
  link.RSdone();
}

}  // namespace
}  // namespace quillon
