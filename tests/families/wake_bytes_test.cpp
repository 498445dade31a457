#include "families/entry/wake_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/simulated_wire.h"
#include "protocol/isp_test_support.h"

namespace quillon {
namespace {

// Records when each byte arrives and answers the seventh at once.
class ArrivalRecorder final : public WirePeer {
 public:
  std::vector<std::uint64_t> ArrivalsUs;
  std::string Bytes;
  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override {
    ArrivalsUs.push_back(atUs);
    Bytes.push_back(static_cast<char>(b));
    if (Bytes.size() == 7) line.DeviceSend("late answer", atUs + 1000);
  }
};

TEST(SendWakeBytes, SevenBytesThenTwoHundredMillisecondsOfClearingThenTheEighth) {
  isp_test::WireBench bench(28, 115200);
  ArrivalRecorder device;
  bench.Wire.Attach(&device);
  sendWakeBytes(bench.Ctx);
  bench.Clock.Advance(20);
  EXPECT_EQ(device.Bytes, std::string(8, '\xFF'));
  ASSERT_EQ(device.ArrivalsUs.size(), 8u);
  // The eighth byte is written 200 ms after the first seven (which leave back to back).
  const std::uint64_t byteUs = ByteTimeUs({115200, 'N'});
  EXPECT_EQ(device.ArrivalsUs[6] - device.ArrivalsUs[0], 6 * byteUs);
  EXPECT_GE(device.ArrivalsUs[7] - device.ArrivalsUs[0], 200000u);
  EXPECT_LE(device.ArrivalsUs[7] - device.ArrivalsUs[0], 201000u + 2 * byteUs);
  // What the device sent meanwhile was read and dropped.
  std::uint8_t b = 0;
  EXPECT_FALSE(bench.Wire.RSread(b));
}

}  // namespace
}  // namespace quillon
