// The GSM modules' default-settings restore over their "$" text protocol.
#include <gtest/gtest.h>

#include "families/default_settings.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "protocol/isp.h"
#include "protocol/isp_test_support.h"
#include "support/test_support.h"

namespace quillon {
namespace {

// A module's application answering its text commands at one rate.
class GsmModule final : public WirePeer {
 public:
  std::int32_t ListensAt = 9600;
  std::string ContactAnswer = "$8295\r\n";
  std::string RestoreAnswer = "$8F00\r\n";
  std::vector<std::int32_t> ContactRates;  // rate of the line at each contact command heard
  int Restores = 0;

  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override {
    text_.push_back(static_cast<char>(b));
    const auto ends = [this](std::string_view s) {
      return text_.size() >= s.size() && text_.compare(text_.size() - s.size(), s.size(), s) == 0;
    };
    if (ends("$798A\r\n")) {
      ContactRates.push_back(line.DeviceLine().Bps);
      line.DeviceSend("noise" + ContactAnswer, atUs + 3000);
      text_.clear();
    } else if (ends("$5BEJ573N\r\n")) {
      ++Restores;
      line.DeviceSend(RestoreAnswer, atUs + 500000);
      text_.clear();
    }
  }

 private:
  std::string text_;
};

struct RestoreBench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  GsmModule Module;
  isp_test::RecordingBoard Board;
  test::Harness H;
  RestoreBench() {
    Wire.Attach(&Module);
    Wire.SetDeviceLine({Module.ListensAt, 'N'});
    H.Ctx.Serial = &Wire;
    H.Ctx.Pump = &Clock;
    H.Ctx.Board = &Board;
    H.Ctx.SelectedPort = "COM1";
    H.Ctx.FirmwareImage.DeviceType = 29;
    H.Ctx.LastTick = Clock.TickCount();
  }
};

TEST(DefaultSettings, FoundAtTheSecondRateAndRestoredThere) {
  RestoreBench bench;
  EXPECT_TRUE(restoreDefaultSettings(bench.H.Ctx));
  EXPECT_EQ(bench.Module.Restores, 1);
  // The first contact went out at 19200 bit/s and arrived as garbage; the second was heard.
  EXPECT_EQ(bench.Module.ContactRates.size(), 1u);
  EXPECT_EQ(bench.Wire.OpenBaud(), 0);  // the port is closed afterwards
}

TEST(DefaultSettings, UnansweredOrIncompleteAnswersFail) {
  struct Case {
    std::string Contact;
    std::string Restore;
    int Restores;
  };
  for (const Case& c : {Case{"$8296\r\n", "$8F00\r\n", 0}, Case{"$8295\r\n", "$8F00", 3}, Case{"$8295\r\n", "$8E00\r\n", 3}}) {
    SCOPED_TRACE(c.Contact + c.Restore);
    RestoreBench bench;
    bench.Module.ContactAnswer = c.Contact;
    bench.Module.RestoreAnswer = c.Restore;
    EXPECT_FALSE(restoreDefaultSettings(bench.H.Ctx));
    EXPECT_EQ(bench.Module.Restores, c.Restores);
    EXPECT_EQ(bench.Wire.OpenBaud(), 0);
  }
}

TEST(DefaultSettings, StopEndsItAtOnce) {
  RestoreBench bench;
  bench.Module.ContactAnswer = "";
  bench.Clock.After(5000, [&] { IspStop(bench.H.Ctx); });
  EXPECT_FALSE(restoreDefaultSettings(bench.H.Ctx));
  EXPECT_LT(bench.Clock.TickCount(), 6000u);
}

}  // namespace
}  // namespace quillon
