// The entry of the USB-serial device 310: identification, and when that fails a closed port
// that makes the device restart, against scripted devices on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/entry_table.h"
#include "families/entry/entry_procedures.h"
#include "protocol/isp.h"
#include "protocol/isp_test_support.h"
#include "vanishing_device.h"

namespace quillon {
namespace {

using isp_test::WireBench;

// Takes "Y" unframed. Its boot loader answers with an 8-byte identification; its application
// answers nothing and restarts the device when the port is closed; the port stays a second
// before it goes, and is back 1.5 s after that.
class UsbDevice final : public reattach_test::VanishingDevice {
 public:
  explicit UsbDevice(SimulatedWire& wire) : VanishingDevice(wire) { PortChangesMs = {1000, 2500}; }
  bool RestartsOnClose = true;
  bool BootLoaderAnswers = true;
  int Identifications = 0;
  std::vector<std::uint64_t> OpensUs;  // when the program opened the port

  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override {
    Heard.push_back(static_cast<char>(b));
    if (b != 'Y') return;
    ++Identifications;
    if (InBootLoader && BootLoaderAnswers) line.DeviceSend(Identification(), atUs + 2000);
  }
  void OnModemLines(DeviceEnd&, bool dtr, bool rts, std::uint64_t atUs) override {
    if (dtr && rts) OpensUs.push_back(atUs);
    const bool closed = wire_.HostLine().Bps == 0;
    if (closed && !dtr && !rts && !InBootLoader && RestartsUs.empty() && RestartsOnClose) Restart(atUs);
  }

 private:
  static std::string Identification() {
    std::string id = "Y1.00\x01\x36";
    std::uint8_t sum = 0;
    for (const char c : id) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    id.push_back(static_cast<char>(sum));
    return id;
  }
};

constexpr std::uint32_t kBackstopMs = 300000;

struct Bench {
  WireBench W{310, 115200};
  UsbDevice Device{W.Wire};
  Bench() {
    W.Clock.After(kBackstopMs, [this] { IspStop(W.Ctx); });
  }
  void Enter() {
    const EntryRow& row = EntryRowOf(310);
    const EntryFunction enter = EntryFunctionOf(row.Procedure);
    ASSERT_NE(enter, nullptr);
    enter(W.Ctx, EntryCall{310, row, 0});
  }
};

TEST(IdentifyPortCycle, BootLoaderThatAnswersIsEnteredWithoutAPortCycle) {
  Bench bench;
  bench.Device.InBootLoader = true;
  const int opens = bench.W.Wire.Opens();
  bench.Enter();
  EXPECT_EQ(bench.W.Board.Statuses, std::vector<std::string>{"ok"});
  EXPECT_EQ(bench.Device.Identifications, 2);  // two equal answers
  EXPECT_EQ(bench.W.Wire.Opens(), opens);
  EXPECT_EQ(bench.W.Wire.HostLine(), (LineSetting{115200, 'N'}));
  EXPECT_FALSE(bench.W.Ctx.TimedOut);
}

TEST(IdentifyPortCycle, ClosedPortRestartsTheApplicationIntoTheBootLoader) {
  Bench bench;
  const int opens = bench.W.Wire.Opens();
  bench.Enter();
  EXPECT_EQ(bench.W.Board.Statuses, std::vector<std::string>{"ok"});
  EXPECT_EQ(bench.Device.RestartsUs.size(), 1u);
  // Four unanswered tries, then the boot loader's two answers.
  EXPECT_EQ(bench.Device.Identifications, 6);
  // The port was opened again once: after it had come back (2.5 s after the restart) and been
  // seen there in three polls 250 ms apart.
  EXPECT_EQ(bench.W.Wire.Opens(), opens + 1);
  ASSERT_EQ(bench.Device.OpensUs.size(), 1u);
  const std::uint64_t backUs = bench.Device.RestartsUs.at(0) + 2500000;
  EXPECT_GE(bench.Device.OpensUs[0], backUs + 500000);
  EXPECT_LE(bench.Device.OpensUs[0], backUs + 750000);
  EXPECT_EQ(bench.W.Wire.HostLine(), (LineSetting{115200, 'N'}));
  EXPECT_FALSE(bench.W.Ctx.TimedOut);
  EXPECT_FALSE(bench.W.Ctx.PortMayVanish);
}

TEST(IdentifyPortCycle, DeviceThatNeverAnswersEndsTheEntryAfterTheThirdFailure) {
  struct Case {
    const char* What;
    bool RestartsOnClose;
  };
  for (const Case& c : {Case{"stays in its application", false}, Case{"its boot loader is silent too", true}}) {
    Bench bench;
    bench.Device.RestartsOnClose = c.RestartsOnClose;
    bench.Device.BootLoaderAnswers = false;
    bench.Enter();
    EXPECT_TRUE(bench.W.Ctx.TimedOut) << c.What;
    EXPECT_FALSE(bench.W.Ctx.StopRequested) << c.What;
    EXPECT_EQ(bench.Device.Identifications, 12) << c.What;  // three failures of four tries
    EXPECT_TRUE(bench.W.Board.Statuses.empty()) << c.What;
  }
}

}  // namespace
}  // namespace quillon
