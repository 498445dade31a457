// The virtual clock and the simulated serial line the transaction and run tests stand on.
#include <gtest/gtest.h>

#include <cerrno>

#include "link/simulated_wire.h"
#include "link/virtual_clock.h"

namespace quillon {
namespace {

// Echoes every byte it hears, and records when it heard it.
class EchoDevice final : public WirePeer {
 public:
  std::vector<std::uint64_t> HeardAt;
  std::string Heard;
  bool Echo = true;
  std::vector<std::pair<bool, bool>> Lines;
  void OnByte(DeviceEnd& wire, std::uint8_t b, std::uint64_t atUs) override {
    HeardAt.push_back(atUs);
    Heard.push_back(static_cast<char>(b));
    if (Echo) wire.DeviceSend(std::string(1, static_cast<char>(b)), atUs);
  }
  void OnModemLines(DeviceEnd&, bool dtr, bool rts, std::uint64_t) override { Lines.emplace_back(dtr, rts); }
  // "open" and "close" as the program opens and closes the port.
  std::vector<std::string> PortEvents;
  void OnHostPort(DeviceEnd&, bool open, std::uint64_t) override { PortEvents.push_back(open ? "open" : "close"); }
};

struct Line {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  EchoDevice Device;
  explicit Line(std::int32_t bps, char parity = 'N') {
    Wire.Attach(&Device);
    Wire.SetDeviceLine({bps, parity});
    EXPECT_TRUE(Wire.RSinitbps("COM3", bps, parity));
  }
  std::string ReadAll() {
    std::string got;
    std::uint8_t b = 0;
    while (Wire.RSread(b)) got.push_back(static_cast<char>(b));
    return got;
  }
};

TEST(SimulatedWire, BytesTakeTheirTimeOnTheLine) {
  struct Case {
    std::int32_t Bps;
    char Parity;
    std::uint64_t ByteUs;
  };
  for (const Case c : {Case{4800, 'N', 2084}, Case{115200, 'N', 87}, Case{19200, 'E', 573}, Case{6400, 'N', 1563}}) {
    Line line(c.Bps, c.Parity);
    EXPECT_EQ(ByteTimeUs({c.Bps, c.Parity}), c.ByteUs);
    line.Wire.RSwrite("abc");
    line.Clock.Advance(100);
    ASSERT_EQ(line.Device.HeardAt.size(), 3u);
    EXPECT_EQ(line.Device.HeardAt[0], c.ByteUs);
    EXPECT_EQ(line.Device.HeardAt[2], 3 * c.ByteUs);
    EXPECT_EQ(line.ReadAll(), "abc");
  }
}

TEST(SimulatedWire, WaitInputEndsWhenTheFirstByteArrives) {
  Line line(4800);
  line.Wire.RSwrite("x");  // echoed: out and back, one byte time each way
  line.Wire.WaitInput(1000);
  EXPECT_EQ(line.Clock.NowUs(), 2 * ByteTimeUs({4800, 'N'}));
  EXPECT_EQ(line.ReadAll(), "x");
  line.Wire.WaitInput(1000);  // nothing more comes
  EXPECT_EQ(line.Clock.NowUs(), 2 * ByteTimeUs({4800, 'N'}) + 1000000);
}

TEST(SimulatedWire, AMismatchedRateOrParityArrivesAsGarbage) {
  for (const LineSetting device : {LineSetting{115200, 'N'}, LineSetting{4800, 'E'}}) {
    Line line(4800);
    line.Wire.SetDeviceLine(device);
    line.Wire.RSwrite("Y");
    line.Clock.Advance(50);
    ASSERT_EQ(line.Device.Heard.size(), 1u);
    EXPECT_NE(line.Device.Heard, "Y");
  }
}

TEST(SimulatedWire, SameSettingsKeepThePortOpenNewOnesReopenIt) {
  Line line(4800);
  line.Device.Echo = false;
  line.Wire.DeviceSend("pending", line.Clock.NowUs());
  line.Clock.Advance(50);
  EXPECT_TRUE(line.Wire.RSinitbps("COM3", 4800, 'N'));
  EXPECT_EQ(line.Wire.LastStatus(), 1);
  EXPECT_EQ(line.Wire.Opens(), 1);
  EXPECT_EQ(line.ReadAll(), "");  // pending input discarded
  EXPECT_TRUE(line.Wire.RSinitbps("COM3", 115200, 'N'));
  EXPECT_EQ(line.Wire.LastStatus(), 0);
  EXPECT_EQ(line.Wire.Opens(), 2);
  EXPECT_EQ(line.Device.Lines.back(), std::make_pair(true, true));
  EXPECT_FALSE(line.Wire.RSinitbps("", 115200, 'N'));
}

TEST(SimulatedWire, ADisconnectedPortLosesEverythingAndCannotBeOpened) {
  Line line(4800);
  line.Wire.RSwrite("abc");
  line.Wire.Disconnect();
  line.Clock.Advance(100);
  EXPECT_TRUE(line.Device.Heard.empty());
  std::uint8_t b = 0;
  EXPECT_FALSE(line.Wire.RSread(b));
  EXPECT_NE(line.Wire.LastStatus(), 0);
  EXPECT_FALSE(line.Wire.RSopen("COM3", 4800, 'N'));
}

// A port that comes back is a new device: the program's open port stays hung up and is
// closed without the device hearing of it; only a fresh open under the name the port came
// back as reaches the device.
TEST(SimulatedWire, APortThatComesBackUnderAnotherNameIsANewDevice) {
  Line line(115200);
  line.Wire.Disconnect();
  EXPECT_FALSE(line.Wire.PortPresent("COM3"));
  EXPECT_TRUE(line.Wire.ReconnectAs("COM4"));
  EXPECT_TRUE(line.Wire.Connected());
  EXPECT_FALSE(line.Wire.PortPresent("COM3"));
  EXPECT_TRUE(line.Wire.PortPresent("COM4"));

  EXPECT_TRUE(line.Wire.PortLost());
  line.Wire.RSwrite("lost");
  line.Clock.Advance(10);
  EXPECT_TRUE(line.Device.Heard.empty());
  std::uint8_t b = 0;
  EXPECT_FALSE(line.Wire.RSread(b));
  EXPECT_EQ(line.Wire.LastStatus(), EIO);
  line.Wire.RSdone();
  EXPECT_EQ(line.Device.PortEvents, (std::vector<std::string>{"open"}));

  EXPECT_FALSE(line.Wire.RSinitbps("COM3", 115200, 'N'));
  ASSERT_TRUE(line.Wire.RSinitbps("COM4", 115200, 'N'));
  EXPECT_FALSE(line.Wire.PortLost());
  line.Wire.RSwrite("new");
  line.Clock.Advance(10);
  EXPECT_EQ(line.ReadAll(), "new");
  line.Wire.RSdone();
  EXPECT_EQ(line.Device.PortEvents, (std::vector<std::string>{"open", "open", "close"}));
}

TEST(VirtualClock, TimersRunAtMessagePassesAndWakeWaits) {
  VirtualClock clock;
  std::vector<std::uint32_t> fired;
  clock.After(250, [&] { fired.push_back(clock.TickCount()); }, 100);
  clock.WaitReadable(-1, 1000);  // woken by the timer
  EXPECT_EQ(clock.TickCount(), 250u);
  EXPECT_TRUE(fired.empty());
  clock.ProcessMessages();
  clock.Sleep(220);  // timers wait for the next pass
  clock.ProcessMessages();
  EXPECT_EQ(fired, (std::vector<std::uint32_t>{250, 470}));
}

}  // namespace
}  // namespace quillon
