// The repeat pass's wait for a device that copies its new firmware into place before it says
// so: "rdy" from the firmware it started (28, 38, 176), after which the entry follows outside
// restart mode; a device that never says it ends the run with the first pass's exit code 4.
#include <gtest/gtest.h>

#include "entry_table_bench.h"
#include "inline_entry_support.h"

#include <functional>
#include <span>

#include "core/settings.h"
#include "link/hid_device.h"
#include "link/posix_serial.h"
#include "protocol/hid_transport.h"
#include "protocol/isp.h"
#include "run/stages.h"

namespace quillon {
namespace {

using run_test::InlineRun;

TEST(SelfUpdateWait, ReadyAnnouncementEndsTheWaitAndTheEntryFollowsOutsideRestartMode) {
  struct Case {
    std::uint16_t Type;
    const char* Announce;  // what the device says after its restart
    unsigned ExitCode;
  };
  const Case cases[] = {
      {28, "rdy", 6}, {38, "rdy", 6}, {176, "xxrdy", 6},
      // Never announced: the wait ends after its 15 s and the run with the first pass's 4.
      {28, "", 4},
      {176, "rd", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " \"" << c.Announce << "\"");
    InlineRun e(c.Type);
    e.Device.StartInApplication = false;
    e.Device.BootWindowMs = 0;
    e.Device.RestartAnnounce = std::string(c.Announce);
    e.Device.SerialNumber = 12345;  // a valid one: nobody is asked for a new one
    e.Run();
    const run_test::RunBoard& board = e.Bench.Board;
    EXPECT_EQ(e.Bench.Ctx.ExitCode, c.ExitCode) << board.Text();
    if (c.ExitCode == 6) {
      EXPECT_TRUE(board.Has("Waiting for end of programming | ok")) << board.Text();
      // The entry after the wait is a first attempt's, not restart mode's.
      EXPECT_FALSE(board.Has("Restarting")) << board.Text();
      EXPECT_TRUE(e.Written());
    } else {
      EXPECT_FALSE(board.Has("Waiting for end of programming | ok")) << board.Text();
      EXPECT_GE(e.Bench.NowMs(), 15000u);
    }
  }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The wait alone, as the repeat pass starts it: the port closed by the restart, the
// device's doings played by timers on the virtual clock.
struct WaitBench {
  explicit WaitBench(std::uint16_t type) : Bench({{1, run_test::SealedKindOne(type, "2.07")}}, {"1", "AUTO"}) {
    Bench.Unattended(false);
    Bench.Ctx.SelectedPort = "COM1";
    Bench.Ctx.RunState.SecondPass = true;
  }
  // After ms of virtual time, do this (in the window's event loop, as a timer would).
  void At(std::uint32_t ms, std::function<void()> fn) { Bench.Clock.After(ms, std::move(fn)); }
  Flow Wait() {
    start = Bench.NowMs();
    const Flow flow = WaitForEndOfProgramming(Bench.Ctx);
    waitedMs = Bench.NowMs() - start;
    return flow;
  }
  run_test::RunBench Bench;
  std::uint64_t start = 0;
  std::uint64_t waitedMs = 0;
};

// A device that says things at given times, at the rate the wire's device end is set to.
class SayingDevice final : public WirePeer {
 public:
  void Say(std::uint64_t atMs, std::string text) { lines_.push_back({atMs * 1000, std::move(text)}); }
  void OnByte(DeviceEnd&, std::uint8_t, std::uint64_t) override {}
  std::optional<std::uint64_t> NextWakeUs() const override {
    if (next_ >= lines_.size()) return std::nullopt;
    return lines_[next_].first;
  }
  void OnWake(DeviceEnd& line, std::uint64_t atUs) override { line.DeviceSend(lines_[next_++].second, atUs); }

 private:
  std::vector<std::pair<std::uint64_t, std::string>> lines_;
  std::size_t next_ = 0;
};

TEST(SelfUpdateWait, EachSignEndsItsWaitAndTheWaitEndsInItsTime) {
  struct Case {
    std::uint16_t Type;
    std::int32_t Bps;          // the rate the device speaks at
    const char* Says;          // at 3 s; "" = nothing
    bool Vanishes;             // the port is gone from the start ...
    std::uint32_t BackAtMs;    // ... and back then (0 = never)
    std::uint32_t StopAtMs;    // the operator presses Stop (0 = never)
    Flow Expected;
    std::uint64_t MinMs, MaxMs;  // how long the wait lasted
  };
  const Case cases[] = {
      // "run" read raw; 102 has no restart option: the pass ends there.
      {119, 115200, "xxrun", false, 0, 0, Flow::Continue, 3000, 3200},
      {102, 115200, "run", false, 0, 0, Flow::Bookkeeping, 3000, 3200},
      // "?" from the boot loader: on at the ready handshake without an entry.
      {240, 57600, "?", false, 0, 0, Flow::Skip, 3000, 3200},
      {29, 19200, "?", false, 0, 0, Flow::Skip, 3000, 3200},
      // A type-240 device that never says "?": the run ends after 75 s.
      {240, 57600, "", false, 0, 0, Flow::EndOfRun, 75000, 75300},
      // "rdy" in restart mode (146: at 115200 bit/s, 34: at 19200).
      {146, 115200, "rdy", false, 0, 0, Flow::Continue, 3000, 3200},
      {34, 19200, "..rdy", false, 0, 0, Flow::Continue, 3000, 3200},
      // A USB-serial port gone for 10 s: about 10 s and 1.5 s of presence checks.
      {1, 115200, "", true, 10000, 0, Flow::Continue, 11400, 12200},
      // Present all along: the checks alone.
      {1, 115200, "", false, 0, 0, Flow::Continue, 1400, 2000},
      // Never back: the run ends after the type's 75 s, although the pauses of the checks
      // hold the countdown up.
      {1, 115200, "", true, 0, 0, Flow::EndOfRun, 75000, 75600},
      // Stop in each kind of wait.
      {28, 4800, "", false, 0, 5000, Flow::EndOfRun, 5000, 5200},
      {240, 57600, "", false, 0, 5000, Flow::EndOfRun, 5000, 5200},
      {1, 115200, "", true, 0, 5000, Flow::EndOfRun, 5000, 5600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " says \"" << c.Says << "\"" << (c.Vanishes ? " vanishes" : ""));
    WaitBench w(c.Type);
    ASSERT_EQ(w.Bench.Ctx.FirmwareImage.DeviceType, c.Type);
    SayingDevice device;
    w.Bench.Wire.SetDeviceLine({c.Bps, 'N'});
    w.Bench.Wire.Attach(&device);
    if (*c.Says != '\0') device.Say(3000, c.Says);
    if (c.Vanishes) w.Bench.Wire.Disconnect();
    if (c.BackAtMs != 0) w.At(c.BackAtMs, [&w] { w.Bench.Wire.Reconnect(); });
    if (c.StopAtMs != 0) w.At(c.StopAtMs, [&w] { IspStop(w.Bench.Ctx); });
    const Flow flow = w.Wait();
    EXPECT_EQ(flow, c.Expected) << w.Bench.Board.Text();
    EXPECT_GE(w.waitedMs, c.MinMs);
    EXPECT_LE(w.waitedMs, c.MaxMs);
    EXPECT_EQ(w.Bench.Ctx.TimedOut, c.Expected == Flow::EndOfRun);
    EXPECT_EQ(w.Bench.Board.Has("Waiting for end of programming | ok"), c.Expected != Flow::EndOfRun) << w.Bench.Board.Text();
    // The port's return is seen by opening it at 115200 bit/s.
    if (c.Type == 1 && c.Expected == Flow::Continue) {
      EXPECT_EQ(w.Bench.Wire.HostLine().Bps, 115200);
    }
    w.Bench.Wire.Attach(nullptr);
  }
}

// The port of 232 and 305 reports line errors while the device restarts: the port is closed
// and opened again, and the "rdy" that follows still ends the wait.
class LineErrorLink final : public entry_test::RecordingLink {
 public:
  explicit LineErrorLink(SimulatedWire& wire) : RecordingLink(wire), wire_(wire) {}
  int ErrorsLeft = 1;
  bool RSread(std::uint8_t& b) override {
    const bool got = RecordingLink::RSread(b);
    status_ = got && ErrorsLeft > 0 ? (--ErrorsLeft, kLineFramingError) : wire_.LastStatus();
    return got;
  }
  std::int32_t LastStatus() const override { return status_; }

 private:
  SimulatedWire& wire_;
  std::int32_t status_ = 0;
};

TEST(SelfUpdateWait, LineErrorsOf232And305ReopenThePortBeforeTheirReadyText) {
  struct Case {
    std::uint16_t Type;
    int ReopensAfterTheFirst;
  } cases[] = {{232, 1}, {305, 1}, {146, 0}};  // 146 takes no notice of line errors
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    WaitBench w(c.Type);
    LineErrorLink link(w.Bench.Wire);
    w.Bench.Ctx.Serial = &link;
    SayingDevice device;
    w.Bench.Wire.SetDeviceLine({115200, 'N'});
    w.Bench.Wire.Attach(&device);
    device.Say(1000, "r");  // heard with a framing error
    // Said while the port is closed for the reopen: lost on 232 and 305.
    device.Say(1010, "rdy");
    device.Say(4000, "rdy");
    const Flow flow = w.Wait();
    EXPECT_EQ(flow, Flow::Continue) << w.Bench.Board.Text();
    EXPECT_EQ(w.Bench.Wire.Opens(), 1 + c.ReopensAfterTheFirst);
    EXPECT_NEAR(static_cast<double>(w.waitedMs), c.ReopensAfterTheFirst ? 4000 : 1010, 100);
    w.Bench.Wire.Attach(nullptr);
  }
}

class FakeHid final : public HidDeviceHandle {
 public:
  // Told of every output report written (report ID first).
  std::function<void(const std::string&)> OnWrite;
  std::uint16_t VendorId() const override { return 0; }
  std::uint16_t ProductId() const override { return 0; }
  std::string ProductString() const override { return {}; }
  std::string SerialNumberString() const override { return {}; }
  std::string ManufacturerString() const override { return {}; }
  std::uint16_t OutputReportLength() const override { return 65; }
  void SetInputBuffers(int) override {}
  int WriteReport(std::span<const std::uint8_t> report) override {
    if (OnWrite) OnWrite(std::string(report.begin(), report.end()));
    return 0;
  }
  std::string ErrorText(int) const override { return {}; }
};

TEST(SelfUpdateWait, UsbDevicesAreWaitedForUntilTheyComeBackAndNetworkModulesReportTheirModules) {
  // A network module (131) reports "OK:ETH" while it updates its Ethernet part, then drops
  // off the bus and comes back.
  WaitBench w(131);
  FakeHid hid;
  Context& ctx = w.Bench.Ctx;
  ctx.HidDevice = &hid;
  w.At(1000, [&ctx] {
    const std::string report = std::string("\x80\x00\x06", 3) + "OK:ETH";
    std::vector<std::uint8_t> data(63, 0);
    std::copy(report.begin(), report.end(), data.begin());
    HidData(ctx, 1, data);
    ASSERT_GT(ctx.HidRx.Count, 0u);
  });
  // Its removal stops the run as the device list reports it; the wait takes that back.
  w.At(2000, [&ctx, &hid] { HidRemoval(ctx, hid); });
  bool reattachSeen = false;
  w.At(3000, [&ctx, &reattachSeen] { reattachSeen = ctx.HidReattach; });
  w.At(6000, [&ctx, &hid] { ctx.HidDevice = &hid; });
  const Flow flow = w.Wait();
  EXPECT_EQ(flow, Flow::Continue) << w.Bench.Board.Text();
  EXPECT_TRUE(reattachSeen);
  EXPECT_FALSE(ctx.HidReattach);
  EXPECT_FALSE(ctx.StopRequested);
  EXPECT_NEAR(static_cast<double>(w.waitedMs), 6500, 150);
  EXPECT_TRUE(w.Bench.Board.Has("Waiting for end of programming | ETH updated")) << w.Bench.Board.Text();
  EXPECT_EQ(w.Bench.Board.Lines.back(), " | ok") << w.Bench.Board.Text();

  // A device that never comes back: the run ends after its time (90 s for 131).
  WaitBench gone(131);
  gone.Bench.Ctx.HidDevice = nullptr;
  EXPECT_EQ(gone.Wait(), Flow::EndOfRun);
  EXPECT_NEAR(static_cast<double>(gone.waitedMs), 90000, 300);
  EXPECT_FALSE(gone.Bench.Ctx.HidReattach);
}

// The window's message pump as the program's is: window events (a USB device's removal, its
// return) are delivered inside a wait as they come, not only at the next message pass.
class EventsInsideWaits final : public EventPump {
 public:
  explicit EventsInsideWaits(VirtualClock& clock) : clock_(clock) {}
  std::uint32_t TickCount() override { return clock_.TickCount(); }
  void ProcessMessages() override { clock_.ProcessMessages(); }
  void WaitReadable(int fd, std::uint32_t ms) override {
    waiting_ = true;
    clock_.WaitReadable(fd, ms);
    clock_.ProcessMessages();
    waiting_ = false;
  }
  void Sleep(std::uint32_t ms) override { clock_.Sleep(ms); }
  bool Waiting() const { return waiting_; }

 private:
  VirtualClock& clock_;
  bool waiting_ = false;
};

TEST(SelfUpdateWait, AUsbDeviceRemovedInsideTheIdleIsWaitedForAndNotTakenForAPulledCable) {
  struct Case {
    std::uint16_t Type;
    std::uint32_t BackAtMs;  // 0 = never
    Flow Expected;
    double WaitedMs;         // how long the wait lasted
  };
  const Case cases[] = {
      {41, 5000, Flow::Continue, 5500},    // back after 3 s; half a second more to settle
      {131, 5000, Flow::Continue, 5500},   // a network module, whose reports are read meanwhile
      {131, 0, Flow::EndOfRun, 90000},     // never back: the run ends in the type's time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " back at " << c.BackAtMs);
    WaitBench w(c.Type);
    run_test::RunBench& bench = w.Bench;
    Context& ctx = bench.Ctx;
    EventsInsideWaits pump(bench.Clock);
    ctx.Pump = &pump;
    ctx.LinkChoice = 0;
    bench.UseUsb();
    const std::size_t slot = bench.Hid.Add(run_test::MakerDevice(c.Type, "MODULE"));
    bench.UsbList->Rebuild();
    ASSERT_TRUE(bench.UsbList->Select(0));
    ASSERT_EQ(ctx.HidDevice, bench.Hid.Handle(slot));
    // The device restarts: it leaves the bus 2 s into the wait, inside an idle of the wait.
    bench.Hid.UnplugAfter(slot, 2000);
    bool removedInsideAWait = false;
    w.At(2000, [&] { removedInsideAWait = pump.Waiting(); });
    if (c.BackAtMs != 0) bench.Hid.ReturnAfter(slot, c.BackAtMs);
    const Flow flow = w.Wait();
    EXPECT_TRUE(removedInsideAWait);
    EXPECT_EQ(flow, c.Expected) << bench.Board.Text();
    EXPECT_NEAR(static_cast<double>(w.waitedMs), c.WaitedMs, 300);
    EXPECT_FALSE(ctx.StopRequested);
    EXPECT_EQ(ctx.TimedOut, c.Expected == Flow::EndOfRun);
    EXPECT_FALSE(ctx.HidReattach);
    EXPECT_EQ(bench.Board.Has("Waiting for end of programming | ok"), c.Expected == Flow::Continue)
        << bench.Board.Text();
    // The device that came back is the run's device again, its reports bound to the run.
    if (c.BackAtMs != 0) {
      EXPECT_EQ(ctx.HidDevice, bench.Hid.Handle(slot));
      EXPECT_NE(ctx.HidDevice, nullptr);
      EXPECT_TRUE(bench.Hid.Bound(slot));
    } else {
      EXPECT_EQ(ctx.HidDevice, nullptr);
    }
    ctx.Pump = &bench.Clock;
  }
}

TEST(SelfUpdateWait, CheckedUsbDevicesNeedThreeEqualValidAnswersInARow) {
  // 39 is asked every 3 s (the unframed check request, then "Y"); it answers with its version
  // and type. Answers that are not valid, or differ from the one before, start the count over.
  struct Case {
    std::vector<std::string> Answers;  // one per "Y", the last repeated
    double EndsAtMs;                   // 0 = never: the run ends after 45 s
  };
  const std::string good = std::string("W1.06") + '\x27' + "x";   // type 39 = 0x27, sixth
  const std::string other = std::string("W1.07") + '\x27' + "x";
  const std::string wrongType = std::string("W1.06") + '\x28' + "x";
  const Case cases[] = {
      {{good}, 6250},
      {{good, other, good}, 12250},  // good, other (0), good (0), good (3), good (6)
      {{wrongType}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answers.size());
    WaitBench w(39);
    FakeHid hid;
    Context& ctx = w.Bench.Ctx;
    ctx.HidDevice = &hid;
    std::size_t asked = 0;
    std::size_t writes = 0;
    hid.OnWrite = [&](const std::string&) {
      // Each check writes the unframed request, then the framed "Y": the device answers the "Y".
      if (++writes % 2 != 0) return;
      const std::string answer = c.Answers[std::min(asked++, c.Answers.size() - 1)];
      w.At(20, [&ctx, answer] {
        std::vector<std::uint8_t> data(63, 0);
        data[0] = 0x80;
        data[2] = static_cast<std::uint8_t>(answer.size());
        std::copy(answer.begin(), answer.end(), data.begin() + 3);
        HidData(ctx, 1, data);
      });
    };
    const Flow flow = w.Wait();
    if (c.EndsAtMs != 0) {
      EXPECT_EQ(flow, Flow::Continue) << w.Bench.Board.Text();
      EXPECT_NEAR(static_cast<double>(w.waitedMs), c.EndsAtMs, 150);
    } else {
      EXPECT_EQ(flow, Flow::EndOfRun);
      EXPECT_NEAR(static_cast<double>(w.waitedMs), 45000, 300);
    }
    EXPECT_GE(asked, 3u);
  }
}

}  // namespace
}  // namespace quillon
