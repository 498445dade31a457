// The main window's USB device list (LBhiddevs) over a controller of plain objects: what it
// shows, where, and how the operator picks a device.
#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/status_board_widget.h"
#include "core/settings.h"
#include "link/hid_controller.h"

namespace quillon {
namespace {

class FakeDevice final : public HidDeviceHandle {
 public:
  FakeDevice(std::uint16_t vendor, std::uint16_t product, std::string name, std::string serial)
      : vendor_(vendor), product_(product), name_(std::move(name)), serial_(std::move(serial)) {}
  std::uint16_t VendorId() const override { return vendor_; }
  std::uint16_t ProductId() const override { return product_; }
  std::string ProductString() const override { return name_; }
  std::string SerialNumberString() const override { return serial_; }
  std::string ManufacturerString() const override { return {}; }
  std::uint16_t OutputReportLength() const override { return 65; }
  void SetInputBuffers(int) override {}
  int WriteReport(std::span<const std::uint8_t>) override { return 0; }
  std::string ErrorText(int) const override { return {}; }

 private:
  std::uint16_t vendor_, product_;
  std::string name_, serial_;
};

// Devices plugged in and out by the test; Bind and Unbind are recorded.
class FakeController final : public HidController {
 public:
  HidControllerEvents Events;
  std::vector<std::unique_ptr<FakeDevice>> Present;
  std::vector<const HidDeviceHandle*> Bound;

  void SetEvents(HidControllerEvents events) override { Events = std::move(events); }
  std::vector<HidDeviceHandle*> Devices() override {
    std::vector<HidDeviceHandle*> list;
    for (auto& device : Present) list.push_back(device.get());
    return list;
  }
  std::string Bind(HidDeviceHandle& device) override {
    Bound.push_back(&device);
    return {};
  }
  void Unbind(HidDeviceHandle& device) override { std::erase(Bound, &device); }

  FakeDevice& Plug(std::uint16_t product, std::string name, std::string serial,
                   std::uint16_t vendor = settings::kMakerVendorId) {
    Present.push_back(std::make_unique<FakeDevice>(vendor, product, std::move(name), std::move(serial)));
    FakeDevice& device = *Present.back();
    if (Events.Arrival) Events.Arrival(device);
    if (Events.Change) Events.Change();
    return device;
  }
  void Unplug(const FakeDevice& device) {
    auto it = std::find_if(Present.begin(), Present.end(), [&](const auto& d) { return d.get() == &device; });
    std::unique_ptr<FakeDevice> gone = std::move(*it);
    Present.erase(it);
    if (Events.Removal) Events.Removal(*gone);
    if (Events.Change) Events.Change();
  }
};

class UsbDeviceListTest : public ::testing::Test {
 protected:
  Context ctx;
  TispFORM window{ctx, "1.08"};
  FakeController* controller = nullptr;

  void SetUp() override {
    ctx.Board = &window.Info1->Board();
    auto owned = std::make_unique<FakeController>();
    controller = owned.get();
    window.SetHidController(std::move(owned));
    window.show();
    QApplication::processEvents();
  }
  // A firmware of the type is loaded: the window reacts to it as to any loaded firmware.
  void LoadType(std::uint16_t type) {
    ctx.FirmwareImage.DeviceType = type;
    window.ShowVersionLabel("firmware");
  }
  QStringList Shown() const {
    QStringList captions;
    for (int i = 0; i < window.LBhiddevs->count(); ++i) captions << window.LBhiddevs->item(i)->text();
    return captions;
  }
  void DoubleClick(int row) {
    QListWidget* list = window.LBhiddevs;
    const QRect place = list->visualItemRect(list->item(row));
    // A real double click is a click and then the double-click event.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
  }
};

TEST_F(UsbDeviceListTest, ShowsTheAcceptedDevicesAndFollowsPlugEventsAndTheLoadedType) {
  controller->Plug(131, "ETHM", "0001");
  controller->Plug(154, "ETHM-B", "0002");
  controller->Plug(131, "Foreign", "0003", 0x1234);
  // Nothing is listed before a type that uses the USB link is loaded.
  EXPECT_TRUE(Shown().isEmpty());
  LoadType(131);
  EXPECT_EQ(Shown(), QStringList{"V/I/N/S = " + QString("%1 0083 ETHM 0001").arg(settings::kMakerVendorId, 4, 16, QChar('0'))});
  EXPECT_EQ(window.StatusPanel1->text(), " ETHM  0001");

  // A second device of the type: both are listed and the panel has no single device to name.
  FakeDevice& second = controller->Plug(131, "ETHM", "0004");
  EXPECT_EQ(Shown().size(), 2);
  EXPECT_TRUE(Shown()[1].endsWith("ETHM 0004")) << Shown()[1].toStdString();
  EXPECT_EQ(window.StatusPanel1->text(), " ");
  controller->Unplug(second);
  EXPECT_EQ(Shown().size(), 1);
  EXPECT_EQ(window.StatusPanel1->text(), " ETHM  0001");

  // Another loaded type lists its own devices.
  LoadType(154);
  ASSERT_EQ(Shown().size(), 1);
  EXPECT_TRUE(Shown()[0].endsWith("009a ETHM-B 0002")) << Shown()[0].toStdString();
  // A type on a serial port lists nothing.
  LoadType(5);
  EXPECT_TRUE(Shown().isEmpty());
}

TEST_F(UsbDeviceListTest, DeviceStringsAreShownThroughTheProgramsCodePage) {
  // The controller hands the device strings over as byte strings of the code page.
  LoadType(131);
  FakeDevice& sensor = controller->Plug(131, "\xC8idlo", "0001");
  const QString vendor = QString("%1").arg(settings::kMakerVendorId, 4, 16, QChar('0'));
  EXPECT_EQ(Shown(), QStringList{"V/I/N/S = " + vendor + QString::fromUtf8(" 0083 \u010Cidlo 0001")});
  EXPECT_EQ(window.StatusPanel1->text(), QString::fromUtf8(" \u010Cidlo  0001"));
  controller->Unplug(sensor);
  controller->Plug(131, "Z\xF3na \x8A", "\xB9 7");
  EXPECT_EQ(Shown(), QStringList{"V/I/N/S = " + vendor + QString::fromUtf8(" 0083 Z\u00F3na \u0160 \u0105 7")});
  EXPECT_EQ(window.StatusPanel1->text(), QString::fromUtf8(" Z\u00F3na \u0160  \u0105 7"));
}

TEST_F(UsbDeviceListTest, GrowsUpwardsAboveTheBoardAndHides) {
  LoadType(131);
  const struct {
    int devices;
    QRect place;
  } cases[] = {
      {0, {88, 353, 593, 32}},
      {2, {88, 353, 593, 32}},
      {3, {88, 339, 593, 46}},
      {5, {88, 311, 593, 74}},
      {30, {88, 68, 593, 317}},  // held 20 pixels below the board's top edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devices);
    while (!controller->Present.empty()) controller->Unplug(*controller->Present.back());
    for (int i = 0; i < c.devices; ++i) controller->Plug(131, "ETHM", std::to_string(i));
    window.ShowUsbDeviceList(true);
    QApplication::processEvents();
    EXPECT_EQ(window.LBhiddevs->geometry(), c.place);
    EXPECT_TRUE(window.LBhiddevs->isVisible());
    EXPECT_TRUE(window.LBhiddevs->isEnabled());
    EXPECT_TRUE(window.LBhiddevs->selectedItems().isEmpty());
    window.ShowUsbDeviceList(false);
    EXPECT_FALSE(window.LBhiddevs->isVisible());
    EXPECT_FALSE(window.LBhiddevs->isEnabled());
  }
  // A device plugged in while the list is shown makes it grow at once.
  window.ShowUsbDeviceList(true);
  controller->Plug(131, "ETHM", "late");
  EXPECT_EQ(window.LBhiddevs->geometry(), QRect(88, 68, 593, 317));
}

TEST_F(UsbDeviceListTest, DoubleClickAndEnterSelectTheHighlightedDevice) {
  LoadType(131);
  controller->Plug(131, "ETHM", "0001");
  FakeDevice& second = controller->Plug(131, "ETHM", "0002");
  FakeDevice& third = controller->Plug(131, "ETHM", "0003");
  window.ShowUsbDeviceList(true);
  QApplication::processEvents();
  ASSERT_TRUE(window.LBhiddevs->hasFocus());

  // Enter with nothing highlighted picks nothing (the focus alone made an entry current).
  QTest::keyClick(window.LBhiddevs, Qt::Key_Return);
  EXPECT_FALSE(window.UsbDeviceList()->Picked());
  EXPECT_EQ(ctx.HidDevice, nullptr);

  DoubleClick(1);
  EXPECT_TRUE(window.UsbDeviceList()->Picked());
  EXPECT_EQ(ctx.HidDevice, &second);
  EXPECT_EQ(controller->Bound, std::vector<const HidDeviceHandle*>{&second});

  window.UsbDeviceList()->ClearPicked();
  window.LBhiddevs->setCurrentRow(2);
  QTest::keyClick(window.LBhiddevs, Qt::Key_Enter);
  EXPECT_TRUE(window.UsbDeviceList()->Picked());
  EXPECT_EQ(ctx.HidDevice, &third);
  // The device picked before is given up.
  EXPECT_EQ(controller->Bound, std::vector<const HidDeviceHandle*>{&third});

  // Closing the window gives the device up as well.
  QCloseEvent close;
  QApplication::sendEvent(&window, &close);
  EXPECT_TRUE(close.isAccepted());
  EXPECT_EQ(ctx.HidDevice, nullptr);
  EXPECT_TRUE(controller->Bound.empty());
}

TEST_F(UsbDeviceListTest, AWindowWithoutAControllerHasNoList) {
  window.SetHidController(nullptr);
  controller = nullptr;
  LoadType(131);
  EXPECT_EQ(window.UsbDeviceList(), nullptr);
  EXPECT_TRUE(Shown().isEmpty());
}

}  // namespace
}  // namespace quillon
