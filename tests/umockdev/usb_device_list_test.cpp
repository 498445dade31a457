// The USB device list on the program's real HID backend: simulated devices of a umockdev test
// bed, found through the HID library's raw backend and followed through udev as they are
// plugged in and out. Without umockdev's preload library the tests report themselves skipped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/settings.h"
#include "link/hidraw_controller.h"
#include "protocol/hid_device_list.h"
#include "sim/usb_real_time_driver.h"
#include "sim/usb_test_bed.h"
#include "support/test_support.h"

namespace quillon {
namespace {

// Lets the controller's events through until ready holds, at most ms.
bool PumpUntil(const std::function<bool()>& ready, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class UsbDeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sim::UsbTestBed::PreloadActive()) GTEST_SKIP() << "umockdev's preload library is not loaded";
    ASSERT_TRUE(bed_.Ready()) << bed_.Error();
    ctx_.LinkChoice = 0;
    ctx_.FirmwareImage.DeviceType = 41;
  }
  int Plug(std::uint16_t product, const std::string& serial) {
    return bed_.AddDevice(settings::kMakerVendorId, product, "DEVICE", serial, "",
                          sim::UsbRealTimeDriver::StreamReportDescriptor());
  }
  std::string Captions(const HidDeviceList& list) const {
    std::string text;
    for (const HidDeviceList::Entry& entry : list.Entries()) text += entry.Caption + "\n";
    return text;
  }

  sim::UsbTestBed bed_;
  test::Harness h_;
  Context& ctx_ = h_.Ctx;
};

TEST_F(UsbDeviceListTest, TheListFollowsDevicesPluggedInAndOut) {
  const int first = Plug(41, "0004711");
  Plug(105, "0009999");  // another type's product: never listed for 41
  ASSERT_NE(first, 0) << bed_.Error();
  HidrawController controller;
  HidDeviceList list(ctx_, controller);
  list.Rebuild();
  ASSERT_EQ(list.Entries().size(), 1u) << Captions(list);
  char vendor[8];
  std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(settings::kMakerVendorId));
  EXPECT_EQ(list.Entries()[0].Caption, "V/I/N/S = " + std::string(vendor) + " 0029 DEVICE 0004711") << Captions(list);
  EXPECT_EQ(list.StatusPanelText(), " DEVICE  0004711");

  // Plugging in a second device of the type adds it; with two listed the panel says nothing.
  const int second = Plug(41, "0004712");
  ASSERT_NE(second, 0) << bed_.Error();
  EXPECT_TRUE(PumpUntil([&list] { return list.Entries().size() == 2; })) << Captions(list);
  EXPECT_NE(Captions(list).find("0004712"), std::string::npos) << Captions(list);
  EXPECT_EQ(list.StatusPanelText(), " ");

  // Unplugging the first leaves the second alone in the list.
  ASSERT_TRUE(bed_.RemoveDevice(first));
  EXPECT_TRUE(PumpUntil([&list] { return list.Entries().size() == 1; })) << Captions(list);
  EXPECT_EQ(Captions(list).find("0004711"), std::string::npos) << Captions(list);
  EXPECT_EQ(list.StatusPanelText(), " DEVICE  0004712");
}

// The system reports the device's strings as characters (UTF-8 in sysfs); the caption and the
// status bar get them as byte strings of the program's code page, '?' for what it cannot hold.
TEST_F(UsbDeviceListTest, DeviceStringsReachTheListInTheProgramsCodePage) {
  ASSERT_NE(bed_.AddDevice(settings::kMakerVendorId, 41, "\xC4\x8Cidlo Z\xC3\xB3na \xE2\x98\x83", "\xC5\xA0-1",
                           "", sim::UsbRealTimeDriver::StreamReportDescriptor()),
            0)
      << bed_.Error();
  HidrawController controller;
  HidDeviceList list(ctx_, controller);
  list.Rebuild();
  ASSERT_EQ(list.Entries().size(), 1u) << Captions(list);
  char vendor[8];
  std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(settings::kMakerVendorId));
  EXPECT_EQ(list.Entries()[0].Caption, "V/I/N/S = " + std::string(vendor) + " 0029 \xC8idlo Z\xF3na ? \x8A-1")
      << Captions(list);
  EXPECT_EQ(list.StatusPanelText(), " \xC8idlo Z\xF3na ?  \x8A-1");
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
