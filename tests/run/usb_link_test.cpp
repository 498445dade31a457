// How a run reaches a USB device: the window's device list, the waits for a device to be
// plugged in or picked, the keypad bus adapter's "&USB" choice and its repeat pass, and what
// an unattended run does when nobody plugs or picks anything. On the virtual clock with
// simulated HID devices.
#include "run_test_support.h"

#include <string>

#include "core/settings.h"
#include "protocol/isp.h"
#include "run/stages.h"

namespace quillon {
namespace {

using run_test::RunBench;

pack::ContainerInput Firmware(std::uint16_t type) { return {1, test::DescribedPayload(1, type, "1.00", 4096)}; }

HidIdentity Maker(std::uint16_t product, std::string serial) {
  return run_test::MakerDevice(product, "DEVICE", std::move(serial));
}

// Link preparation alone, as a device pass starts it.
struct UsbBench {
  explicit UsbBench(std::uint16_t type) : Bench({Firmware(type)}) {
    Bench.UseUsb();
    Bench.Ctx.LinkChoice = 0;
  }
  Flow Prepare() {
    run_test::RunBench& b = Bench;
    locals.Reload = false;
    return PrepareLink(b.Ctx, b.Window, locals);
  }
  bool Selected(std::size_t slot) {
    return Bench.Ctx.HidDevice != nullptr && Bench.Ctx.HidDevice == Bench.Hid.Handle(slot) && Bench.Hid.Bound(slot);
  }
  RunBench Bench;
  RunLocals locals;
};

TEST(UsbLinkPreparation, OneDevicePluggedInIsSelectedAtOnce) {
  UsbBench u(41);
  const std::size_t slot = u.Bench.Hid.Add(Maker(41, "A"));
  EXPECT_EQ(u.Prepare(), Flow::Continue);
  EXPECT_TRUE(u.Selected(slot));
  EXPECT_EQ(u.Bench.Ctx.HidDeviceName, u.Bench.UsbList->Entries()[0].Caption);
  EXPECT_EQ(u.Bench.Window.UsbListShows, 0);
  EXPECT_EQ(u.Bench.Window.PortQuestions, 0);
  EXPECT_EQ(u.Bench.NowMs(), 0u);
}

TEST(UsbLinkPreparation, WaitsForTheCableOrThePickAndGoesOnWithOk) {
  struct Case {
    const char* Name;
    int Present;             // devices plugged in at the start
    std::uint32_t PlugAtMs;  // another device is plugged in then (0 = none)
    std::uint32_t UnplugAtMs;  // the first device is unplugged then (0 = never)
    std::uint32_t PickAtMs;  // the operator picks the second entry then (0 = never)
    const char* Line;
    std::size_t SelectedSlot;
    std::uint64_t DoneMs;
  };
  const Case cases[] = {
      {"cable", 0, 5000, 0, 0, "Plug the USB cable | ok", 0, 5000},
      {"pick", 2, 0, 0, 7000, "Select USB device | ok", 1, 7000},
      {"one of two unplugged", 2, 0, 3000, 0, "Select USB device | ok", 1, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UsbBench u(41);
    run_test::RunBench& b = u.Bench;
    for (int i = 0; i < c.Present; ++i) b.Hid.Add(Maker(41, "S" + std::to_string(i)));
    if (c.PlugAtMs != 0) b.Hid.PlugAfter(c.PlugAtMs, Maker(41, "late"));
    if (c.UnplugAtMs != 0) b.Hid.UnplugAfter(0, c.UnplugAtMs);
    if (c.PickAtMs != 0) b.Clock.After(c.PickAtMs, [&b] { b.UsbList->Select(1); });
    EXPECT_EQ(u.Prepare(), Flow::Continue) << b.Board.Text();
    EXPECT_TRUE(b.Board.Has(c.Line)) << b.Board.Text();
    EXPECT_TRUE(u.Selected(c.SelectedSlot));
    EXPECT_GE(b.NowMs(), c.DoneMs);
    EXPECT_LE(b.NowMs(), c.DoneMs + 100);
    // The list was shown only while the operator had to pick, and is hidden again.
    EXPECT_EQ(b.Window.UsbListShows, c.Present > 1 ? 1 : 0);
    EXPECT_FALSE(b.Window.UsbListShown);
  }
}

TEST(UsbLinkPreparation, TheWaitsWithoutAnEndAreBoundedWhereNobodyCanAct) {
  struct Case {
    int Present;
    bool FullAuto;
    bool OperatorAbsent;
    bool StopAt10s;
    std::uint64_t EndMs;
  };
  const Case cases[] = {
      {0, true, false, false, kUnattendedWaitLimitMs},
      {2, true, false, false, kUnattendedWaitLimitMs},
      {0, false, true, false, kUnattendedWaitLimitMs},
      // An operator at the window ends the wait with Stop.
      {0, false, false, true, 10000},
      {2, false, false, true, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Present << " devices, FullAuto " << c.FullAuto);
    UsbBench u(41);
    run_test::RunBench& b = u.Bench;
    b.Ctx.FullAuto = c.FullAuto;
    b.Ctx.OperatorAbsent = c.OperatorAbsent;
    for (int i = 0; i < c.Present; ++i) b.Hid.Add(Maker(41, "S" + std::to_string(i)));
    if (c.StopAt10s) b.Clock.After(10000, [&b] { IspStop(b.Ctx); });
    // A backstop that a wait without an end would run into.
    b.Clock.After(kUnattendedWaitLimitMs * 3, [&b] { IspStop(b.Ctx); });
    EXPECT_EQ(u.Prepare(), Flow::EndOfRun);
    EXPECT_GE(b.NowMs(), c.EndMs);
    EXPECT_LE(b.NowMs(), c.EndMs + 200);
    EXPECT_EQ(b.Ctx.HidDevice, nullptr);
    EXPECT_FALSE(b.Window.UsbListShown);
    if (!c.StopAt10s) {
      EXPECT_TRUE(b.Board.Has(c.Present == 0 ? "No USB device was plugged in" : "No USB device was selected"))
          << b.Board.Text();
      // No device was reached, and a jig reads it so.
      EXPECT_EQ(b.Ctx.ExitCode, 3u);
    }
  }
}

TEST(UsbLinkPreparation, ADeviceThatCannotBeOpenedEndsTheRunSayingWhy) {
  UsbBench u(41);
  u.Bench.Hid.Add(Maker(41, "A"));
  u.Bench.Hid.SetBindError("permission denied: install the access rule for the maker's devices");
  EXPECT_EQ(u.Prepare(), Flow::EndOfRun);
  EXPECT_NE(u.Bench.Board.Text().find("cannot be opened: permission denied"), std::string::npos) << u.Bench.Board.Text();
  EXPECT_EQ(u.Bench.Board.LastStatus(), "ERROR");
  EXPECT_EQ(u.Bench.Ctx.HidDevice, nullptr);
  EXPECT_EQ(u.Bench.Ctx.ExitCode, 3u);
}

TEST(UsbLinkPreparation, TheKeypadBusAdapterIsReachedOverUsbWhenTheOperatorChoosesIt) {
  struct Case {
    const char* Port;
    bool Usb;
  };
  for (const Case c : {Case{"&USB", true}, Case{"COM3", false}}) {
    SCOPED_TRACE(c.Port);
    UsbBench u(159);
    run_test::RunBench& b = u.Bench;
    const std::size_t slot = b.Hid.Add(Maker(159, "K"));
    b.Window.Port = c.Port;
    EXPECT_EQ(u.Prepare(), Flow::Continue);
    EXPECT_EQ(b.Window.PortQuestions, 1);
    EXPECT_EQ(b.Ctx.LinkChoice, c.Usb ? 0 : 2);
    EXPECT_EQ(u.Selected(slot), c.Usb);
  }
}

TEST(UsbLinkPreparation, TheAdaptersRepeatPassWaitsForItToLeaveAndComeBack) {
  struct Case {
    std::uint32_t LeavesAtMs;  // 0 = never
    std::uint32_t BackAtMs;    // 0 = never
    const char* SelfDown;      // the status of "Waiting for USB self down"
    Flow Expected;
  };
  const Case cases[] = {
      {2000, 9000, "ok", Flow::Continue},
      // Back too late: the 30 s of the wait are over.
      {2000, 40000, "ok", Flow::EndOfRun},
      // Never leaves: 12.5 s of the self-down wait, then on with the device as it is.
      {0, 0, "error", Flow::Continue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.LeavesAtMs << " " << c.BackAtMs);
    UsbBench u(159);
    run_test::RunBench& b = u.Bench;
    b.Window.Port = "&USB";
    b.Ctx.RunState.SecondPass = true;
    const std::size_t slot = b.Hid.Add(Maker(159, "K"));
    if (c.LeavesAtMs != 0) b.Hid.UnplugAfter(slot, c.LeavesAtMs);
    if (c.BackAtMs != 0) b.Hid.ReturnAfter(slot, c.BackAtMs);
    EXPECT_EQ(u.Prepare(), c.Expected) << b.Board.Text();
    EXPECT_TRUE(b.Board.Has(std::string("Waiting for USB self down | ") + c.SelfDown)) << b.Board.Text();
    if (c.LeavesAtMs != 0) {
      EXPECT_TRUE(b.Board.Lines.size() >= 2 && b.Board.Lines[1].rfind("Waiting for end of programming", 0) == 0)
          << b.Board.Text();
    }
    if (c.Expected == Flow::Continue) {
      EXPECT_TRUE(u.Selected(slot));
      if (c.BackAtMs != 0) {
        EXPECT_LE(b.NowMs(), c.BackAtMs + 100);
      }
    } else {
      EXPECT_GE(b.NowMs(), c.LeavesAtMs + 30000 - 300);
      EXPECT_LE(b.NowMs(), c.LeavesAtMs + 30000 + 300);
    }
  }
}

}  // namespace
}  // namespace quillon
