// Whole updates of the USB types that exchange single reports (and of the keypad bus adapter
// reached over "&USB"), and of the checked network devices, on the virtual clock: the device's
// boot loader behind the single-report link or behind its checked network module, from the
// first pass to the repeat pass that finds the new firmware in place.
#include "run_test_support.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings.h"
#include "devices/shared_device_data.h"
#include "families/scripted_bus.h"
#include "inline_entry_support.h"
#include "protocol/isp.h"
#include "run/stages.h"
#include "sim/usb_check_device.h"
#include "sim/usb_single_report.h"

namespace quillon {
namespace {

using run_test::RunBench;
using run_test::SealedKindOne;

HidIdentity Maker(std::uint16_t product) { return run_test::MakerDevice(product); }

// A bundle with the type's sealed firmware 2.07, run as a jig starts it ("1 AUTO"), and a
// device of the type that holds 2.01 in its boot loader.
struct UsbUpdate {
  explicit UsbUpdate(std::uint16_t type)
      : File(SealedKindOne(type, "2.07")), Bench({{1, File}}, {"1", "AUTO"}) {
    Bench.Unattended(false);
    Bench.UseUsb();
    Setup.DeviceType = type;
    Setup.Firmware = SealedKindOne(type, "2.01");
    Setup.ContainerKind = 1;
    // Nobody may run into a wait without an end.
    Bench.Clock.After(600000, [this] { IspStop(Bench.Ctx); });
  }
  sim::SimDevice& MakeDevice() {
    std::string error;
    Device = sim::MakeSimDevice(Setup, error);
    EXPECT_NE(Device, nullptr) << error;
    return *Device;
  }
  // The device holds the written part of the file's image.
  bool Written() const {
    const std::size_t count = (File.size() + 4 - 72) / 128 * 128;
    const std::vector<std::uint8_t>& memory = Device->Memory();
    return memory.size() >= count &&
           std::equal(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(count), memory.begin());
  }
  std::size_t Reports(std::string_view text) const {
    std::size_t n = 0;
    const std::string all = Bench.Board.Text();
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  std::vector<std::uint8_t> File;
  RunBench Bench;
  sim::DeviceSetup Setup;
  std::unique_ptr<sim::SimDevice> Device;
};

TEST(UsbSingleReport, AWholeUpdateOfEachTypeEndsWithSixAndTheImageInMemory) {
  struct Case {
    std::uint16_t Type;
    const char* Port;       // the port the operator picks (the adapter's "&USB")
    const char* BackLine;   // the line of the repeat pass's wait for the device
  };
  const Case cases[] = {
      {138, "COM1", "Waiting for end of programming | ok"},
      {159, "&USB", "Waiting for USB self down | ok"},
      {189, "COM1", "Waiting for USB self down | ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    UsbUpdate u(c.Type);
    u.Bench.Window.Port = c.Port;
    // At its restart the device stays on the bus 1 s, then is away 3 s; it identifies in the
    // short form whose type is one byte.
    u.Setup.VanishMs = 3000;
    u.Setup.IdentifyForm = 'W';
    sim::SimDevice& device = u.MakeDevice();
    sim::HidSingleReportAdapter link(u.Bench.Clock, u.Bench.Hid, device, sim::AddressBytesOf(u.Setup));
    link.DropDelayMs = 1000;
    HidIdentity identity = Maker(c.Type);
    identity.OutputReportLength = sim::kSingleReportOutputLength;
    const std::size_t slot = u.Bench.Hid.Add(identity, &link);
    link.SetSlot(slot);
    u.Bench.Click();
    const run_test::RunBoard& board = u.Bench.Board;
    EXPECT_EQ(u.Bench.Ctx.ExitCode, 6u) << board.Text() << "\n" << device.SummaryJson();
    EXPECT_TRUE(u.Written()) << device.SummaryJson();
    EXPECT_EQ(link.ForeignReports(), 0);
    // The repeat pass waited for the device to leave and come back, found the new firmware
    // and reported the update once.
    EXPECT_TRUE(board.Has(c.BackLine)) << board.Text();
    EXPECT_NE(board.Text().find("Firmware version in hardware | 2.07"), std::string::npos) << board.Text();
    EXPECT_EQ(u.Reports("firmware successfully updated"), 1u) << board.Text();
    // It left the bus at its restart and came back before the repeat pass identified it.
    EXPECT_EQ(device.Stats().PortBack, 1) << device.SummaryJson();
    // Every command went out as one report of the device's output length: ID 2 for the block
    // writes, ID 1 for the short commands.
    int writes = 0;
    for (const std::vector<std::uint8_t>& report : u.Bench.Hid.Written(slot)) {
      ASSERT_EQ(report.size(), sim::kSingleReportOutputLength);
      const bool block = report[1] == '#' || report[1] == 0x83;
      EXPECT_EQ(report[0], block ? 2 : 1);
      writes += block ? 1 : 0;
    }
    EXPECT_EQ(writes, device.Stats().BlocksWritten);
    EXPECT_GT(writes, 0);
  }
}

// The reader bus adapter (225) with the USB link choice: its own ISP module is identified (16
// equal answers in a row) and the bus behind it is neither discovered nor programmed by
// broadcast; the run goes on with the single-device stages. (A run reaches this only with the
// USB choice left in place, which the port dialog never does for this type.)
TEST(UsbSingleReport, TheReaderAdapterWithTheUsbChoiceIsIdentifiedAndItsBusLeftAlone) {
  bus_test::BusBench b(225, bus_test::Framing::C);
  bus_test::Module adapter;
  adapter.Address = 127;
  adapter.Type = 225;
  adapter.Version = "1.01";
  b.Bus.Modules.push_back(adapter);
  b.Ctx.BusAddress = 127;
  b.Ctx.LinkChoice = 0;
  b.Ctx.RunState.ModuleCursor = 0xFFFF;
  // A discovery of the bus would run into this backstop.
  b.Clock.After(60000, [&b] { IspStop(b.Ctx); });
  EXPECT_EQ(EnterBusModules(b.Ctx), Flow::Continue);
  EXPECT_FALSE(b.Ctx.TimedOut);
  ASSERT_EQ(b.Bus.Heard.size(), 16u);
  for (const bus_test::Request& r : b.Bus.Heard) {
    EXPECT_EQ(r.Bytes, "Y");
    EXPECT_EQ(r.Address, 127u);
  }
  EXPECT_EQ(b.Ctx.RunState.ModuleCursor, 0xFFFF);
}

// The checked network device: the check request before each framed identification, the
// update behind the module, the device restarted behind the module that stays on the bus,
// and the repeat pass's three equal answers.
TEST(UsbCheckedDevice, AWholeUpdateEndsWithSixAndTheImageInMemory) {
  for (const std::uint16_t type : {std::uint16_t{39}, std::uint16_t{100}, std::uint16_t{308}}) {
    SCOPED_TRACE(type);
    UsbUpdate u(type);
    u.Setup.VanishMs = 0;
    sim::SimDevice& device = u.MakeDevice();
    sim::HidCheckDevice module(u.Bench.Clock, u.Bench.Hid, device);
    const std::size_t slot = u.Bench.Hid.Add(Maker(105), &module);
    module.SetSlot(slot);
    u.Bench.Click();
    const run_test::RunBoard& board = u.Bench.Board;
    EXPECT_EQ(u.Bench.Ctx.ExitCode, 6u) << board.Text() << "\n" << device.SummaryJson();
    EXPECT_TRUE(u.Written()) << device.SummaryJson();
    EXPECT_TRUE(board.Has("MOBIQ-ETH/PSTN checking | ok")) << board.Text();
    EXPECT_TRUE(board.Has("Waiting for end of programming | ok")) << board.Text();
    EXPECT_NE(board.Text().find("Comparing | the same"), std::string::npos) << board.Text();
    EXPECT_EQ(u.Reports("firmware successfully updated"), 1u) << board.Text();
    // Every frame was good and came after a check; the second pass's restart also went to
    // the module unframed.
    EXPECT_EQ(module.BadFrames(), 0);
    EXPECT_EQ(module.Unchecked(), 0);
    EXPECT_GE(module.Checks(), 5);
    EXPECT_EQ(module.ModuleRestarts(), 1);
    EXPECT_EQ(device.Stats().Restarts, 2) << device.SummaryJson();
  }
}

TEST(UsbCheckedDevice, ADeviceThatNeverAnswersIsNotFoundAndNotWritten) {
  UsbUpdate u(39);
  u.Setup.VanishMs = 0;
  sim::SimDevice& device = u.MakeDevice();
  sim::HidCheckDevice module(u.Bench.Clock, u.Bench.Hid, device);
  module.NeverAnswers = true;
  module.SetSlot(u.Bench.Hid.Add(Maker(105), &module));
  const std::vector<std::uint8_t> before = device.Memory();
  u.Bench.Click();
  EXPECT_EQ(u.Bench.Ctx.ExitCode, 3u) << u.Bench.Board.Text();
  EXPECT_TRUE(u.Bench.Board.Has("MOBIQ-ETH/PSTN checking | not found")) << u.Bench.Board.Text();
  EXPECT_EQ(device.Memory(), before);
  EXPECT_TRUE(module.Commands().empty());
  EXPECT_EQ(device.Stats().BytesReceived, 0u);
}

}  // namespace
}  // namespace quillon
