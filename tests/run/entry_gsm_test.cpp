// The GSM modules' entry: the rate cycle, the count mode that answers at 19200 bit/s, and
// whole updates of modules that listen at one rate only.
#include "entry_table_bench.h"

#include "devices/shared_device_data.h"

namespace quillon {
namespace {

using entry_test::EntryBench;
using entry_test::InApplication;

TEST(GsmModuleEntry, WholeUpdateOfModulesListeningAtOneRate) {
  struct Case {
    std::uint16_t Type;
    std::int32_t ListenBps;
  };
  // The count-mode modules (29, 30, 37, 42) come back from their restart in their boot loader:
  // the repeat pass waits for its "?" at 19200 bit/s and confirms the update without an entry.
  const Case cases[] = {{12, 19200}, {25, 9600}, {61, 4800}, {29, 9600}, {30, 4800}, {37, 19200}, {42, 9600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type);
    EntryBench e(c.Type);
    sim::DeviceSetup device = InApplication(c.Type);
    device.ListenBps = c.ListenBps;
    e.ExpectWholeUpdate(device);
    const bool countMode = c.Type == 29 || c.Type == 30 || c.Type == 37 || c.Type == 42;
    EXPECT_EQ(e.Bench.Board.Text().find("Waiting for end of programming | ok") != std::string::npos, countMode)
        << e.Bench.Board.Text();
  }
}

TEST(GsmModuleEntry, CountModeModuleThatDoesNotComeBackEndsTheRunAfterFortyFiveSeconds) {
  // The module's boot loader hands over to the application 100 ms after its restart, before
  // the repeat pass listens: no "?" comes, and the update is not reported as a success.
  EntryBench e(29);
  sim::DeviceSetup device = InApplication(29);
  device.ListenBps = 9600;
  device.IspVersion = "1.06";
  device.BootWindowMs = 100;
  e.Bench.Connect(device);
  e.Bench.Click();
  EXPECT_EQ(e.Ctx.ExitCode, 4u) << e.Bench.Board.Text();
  EXPECT_TRUE(e.Bench.Board.Has("Waiting for end of programming | ?")) << e.Bench.Board.Text();
  // The wait listened at 19200 bit/s for its 45 s and no entry followed it.
  const auto& w = e.Link.Writes;
  ASSERT_FALSE(w.empty());
  EXPECT_GE(e.Bench.NowMs() - w.back().AtMs, 45000u);
  EXPECT_LT(e.Bench.NowMs() - w.back().AtMs, 50000u);
  ASSERT_FALSE(e.Link.Lines.empty());
  EXPECT_EQ(e.Link.Lines.back(), (LineSetting{19200, 'N'}));
}

TEST(GsmModuleEntry, NoAnswerCyclesSixRatesAndReturnsWithoutTimingOut) {
  // A module listening at a rate the procedure never uses.
  EntryBench e(12);
  sim::DeviceSetup device = InApplication(12);
  device.ListenBps = 38400;
  e.Bench.Connect(device);
  e.Enter();
  EXPECT_EQ(e.Rates(), (std::vector<std::int32_t>{19200, 9600, 4800, 19200, 9600, 4800}));
  EXPECT_FALSE(e.Ctx.TimedOut);
  // Each attempt: the wake-up bytes, then the string and the word of its rate, low byte first.
  const std::string entry{device_data::GsmEntryString(12)};
  std::vector<std::string> entries;
  for (const auto& w : e.Link.Writes)
    if (w.Bytes.find_first_not_of('\xFF') != std::string::npos) entries.push_back(w.Bytes);
  const std::string word19200 = entry + "\x32\x98";
  const std::string word9600 = entry + "\x66\x30";
  EXPECT_EQ(entries, (std::vector<std::string>{word19200, word9600, word19200, word19200, word9600, word19200}));
  EXPECT_EQ(e.Bench.Wire.HostSent().find(std::string(8, '\xFF') + word19200), 0u);

  // The whole run then finds no boot loader.
  EntryBench run(12);
  run.Bench.Connect(device);
  run.Bench.Click();
  EXPECT_EQ(run.Ctx.ExitCode, 3u) << run.Bench.Board.Text();
}

TEST(GsmModuleEntry, CountModeAtTheFifthAttemptSendsTwelveAt9600AndListensAt19200) {
  // Type 29 listening at 9600 bit/s and taking no count below 12: the second attempt (count
  // 3) is refused, the fifth (count 12) answered at 19200 bit/s after 1.2 s.
  EntryBench e(29);
  sim::DeviceSetup device = InApplication(29);
  device.ListenBps = 9600;
  device.MinCount = 12;
  e.Bench.Connect(device);
  e.Enter();
  EXPECT_FALSE(e.Ctx.TimedOut);
  // The fourth attempt's 19200 is the rate the port is already at.
  EXPECT_EQ(e.Rates(), (std::vector<std::int32_t>{19200, 9600, 19200, 4800, 19200, 9600, 19200}));
  EXPECT_EQ(e.Bench.Device->Stats().Anomalies.at("entry_refused"), 1);
  // The fifth attempt: the string at 9600, the count byte 12 240 ms later, alone.
  const std::string entry{device_data::GsmEntryString(29)};
  const auto& w = e.Link.Writes;
  ASSERT_GE(w.size(), 3u);
  const auto& text = w[w.size() - 2];
  const auto& count = w[w.size() - 1];
  EXPECT_EQ(text.Bytes, entry);
  EXPECT_EQ(text.Line.Bps, 9600);
  EXPECT_EQ(count.Bytes, "\x0C");
  EXPECT_EQ(count.AtMs - text.AtMs, 240u);
  EXPECT_EQ(e.Ctx.RunState.EntryWord, 0x3066);
  // The answer was heard at 19200 bit/s.
  EXPECT_EQ(e.Link.OpenBaud(), 19200);
  EXPECT_EQ(e.Bench.Wire.DeviceSent().back(), '?');
}

TEST(GsmModuleEntry, CountModeListensTwentyTwoHundredMillisecondsAfterTheCountTwelve) {
  // Without an answer the fifth attempt's window is 12 × 150 + 500 ms, of which the listening
  // leaves the last 100 ms unused.
  EntryBench e(29);
  sim::DeviceSetup device = InApplication(29);
  device.ListenBps = 38400;
  e.Bench.Connect(device);
  e.Enter();
  // The count bytes of the six attempts, and what follows the fifth: 60 ms clear, 2200 ms
  // listening, 60 ms clear at the new rate, then the sixth attempt's wake-up bytes.
  const auto& w = e.Link.Writes;
  std::vector<std::size_t> counts;
  for (std::size_t i = 0; i < w.size(); ++i)
    if (w[i].Bytes.size() == 1 && w[i].Bytes != "\xFF") counts.push_back(i);
  ASSERT_EQ(counts.size(), 4u);  // 3, 3, 12, 12: the counts 0 go out with their string
  const std::size_t fifth = counts[2];
  ASSERT_LT(fifth + 1, w.size());
  EXPECT_EQ(w[fifth].Bytes, "\x0C");
  EXPECT_NEAR(static_cast<double>(w[fifth + 1].AtMs - w[fifth].AtMs), 60 + 2200 + 60, 2);
  EXPECT_FALSE(e.Ctx.TimedOut);
}

}  // namespace
}  // namespace quillon
