#include "families/query_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/isp.h"
#include "protocol/isp_test_support.h"

namespace quillon {
namespace {

using isp_test::WireBench;

// A plain type: IspSend sends stuffed frames, SendFrame the bytes unchanged.
constexpr std::uint16_t kPlainType = 28;

TEST(QueryModule, CollectsUpToTheExpectedLength) {
  struct Case {
    std::vector<std::string> Answers;  // the answer to each request
    std::size_t Length;
    bool Repeat;
    std::string Reply;
  };
  const std::vector<Case> cases = {
      {{"V1.23"}, 5, false, "V1.23"},
      {{"V1.2345"}, 5, false, "V1.23"},
      {{"V1"}, 5, false, "V1"},
      {{""}, 5, false, ""},
      {{"V1", "", "V1.23"}, 5, true, "V1.23"},
      {{"V1.23"}, 5, true, "V1.23"},
  };
  for (const Case& c : cases) {
    WireBench bench(kPlainType, 115200);
    bench.Device.OnCommand = [&c](std::size_t n, const std::string&) { return c.Answers.at(n); };
    const std::uint32_t start = bench.NowMs();
    EXPECT_EQ(queryModule(bench.Ctx, "Y", true, c.Length, 500, c.Repeat), c.Reply);
    EXPECT_EQ(bench.Device.Commands, std::vector<std::string>(c.Answers.size(), "Y")) << c.Reply;
    // A reply that stays short is waited for the whole time.
    if (c.Reply.size() < c.Length) {
      EXPECT_GE(bench.NowMs() - start, 500u);
    }
    EXPECT_FALSE(bench.Ctx.TimedOut);
  }
}

TEST(QueryModule, SendFrameCarriesTheRequestAsItIs) {
  WireBench bench(kPlainType, 115200);
  bench.Wire.DeviceSend("ABCD", bench.Clock.NowUs() + 5000);
  EXPECT_EQ(queryModule(bench.Ctx, "I", false, 4, 6000, false), "ABCD");
  EXPECT_EQ(bench.Wire.HostSent(), "I");
}

TEST(QueryModule, TimedOutReturnsEmptyAtOnce) {
  WireBench bench(kPlainType, 115200);
  bench.Ctx.TimedOut = true;
  EXPECT_EQ(queryModule(bench.Ctx, "Y", false, 11, 500, true), "");
  EXPECT_EQ(bench.Wire.HostSent(), "");
}

// With repeat only Stop ends the requests to a silent module; what came is dropped.
TEST(QueryModule, StopEndsTheRepeatedRequests) {
  WireBench bench(kPlainType, 115200);
  bench.Device.OnCommand = [](std::size_t, const std::string&) { return std::string{"V1"}; };
  bench.Clock.After(1800, [&] { IspStop(bench.Ctx); });
  EXPECT_EQ(queryModule(bench.Ctx, "Y", true, 11, 500, true), "");
  EXPECT_GE(bench.Device.Commands.size(), 3u);
  EXPECT_LT(bench.NowMs(), 1800u + 100u);
}

// Where nobody can press Stop (FullAuto, or nobody at the window) the repeated requests to a
// module that never completes its answer end after the unattended limit with TimedOut; with
// an operator there they go on until Stop. A Stop well after the limit ends every case.
TEST(QueryModule, RepeatsBoundedWhereNobodyCanStopThem) {
  struct Case {
    bool FullAuto;
    bool OperatorAbsent;
    bool Bounded;
  };
  const Case cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
  constexpr std::uint32_t kStopMs = kUnattendedWaitLimitMs + 30000;
  for (const Case& c : cases) {
    WireBench bench(kPlainType, 115200);
    bench.Ctx.FullAuto = c.FullAuto;
    bench.Ctx.OperatorAbsent = c.OperatorAbsent;
    bench.Device.OnCommand = [](std::size_t, const std::string&) { return std::string{"V1"}; };
    bench.Clock.After(kStopMs, [&] { IspStop(bench.Ctx); });
    EXPECT_EQ(queryModule(bench.Ctx, "Y", true, 11, 500, true), "");
    EXPECT_TRUE(bench.Ctx.TimedOut);
    EXPECT_EQ(bench.Ctx.StopRequested, !c.Bounded);
    if (c.Bounded) {
      EXPECT_GE(bench.NowMs(), kUnattendedWaitLimitMs);
      EXPECT_LT(bench.NowMs(), kUnattendedWaitLimitMs + 1000);
    } else {
      EXPECT_GE(bench.NowMs(), kStopMs);
    }
  }
}

// The CRC-32 panels that echo 0xFF take requests with one 0xFF in front.
TEST(QueryModule, FfPrefixOfTheCrc32Panels) {
  struct Case {
    std::uint16_t Type;
    bool Echo;
    bool ViaIspSend;
    std::string Wire;
  };
  const Case cases[] = {
      {166, true, false, BuildFrameD("\xFFY")},
      {168, true, false, BuildFrameD("\xFFY")},
      {166, false, false, BuildFrameD("Y")},
      {167, true, true, BuildFrameD("\xFFY")},
      {kPlainType, true, false, "Y"},
  };
  for (const Case& c : cases) {
    WireBench bench(c.Type, 115200);
    bench.Ctx.ExpectFfEcho = c.Echo;
    EXPECT_EQ(queryModule(bench.Ctx, "Y", c.ViaIspSend, 9, 100, false), "");
    EXPECT_EQ(bench.Wire.HostSent(), c.Wire) << c.Type << " " << c.Echo << " " << c.ViaIspSend;
  }
}

}  // namespace
}  // namespace quillon
