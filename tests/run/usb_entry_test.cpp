// Entry into ISP mode over USB, against simulated USB devices on the virtual clock: devices
// that run their boot loader already, devices whose application restarts into it and comes
// back as another USB device (or never does), the network modules' two phases, and the
// network devices' check. Whole runs where the outcome is the exit code.
#include "run_test_support.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/settings.h"
#include "devices/entry_table.h"
#include "devices/stage_types.h"
#include "devices/shared_device_data.h"
#include "families/entry/entry_procedures.h"
#include "protocol/hid_transport.h"
#include "protocol/isp.h"
#include "run/stages.h"
#include "inline_entry_support.h"
#include "sim/usb_boot_loader.h"
#include "sim/usb_devices.h"

namespace quillon {
namespace {

using run_test::RunBench;
using sim::UsbDeviceSetup;
using sim::UsbStreamDevice;

pack::ContainerInput Firmware(std::uint16_t type) { return {1, test::DescribedPayload(1, type, "1.00", 4096)}; }

// The product a device of the type enumerates as: the network devices as a product of the
// network module group, every other type as its own number.
std::uint16_t ProductOf(std::uint16_t type) { return NetworkCheckType(type) ? 105 : type; }

HidIdentity Maker(std::uint16_t product) { return run_test::MakerDevice(product); }

// One USB device of the type on the simulated controller, selected as link preparation
// leaves it.
struct EntryBench {
  EntryBench(std::uint16_t type, const UsbDeviceSetup& setup) : Bench({Firmware(type)}), Device(setup) {
    Bench.UseUsb();
    Slot = Bench.Hid.Add(Maker(ProductOf(type)), &Device);
    // A backstop no entry may run into.
    Bench.Clock.After(600000, [this] { IspStop(Bench.Ctx); });
  }
  // The entry procedure of the type's family, as the run calls it after link preparation.
  bool Enter() {
    Context& ctx = Bench.Ctx;
    ctx.LinkChoice = 0;
    Bench.UsbList->Rebuild();
    EXPECT_TRUE(Bench.UsbList->Select(0));
    RunLocals locals;
    ShowEntryInstruction(ctx, locals);
    const std::uint16_t family = ctx.FirmwareImage.DeviceType;
    const EntryRow& row = EntryRowOf(family);
    const EntryCall call{family, row, 0};
    EntryFunctionOf(row.Procedure)(ctx, call);
    return call.RestartWithoutWriting;
  }
  bool Selected() { return Bench.Ctx.HidDevice != nullptr && Bench.Ctx.HidDevice == Bench.Hid.Handle(Slot); }
  // How often the device was sent this command.
  int Sent(std::string_view command) const {
    int n = 0;
    for (const std::string& s : Device.Streams()) n += sim::StreamCommand(s) == command ? 1 : 0;
    return n;
  }

  RunBench Bench;
  UsbStreamDevice Device;
  std::size_t Slot = 0;
};

UsbDeviceSetup Application(std::string request, std::optional<std::uint32_t> returnMs) {
  UsbDeviceSetup s;
  s.InBootLoader = false;
  s.RestartRequest = std::move(request);
  s.ReturnAfterMs = returnMs;
  return s;
}

TEST(UsbEntry, ADeviceThatComesBackInItsBootLoaderIsIdentified) {
  struct Case {
    const char* Name;
    std::uint16_t Type;
    UsbDeviceSetup Setup;
    int Requests;     // restart requests the device got
    bool Entered;     // the boot loader identified
    std::uint64_t MinMs, MaxMs;
  };
  UsbDeviceSetup otherProduct = Application("\xA4", 2000);
  otherProduct.BootProductId = 105;  // another caption: never taken for the device
  UsbDeviceSetup silent = Application("\xA4", 2000);
  silent.AnswersRestart = false;     // restarts without a word, once the answer's time is over
  silent.LeaveAfterMs = 800;
  UsbDeviceSetup quick = silent;     // leaves at once, while its answer is still awaited
  quick.LeaveAfterMs = 100;
  const Case cases[] = {
      {"boot loader runs", 41, UsbDeviceSetup{}, 0, true, 0, 200},
      {"application, back in 3 s", 41, Application("\xA4", 3000), 1, true, 3000, 12000},
      {"restarts silently", 105, silent, 1, true, 2000, 12000},
      {"restarts silently at once", 41, quick, 1, true, 2000, 12000},
      {"262's request", 262, Application("\xA1\xA2\xA3\xA4", 1000), 1, true, 1000, 12000},
      {"141's request", 141, Application(std::string(device_data::UsbRestartRequest(141)), 1000), 1, true, 1000,
       12000},
      {"back after 14.7 s", 41, Application("\xA4", 16000), 1, false, 14700, 26000},
      {"never back", 41, Application("\xA4", std::nullopt), 1, false, 14700, 26000},
      {"back as another product", 41, otherProduct, 1, false, 14700, 26000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UsbDeviceSetup setup = c.Setup;
    setup.Type = c.Type;
    EntryBench e(c.Type, setup);
    e.Enter();
    const Context& ctx = e.Bench.Ctx;
    EXPECT_EQ(e.Device.RestartRequests(), c.Requests);
    EXPECT_EQ(!ctx.TimedOut, c.Entered) << e.Bench.Board.Text();
    EXPECT_EQ(e.Selected(), c.Entered);
    EXPECT_EQ(e.Bench.Board.LastStatus() == "ok", c.Entered) << e.Bench.Board.Text();
    EXPECT_FALSE(ctx.HidReattach);
    EXPECT_FALSE(ctx.StopRequested);
    EXPECT_GE(e.Bench.NowMs(), c.MinMs);
    EXPECT_LE(e.Bench.NowMs(), c.MaxMs);
    if (c.Entered) {
      EXPECT_TRUE(e.Bench.Hid.Bound(e.Slot));
    }
  }
}

TEST(UsbEntry, ADeviceThatNeverComesBackEndsTheRunWithExitCode3) {
  RunBench b({Firmware(41)});
  b.UseUsb();
  UsbStreamDevice device(Application("\xA4", std::nullopt));
  b.Hid.Add(Maker(41), &device);
  b.Click();
  EXPECT_EQ(b.Ctx.ExitCode, 3u) << b.Board.Text();
  EXPECT_EQ(device.RestartRequests(), 1);
  EXPECT_FALSE(b.Ctx.RunState.DeviceReached);
  EXPECT_EQ(b.Board.LastStatus(), "?");
}

TEST(UsbEntry, TheNetworkModulesBootLoaderIsFoundThenIdentified) {
  struct Case {
    const char* Name;
    UsbDeviceSetup Setup;
    int VgSent;    // "VG" requests sent to the module
    bool Entered;
  };
  const std::string vg(device_data::NetworkModuleRequest());
  UsbDeviceSetup inBoot;
  inBoot.SaysIsp = true;
  UsbDeviceSetup application = Application(vg, 4000);
  application.SaysIsp = true;
  UsbDeviceSetup gone = Application(vg, std::nullopt);
  UsbDeviceSetup mute;  // its boot loader never says "ISP"
  const Case cases[] = {
      {"boot loader runs", inBoot, 0, true},
      {"application restarts", application, 1, true},
      {"never back", gone, 1, false},
      {"never says ISP", mute, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UsbDeviceSetup setup = c.Setup;
    setup.Type = 131;
    EntryBench e(131, setup);
    e.Enter();
    EXPECT_EQ(!e.Bench.Ctx.TimedOut, c.Entered) << e.Bench.Board.Text();
    EXPECT_EQ(e.Sent(vg), c.VgSent);
    if (c.Entered) {
      EXPECT_EQ(e.Bench.Board.LastStatus(), "ok");
      // Phase 2 identifies the framed boot loader.
      EXPECT_TRUE(e.Bench.Ctx.HidFramed);
      EXPECT_GE(e.Device.Identifications(), 3);
      EXPECT_EQ(e.Sent(""), c.VgSent + 1);
    }
  }
}

TEST(UsbEntry, ANetworkDeviceThatNeverAnswersIsRestartedWithoutWriting) {
  UsbDeviceSetup silent;
  silent.AnswersIdentification = false;
  silent.Type = 39;
  EntryBench e(39, silent);
  EXPECT_TRUE(e.Enter());
  EXPECT_FALSE(e.Bench.Ctx.TimedOut);
  EXPECT_FALSE(e.Bench.Ctx.HidFramed);
  EXPECT_EQ(e.Bench.Board.LastStatus(), "not found");
  // Three tries, each a check request and then the framed identification, 3 s apart.
  std::vector<std::uint64_t> checks;
  for (std::size_t i = 0; i < e.Device.Streams().size(); ++i)
    if (e.Device.Streams()[i] == device_data::UsbCheckRequest()) checks.push_back(e.Device.StreamTimesUs()[i]);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_GE(checks[1] - checks[0], 3000000u);
  EXPECT_GE(checks[2] - checks[1], 3000000u);
  EXPECT_GE(e.Sent("Y"), 3);
  // The framed identification carries the network devices' E1 first.
  EXPECT_EQ(static_cast<std::uint8_t>(e.Device.Streams().back()[0]), 0xE1);
}

TEST(UsbEntry, ANetworkDeviceThatAnswersIsEnteredAtTheFirstTry) {
  UsbDeviceSetup answering;
  answering.Type = 100;
  EntryBench e(100, answering);
  EXPECT_FALSE(e.Enter());
  EXPECT_FALSE(e.Bench.Ctx.TimedOut);
  EXPECT_EQ(e.Bench.Board.LastStatus(), "ok");
  EXPECT_EQ(e.Device.Identifications(), 1);
  EXPECT_LT(e.Bench.NowMs(), 1000u);
}

TEST(UsbEntry, ASilentNetworkDeviceEndsTheRunWithoutAWriteAndWithExitCode3) {
  RunBench b({Firmware(39)});
  b.UseUsb();
  UsbDeviceSetup silent;
  silent.AnswersIdentification = false;
  UsbStreamDevice device(silent);
  b.Hid.Add(Maker(ProductOf(39)), &device);
  b.Click();
  EXPECT_EQ(b.Ctx.ExitCode, 3u) << b.Board.Text();
  EXPECT_TRUE(b.Board.Has("MOBIQ-ETH/PSTN checking | not found")) << b.Board.Text();
  EXPECT_NE(b.Board.Text().find("Restarting"), std::string::npos) << b.Board.Text();
  EXPECT_EQ(b.Board.Text().find("Erasing"), std::string::npos) << b.Board.Text();
  // Nothing but the check, the identification and the restart went to the device.
  for (const std::string& s : device.Streams()) {
    const std::string command = sim::StreamCommand(s);
    EXPECT_TRUE(s == device_data::UsbCheckRequest() || command == "Y" || command == "\xF4") << command;
  }
  EXPECT_FALSE(b.Ctx.RunState.DeviceReached);
}

TEST(UsbEntry, RemovingTheSelectedDeviceStopsTheEntryAtOnce) {
  UsbDeviceSetup silent;
  silent.AnswersIdentification = false;
  EntryBench e(41, silent);
  e.Bench.Hid.UnplugAfter(e.Slot, 2000);
  e.Enter();
  EXPECT_TRUE(e.Bench.Ctx.TimedOut);
  EXPECT_TRUE(e.Bench.Ctx.StopRequested);
  EXPECT_EQ(e.Bench.Ctx.HidDevice, nullptr);
  EXPECT_LE(e.Bench.NowMs(), 2200u);
}

TEST(UsbEntry, ReportsOfTheWrongSizeOrIdNeverMakeAnIdentification) {
  struct Case {
    std::uint8_t Id;
    std::size_t Size;
    bool Counts;
  };
  const Case cases[] = {{1, 63, true}, {2, 63, false}, {1, 62, false}, {1, 64, false}, {1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << int{c.Id} << " size " << c.Size);
    UsbDeviceSetup mute;
    mute.AnswersIdentification = false;
    EntryBench e(41, mute);
    // Someone else's reports, shaped like the identification answer, every 100 ms.
    const std::string answer = sim::IdentificationAnswer(41, "1.05");
    e.Bench.Clock.After(
        50,
        [&e, c, answer] {
          std::vector<std::uint8_t> data(c.Size, 0);
          if (!data.empty()) data[0] = 0x80;
          if (data.size() > 2) data[2] = static_cast<std::uint8_t>(answer.size());
          for (std::size_t i = 0; i < answer.size() && 3 + i < data.size(); ++i)
            data[3 + i] = static_cast<std::uint8_t>(answer[i]);
          e.Bench.Hid.SendInputAfter(e.Slot, 0, c.Id, data);
        },
        100);
    e.Enter();
    EXPECT_EQ(e.Bench.Board.LastStatus() == "ok", c.Counts) << e.Bench.Board.Text();
  }
}

TEST(UsbEntry, ANetworkModuleReportsItsOwnUpdateWhileItIsAwayFromTheBus) {
  struct Case {
    std::optional<std::uint32_t> BackAtMs;
    Flow Expected;
  };
  for (const Case c : {Case{9000, Flow::Continue}, Case{std::nullopt, Flow::EndOfRun}}) {
    SCOPED_TRACE(c.BackAtMs ? "back" : "never back");
    RunBench b({Firmware(131)});
    b.UseUsb();
    b.Ctx.LinkChoice = 0;
    b.Ctx.RunState.SecondPass = true;
    const std::size_t slot = b.Hid.Add(Maker(131));
    b.UsbList->Rebuild();
    ASSERT_TRUE(b.UsbList->Select(0));
    // The module says which part it updated, then restarts and leaves the bus for a while.
    const std::string said = "OK:ETH";
    std::vector<std::uint8_t> report(kHidStreamChunk + 1, 0);
    report[0] = 0x80;
    report[2] = static_cast<std::uint8_t>(said.size());
    std::copy(said.begin(), said.end(), report.begin() + 3);
    b.Hid.SendInputAfter(slot, 1000, 1, report);
    b.Hid.UnplugAfter(slot, 2000);
    if (c.BackAtMs) b.Hid.ReturnAfter(slot, *c.BackAtMs);
    EXPECT_EQ(WaitForEndOfProgramming(b.Ctx), c.Expected);
    EXPECT_TRUE(b.Board.Has("Waiting for end of programming | ETH updated")) << b.Board.Text();
    if (c.BackAtMs) {
      EXPECT_EQ(b.Ctx.HidDevice, b.Hid.Handle(slot));
      EXPECT_EQ(b.Board.LastStatus(), "ok");
      EXPECT_LE(b.NowMs(), *c.BackAtMs + 700);
    } else {
      // The module's 90 s are over.
      EXPECT_GE(b.NowMs(), 90000u);
      EXPECT_LE(b.NowMs(), 90500u);
    }
    EXPECT_FALSE(b.Ctx.HidReattach);
  }
}

TEST(UsbEntry, AStopEndsTheEntryAndTheDeviceIsReleased) {
  RunBench b({Firmware(41)});
  b.UseUsb();
  const std::size_t slot = b.Hid.Add(Maker(41));
  HidIdentity other = Maker(41);
  other.SerialNumber = "0004712";
  b.Hid.PlugAfter(1000, other);
  // The device does not answer: the entry waits, and the operator stops the run.
  b.Clock.After(2000, [&b] { IspStop(b.Ctx); });
  b.Click();
  EXPECT_EQ(b.Ctx.HidDevice, nullptr);
  EXPECT_FALSE(b.Hid.Bound(slot));
  EXPECT_EQ(b.UsbList->Entries().size(), 2u);
  EXPECT_LE(b.NowMs(), 2200u);
  EXPECT_NE(b.Ctx.ExitCode & 0xFFu, 6u);
}

TEST(UsbEntry, PullingTheSelectedDeviceOutDuringTheWriteStopsTheRunWithoutSuccess) {
  UsbDeviceSetup setup;
  setup.AcksCommands = true;
  setup.LeaveAtWrite = 5;
  EntryBench e(41, setup);
  e.Bench.Ctx.LinkChoice = 0;
  e.Bench.UsbList->Rebuild();
  ASSERT_TRUE(e.Bench.UsbList->Select(0));
  // The exit code of an update that has begun.
  e.Bench.Ctx.ExitCode = 4;
  RunLocals locals;
  EXPECT_EQ(WriteMemoryPart(e.Bench.Ctx, e.Bench.Window, locals), Flow::EndOfRun);
  EXPECT_TRUE(e.Bench.Ctx.StopRequested);
  EXPECT_EQ(e.Bench.Ctx.HidDevice, nullptr);
  EXPECT_EQ(e.Bench.Ctx.ExitCode, 4u);
  EXPECT_FALSE(locals.Programmed);
  // Nothing more was sent after the device went, nobody was asked to try again, and the run
  // did not wait for the missing answer's time-out.
  EXPECT_EQ(e.Device.BlockWrites(), 5);
  EXPECT_TRUE(e.Bench.H.Dialogs.Messages.empty());
  EXPECT_LT(e.Bench.NowMs(), 500u);
  EXPECT_FALSE(e.Bench.Hid.Present(e.Slot));
}

TEST(UsbEntry, TheKeypadBusAdapterOnUsbNeedsNothingMoreToEnter) {
  UsbDeviceSetup setup;
  EntryBench e(159, setup);
  Context& ctx = e.Bench.Ctx;
  ctx.LinkChoice = 0;
  e.Bench.UsbList->Rebuild();
  ASSERT_TRUE(e.Bench.UsbList->Select(0));
  RunLocals locals;
  EXPECT_EQ(EnterIspMode(ctx, locals), Flow::Continue);
  EXPECT_FALSE(ctx.TimedOut);
  // Neither the bus behind a COM port nor the adapter itself was spoken to.
  EXPECT_TRUE(e.Bench.Wire.HostSent().empty());
  EXPECT_TRUE(e.Bench.Hid.Written(e.Slot).empty());
  EXPECT_EQ(e.Bench.NowMs(), 0u);
}

TEST(UsbEntry, AWholeUpdateOverTheHidStreamLinkAndOneWhoseDeviceIsPulledOut) {
  struct Case {
    int PulledAtWrite;  // the block write the device is pulled out in (-1 = never)
    std::uint32_t ExitCode;
  };
  for (const Case c : {Case{-1, 6}, Case{10, 4}}) {
    SCOPED_TRACE(c.PulledAtWrite);
    const std::vector<std::uint8_t> file = run_test::SealedKindOne(41, "2.07");
    // As a jig starts it ("1 AUTO"): nobody is asked whether to go on.
    RunBench b({{1, file}}, {"1", "AUTO"});
    b.Unattended(false);
    b.UseUsb();
    sim::DeviceSetup setup;
    setup.DeviceType = 41;
    setup.Firmware = run_test::SealedKindOne(41, "2.01");
    setup.ContainerKind = 1;
    // At its restart the device leaves the bus for 3 s.
    setup.VanishMs = 3000;
    setup.Faults.DisconnectAtWrite = c.PulledAtWrite;
    std::string error;
    const std::unique_ptr<sim::SimDevice> device = sim::MakeSimDevice(setup, error);
    ASSERT_NE(device, nullptr) << error;
    sim::HidBootLoaderAdapter adapter(b.Clock, b.Hid, *device);
    // After a restart the new firmware starts and hands over before the device drops off
    // the bus; pulled out, it is gone at once.
    adapter.DropDelayMs = c.PulledAtWrite < 0 ? 4000 : 0;
    adapter.SetSlot(b.Hid.Add(Maker(41), &adapter));
    b.Click();
    EXPECT_EQ(b.Ctx.ExitCode, c.ExitCode) << b.Board.Text() << "\n" << device->SummaryJson();
    const std::size_t count = (file.size() + 4 - 72) / 128 * 128;
    ASSERT_GE(device->Memory().size(), count);
    const bool written = std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(count), device->Memory().begin());
    EXPECT_EQ(written, c.ExitCode == 6);
    EXPECT_EQ(b.Board.Has("Waiting for end of programming | ok"), c.ExitCode == 6) << b.Board.Text();
    // The second pass finds the new firmware and writes nothing: the update is reported once.
    const std::string text = b.Board.Text();
    std::size_t reports = 0;
    for (std::size_t at = text.find("firmware successfully updated"); at != std::string::npos;
         at = text.find("firmware successfully updated", at + 1))
      ++reports;
    EXPECT_EQ(reports, c.ExitCode == 6 ? 1u : 0u) << text;
    if (c.ExitCode != 6) {
      // The run ended at the removal, not after a time-out or a question.
      EXPECT_EQ(b.Board.Text().find("firmware successfully updated"), std::string::npos) << b.Board.Text();
      EXPECT_TRUE(b.H.Dialogs.Messages.empty());
      EXPECT_LT(b.NowMs(), 3000u);
      EXPECT_EQ(b.Ctx.HidDevice, nullptr);
      EXPECT_TRUE(device->Stats().Disconnected);
      EXPECT_EQ(device->Stats().BlocksWritten, c.PulledAtWrite);
    }
  }
}

}  // namespace
}  // namespace quillon
