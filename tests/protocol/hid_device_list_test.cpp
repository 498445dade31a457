// The USB device list and the window's HID handlers against simulated HID devices on the
// virtual clock: which devices are listed and how, selection and binding, a device that comes
// back after a restart, a device that leaves, and whose input reports reach the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "link/simulated_hid.h"
#include "link/virtual_clock.h"
#include "protocol/hid_device_list.h"
#include "protocol/hid_transport.h"
#include "protocol/frame_codec.h"
#include "protocol/memory_link.h"

namespace quillon {
namespace {

HidIdentity Maker(std::uint16_t product, std::string serial = "", std::string name = "Panel") {
  HidIdentity id;
  id.VendorId = settings::kMakerVendorId;
  id.ProductId = product;
  id.Product = std::move(name);
  id.SerialNumber = std::move(serial);
  return id;
}

// A context on the USB link of the type, the list on a simulated controller.
struct ListBench {
  explicit ListBench(std::uint16_t type) {
    Ctx.FirmwareImage.DeviceType = type;
    Ctx.LinkChoice = 0;
    Ctx.Pump = &Clock;
    List.Changed = [this] { ++Changes; };
  }
  // Lets the clock's timers (the controller's events) run.
  void Pass(std::uint32_t ms) {
    Clock.Advance(ms);
    Clock.ProcessMessages();
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> c;
    for (const HidDeviceList::Entry& e : List.Entries()) c.push_back(e.Caption);
    return c;
  }
  std::string Received() {
    MemoryLink link;
    std::string out;
    std::uint8_t b = 0;
    while (LinkGetByte(Ctx, link, b)) out.push_back(static_cast<char>(b));
    return out;
  }

  VirtualClock Clock;
  Context Ctx;
  SimulatedHidController Hid{Clock};
  HidDeviceList List{Ctx, Hid};
  int Changes = 0;
};

// A stream input report carrying a short reply (count bytes first).
std::vector<std::uint8_t> StreamReply(std::string_view text) {
  std::vector<std::uint8_t> data(kHidStreamChunk + 1, 0);
  data[0] = 0x80;
  data[1] = 0;
  data[2] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) data[3 + i] = static_cast<std::uint8_t>(text[i]);
  return data;
}

TEST(HidDeviceListTest, ListsTheAcceptedDevicesWithTheirCaptionsAndBuffers) {
  struct Case {
    std::uint16_t Type;
    std::vector<std::uint16_t> Present;  // types of which a firmware is in the loaded set
    std::uint16_t Vendor;
    std::uint16_t Product;
    bool Listed;
  };
  const std::uint16_t maker = settings::kMakerVendorId;
  const auto other = static_cast<std::uint16_t>(maker ^ 0x0101u);
  const Case cases[] = {
      {41, {}, maker, 41, true},
      {41, {}, maker, 42, false},
      {41, {}, other, 41, false},
      // A network device is updated through any product of its group.
      {39, {}, maker, 105, true},
      {39, {}, maker, 307, true},
      {39, {}, maker, 39, false},  // no product of the group, though the type's own number
      {39, {}, maker, 131, false},
      // A network module whose firmware is in the set is listed whatever type is loaded.
      {41, {131}, maker, 131, true},
      {41, {}, maker, 131, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " product " << c.Product << " vendor " << c.Vendor);
    ListBench b(c.Type);
    for (const std::uint16_t t : c.Present) b.Ctx.PresentTypes.Set(t);
    HidIdentity id = Maker(c.Product, "S-1");
    id.VendorId = c.Vendor;
    const std::size_t slot = b.Hid.Add(id);
    b.List.Rebuild();
    EXPECT_EQ(b.List.Entries().size(), c.Listed ? 1u : 0u);
    EXPECT_EQ(b.Hid.InputBuffers(slot), c.Listed ? 128 : 0);
    if (c.Listed) {
      EXPECT_EQ(b.List.Entries().front().Device, b.Hid.Handle(slot));
    }
  }
}

TEST(HidDeviceListTest, CaptionsStatusPanelAndTheJigsSerialFilter) {
  ListBench b(131);
  HidIdentity a = Maker(131, "0001234", "MODULE");
  HidIdentity c = Maker(131, "0005678", "MODULE");
  c.Manufacturer = "Maker";
  b.Hid.Add(a);
  b.Hid.Add(c);
  b.List.Rebuild();
  const std::string vid = [] {
    char text[5];
    std::snprintf(text, sizeof text, "%.4x", static_cast<unsigned>(settings::kMakerVendorId));
    return std::string(text);
  }();
  EXPECT_EQ(b.Captions(), (std::vector<std::string>{"V/I/N/S = " + vid + " 0083 MODULE 0001234",
                                                    "V/I/N/S/M = " + vid + " 0083 MODULE 0005678 Maker"}));
  EXPECT_EQ(b.List.StatusPanelText(), " ");
  EXPECT_EQ(b.Changes, 1);

  b.List.SetOnlySerial("0005678");
  b.List.Rebuild();
  ASSERT_EQ(b.List.Entries().size(), 1u);
  EXPECT_EQ(b.List.StatusPanelText(), " MODULE  0005678");
}

TEST(HidDeviceListTest, NothingIsRebuiltOrSelectedOffTheUsbLink) {
  ListBench b(41);
  b.Ctx.LinkChoice = 1;
  b.Hid.Add(Maker(41));
  b.List.Rebuild();
  EXPECT_TRUE(b.List.Entries().empty());
  EXPECT_EQ(b.Changes, 0);
  EXPECT_FALSE(b.List.Select(0));
  EXPECT_EQ(b.Ctx.HidDevice, nullptr);
}

TEST(HidDeviceListTest, SelectionBindsThePickedDeviceAndOnlyItsReportsReachTheRun) {
  ListBench b(41);
  const std::size_t first = b.Hid.Add(Maker(41, "A"));
  const std::size_t second = b.Hid.Add(Maker(41, "B"));
  b.List.Rebuild();
  EXPECT_FALSE(b.List.Select(2));
  EXPECT_FALSE(b.List.Picked());

  ASSERT_TRUE(b.List.Select(0));
  EXPECT_TRUE(b.List.Picked());
  EXPECT_EQ(b.Ctx.HidDevice, b.Hid.Handle(first));
  EXPECT_EQ(b.Ctx.HidDeviceName, b.List.Entries()[0].Caption);
  EXPECT_TRUE(b.Hid.Bound(first));

  ASSERT_TRUE(b.List.Select(1));
  EXPECT_FALSE(b.Hid.Bound(first));
  EXPECT_TRUE(b.Hid.Bound(second));
  EXPECT_EQ(b.Ctx.HidDevice, b.Hid.Handle(second));

  // A report from a device that is not the selected one never reaches the reply bytes, even
  // when the controller hands it over.
  b.List.OnData(*b.Hid.Handle(first), 1, StreamReply("AAA"));
  EXPECT_EQ(b.Received(), "");
  b.Hid.SendInputAfter(second, 5, 1, StreamReply("BBB"));
  b.Pass(10);
  EXPECT_EQ(b.Received(), "BBB");

  b.List.Release();
  EXPECT_EQ(b.Ctx.HidDevice, nullptr);
  EXPECT_FALSE(b.Hid.Bound(second));
  EXPECT_EQ(b.List.Entries().size(), 2u);
  b.Hid.SendInputAfter(second, 5, 1, StreamReply("CCC"));
  b.Pass(10);
  EXPECT_EQ(b.Received(), "");
}

TEST(HidDeviceListTest, ARemovedDeviceIsDroppedAtOnceAndTheSelectedOneStopsTheRun) {
  ListBench b(41);
  const std::size_t first = b.Hid.Add(Maker(41, "A"));
  const std::size_t second = b.Hid.Add(Maker(41, "B"));
  b.List.Rebuild();
  ASSERT_TRUE(b.List.Select(0));
  HidDeviceHandle* const leaving = b.Hid.Handle(first);
  // The removal handler itself drops everything of the leaving device, before the
  // controller's change event rebuilds the list.
  b.List.OnRemoval(*leaving);
  ASSERT_EQ(b.List.Entries().size(), 1u);
  EXPECT_NE(b.List.Entries()[0].Device, leaving);
  EXPECT_EQ(b.Ctx.HidDevice, nullptr);
  EXPECT_TRUE(b.Ctx.TimedOut);
  EXPECT_TRUE(b.Ctx.StopRequested);
  EXPECT_FALSE(b.Hid.Bound(first));
  b.Hid.UnplugAfter(first, 100);
  b.Pass(100);
  ASSERT_EQ(b.List.Entries().size(), 1u);
  EXPECT_EQ(b.List.Entries()[0].Device, b.Hid.Handle(second));

  // Another device leaving does not stop anything.
  b.Ctx.TimedOut = false;
  b.Ctx.StopRequested = false;
  b.Hid.UnplugAfter(second, 10);
  b.Pass(10);
  EXPECT_TRUE(b.List.Entries().empty());
  EXPECT_FALSE(b.Ctx.TimedOut);
}

TEST(HidDeviceListTest, ADeviceThatComesBackUnderItsCaptionIsReboundWhileTheRunWaits) {
  struct Case {
    bool Waiting;                        // HidReattach set
    std::optional<std::uint16_t> Product;  // the product it comes back as
    bool Rebound;
  };
  const Case cases[] = {{true, std::nullopt, true}, {false, std::nullopt, false}, {true, 105, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Waiting << " " << (c.Product ? *c.Product : 0));
    ListBench b(41);
    b.Ctx.PresentTypes.Set(105);
    const std::size_t slot = b.Hid.Add(Maker(41, "A"));
    b.List.Rebuild();
    ASSERT_TRUE(b.List.Select(0));
    b.List.Release();
    b.Ctx.HidReattach = c.Waiting;
    b.Hid.UnplugAfter(slot, 10);
    b.Hid.ReturnAfter(slot, 2000, c.Product);
    b.Pass(10);
    b.Pass(2000);
    ASSERT_TRUE(b.Hid.Present(slot));
    EXPECT_EQ(b.List.Entries().size(), 1u);
    EXPECT_EQ(b.Ctx.HidDevice, c.Rebound ? b.Hid.Handle(slot) : nullptr);
    EXPECT_EQ(b.Hid.Bound(slot), c.Rebound);
    EXPECT_EQ(b.Ctx.HidReattach, c.Waiting && !c.Rebound);
  }
}

TEST(HidDeviceListTest, ADeviceThatCannotBeOpenedSaysWhy) {
  ListBench b(41);
  const std::size_t slot = b.Hid.Add(Maker(41));
  b.Hid.SetBindError("no access to the device: install the access rule");
  b.List.Rebuild();
  ASSERT_TRUE(b.List.Select(0));
  EXPECT_EQ(b.List.OpenError(), "no access to the device: install the access rule");
  EXPECT_FALSE(b.Hid.Bound(slot));
  b.Hid.SetBindError("");
  ASSERT_TRUE(b.List.Select(0));
  EXPECT_EQ(b.List.OpenError(), "");
  EXPECT_TRUE(b.Hid.Bound(slot));
}

}  // namespace
}  // namespace quillon
