// The faults the simulated device shows, each from the fault plan, and their repeatability.
#include <gtest/gtest.h>

#include "sim_test_support.h"

namespace quillon {
namespace {

using sim::DeviceSetup;
using sim_test::SimBench;
using sim_test::Str;

// Three bytes, most significant first: 128 becomes 00 00 80.
std::string Be3(std::uint32_t v) {
  return {static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// One write block of 128 bytes, all filled with the same character.
std::string Block(char fill) { return std::string(128, fill); }

// Copies a stretch of device memory as a string; n defaults to one block.
std::string MemoryAt(const sim::SimDevice& d, std::size_t offset, std::size_t n = 128) {
  return Str(std::span<const std::uint8_t>(d.Memory()).subspan(offset, n));
}

// Forty identifications in FF frames; everything the updater received, in order.
std::string PollTranscript(SimBench& bench) {
  std::string all;
  for (int i = 0; i < 40; ++i) {
    SendFrame(bench.Ctx, bench.Wire, "Y", 0);
    // The "|" after each reply keeps reply boundaries in the transcript, so a dropped byte moving
    // from one reply to the next still changes it.
    all += bench.Read(11, 400) + "|";
  }
  return all;
}

// A drop rate of 1%, a corrupt rate of 1% and a noise rate of 10%, all drawn from the given seed.
DeviceSetup Noisy(std::uint64_t seed) {
  DeviceSetup s;
  s.DeviceType = 210;
  s.Faults.DropRate = 0.01;
  s.Faults.CorruptRate = 0.01;
  s.Faults.NoiseRate = 0.1;
  s.Faults.Seed = seed;
  return s;
}

TEST(Faults, OneSeedRepeatsARunExactly) {
  SimBench a(Noisy(7));
  SimBench b(Noisy(7));
  // Seed 8 is used to show that another seed gives a different run.
  SimBench c(Noisy(8));
  const std::string transcript = PollTranscript(a);
  EXPECT_EQ(PollTranscript(b), transcript);
  EXPECT_NE(PollTranscript(c), transcript);
  // Beyond the bytes on the wire, the summary and the text of every log entry must also match
  // between the two runs with seed 7.
  EXPECT_EQ(a.Device->SummaryJson(), b.Device->SummaryJson());
  ASSERT_EQ(a.Device->Log().size(), b.Device->Log().size());
  for (std::size_t i = 0; i < a.Device->Log().size(); ++i) EXPECT_EQ(a.Device->Log()[i].Text, b.Device->Log()[i].Text);
  // The faults did happen, and garbled frames were noticed as such.
  const sim::DeviceStats& stats = a.Device->Stats();
  EXPECT_GT(stats.Dropped + stats.Corrupted, 0);
  EXPECT_GT(stats.NoiseBursts, 0);
  const auto count = [&stats](const char* kind) {
    const auto it = stats.Anomalies.find(kind);
    return it == stats.Anomalies.end() ? 0 : it->second;
  };
  // The check or framing errors counted under these anomaly names show that corrupted frames were
  // detected, not just delivered wrong.
  EXPECT_GT(count("bad_check") + count("broken_frame"), 0) << a.Device->SummaryJson();
}

TEST(Faults, NoiseComesInFrontOfTheReply) {
  for (const double rate : {0.0, 1.0}) {
    DeviceSetup setup;
    setup.DeviceType = 28;
    setup.StartInApplication = true;
    setup.SerialNumber = 77;
    // Rate 0 never adds noise and rate 1 always adds it, so the two runs differ only in the bytes
    // in front.
    setup.Faults.NoiseRate = rate;
    SimBench bench(setup);
    SendFrame(bench.Ctx, bench.Wire, "\xFF#?\r", 0);
    const std::string got = bench.ReadUntil("\r", 1000);
    ASSERT_GE(got.size(), 23u) << rate;
    // The reply is the last 23 bytes, up to the carriage return. Serial 77 is 0x4D, which the
    // expected text ends with.
    EXPECT_EQ(got.substr(got.size() - 23, 8), "#+00004D") << rate;
    // Noise only adds bytes in front, so the reply is longer than 23 bytes exactly when noise is
    // on.
    EXPECT_EQ(got.size() > 23, rate > 0) << rate;
  }
}

// Silent from 100 ms for 1000 ms: at 200 ms (AdvanceTo 200000) no reply comes, and at 1200 ms,
// past 1100, replies come again.
TEST(Faults, ASilentPeriodSwallowsTheReplies) {
  DeviceSetup setup;
  setup.DeviceType = 210;
  setup.Faults.SilentFromMs = 100;
  setup.Faults.SilentForMs = 1000;
  SimBench bench(setup);
  const auto answered = [&bench]() {
    SendFrame(bench.Ctx, bench.Wire, "Y", 0);
    return bench.Read(11, 400).size() == 11;
  };
  EXPECT_TRUE(answered());
  bench.Clock.AdvanceTo(200000);
  EXPECT_FALSE(answered());
  bench.Clock.AdvanceTo(1200000);
  EXPECT_TRUE(answered());
  EXPECT_GT(bench.Device->Stats().Silenced, 0);
}

TEST(Faults, AResetInTheMiddleOfAWriteLeavesTheBlockHalfWritten) {
  DeviceSetup setup;
  setup.DeviceType = 81;
  setup.ContainerLength = 0x1E004;  // 3-byte addresses, least significant first
  // The write index counts from zero, so the device resets during the third write, the block of
  // 'c' at offset 256.
  setup.Faults.ResetAtWrite = 2;
  SimBench bench(setup);
  ASSERT_FALSE(bench.EnterStuffedBootLoader().empty());
  IspResync(bench.Ctx);
  for (std::uint32_t b = 0; b < 4 && !bench.Ctx.TimedOut; ++b) {
    // Addresses are sent least significant byte first: block 2 is at 256, sent as 00 01 00.
    const std::string le3{static_cast<char>((b * 128) & 0xFF), static_cast<char>((b * 128) >> 8), '\0'};
    IspCommand(bench.Ctx, "#" + le3 + Block(static_cast<char>('a' + b)), false, 0);
  }
  // The loop stops at the first timeout, so the fourth block is never sent.
  EXPECT_TRUE(bench.Ctx.TimedOut) << "the third write is never acknowledged";
  const sim::SimDevice& d = *bench.Device;
  EXPECT_EQ(MemoryAt(d, 0), Block('a'));
  EXPECT_EQ(MemoryAt(d, 128), Block('b'));
  // Only the first half of the block of 'c' reached memory, and the rest is still blank.
  EXPECT_EQ(MemoryAt(d, 256, 64), std::string(64, 'c'));
  EXPECT_EQ(MemoryAt(d, 320, 64), std::string(64, '\xFF'));
  EXPECT_EQ(MemoryAt(d, 384), Block('\xFF'));
  // The block cut short by the reset is not counted as written.
  EXPECT_EQ(d.Stats().BlocksWritten, 2);
  EXPECT_EQ(d.Stats().Restarts, 1);
  // Back in its boot loader, it wants the entry again.
  EXPECT_GT(d.Stats().Anomalies.at("unexpected_command"), 0);
}

TEST(Faults, TheBlockWriteHookIsToldEachWriteAsItBegins) {
  DeviceSetup setup;
  setup.DeviceType = 81;
  setup.ContainerLength = 0x1E004;
  setup.Faults.ResetAtWrite = 2;
  std::vector<int> told;
  std::vector<int> writtenWhenTold;
  std::vector<std::string> memoryWhenTold;
  const sim::SimDevice* device = nullptr;
  // The hook reads the device through a pointer that is set only after the bench is built, so the
  // hook must not be called during construction.
  setup.OnBlockWrite = [&](int index) {
    told.push_back(index);
    writtenWhenTold.push_back(device->Stats().BlocksWritten);
    memoryWhenTold.push_back(MemoryAt(*device, static_cast<std::size_t>(index) * 128));
  };
  SimBench bench(setup);
  device = bench.Device.get();
  ASSERT_FALSE(bench.EnterStuffedBootLoader().empty());
  IspResync(bench.Ctx);
  for (std::uint32_t b = 0; b < 4 && !bench.Ctx.TimedOut; ++b) {
    const std::string le3{static_cast<char>((b * 128) & 0xFF), static_cast<char>((b * 128) >> 8), '\0'};
    IspCommand(bench.Ctx, "#" + le3 + Block(static_cast<char>('a' + b)), false, 0);
  }
  // Writes 0 and 1, and write 2 that the reset cuts short; nothing after the reset.
  EXPECT_EQ(told, (std::vector<int>{0, 1, 2}));
  // Each time before the block is in memory.
  EXPECT_EQ(writtenWhenTold, (std::vector<int>{0, 1, 2}));
  // Every block was still blank at the moment the hook was called.
  for (const std::string& before : memoryWhenTold) EXPECT_EQ(before, Block('\xFF'));
  // Block 1 is in memory afterwards, so the blank read in the hook was taken before the write and
  // not in place of it.
  EXPECT_EQ(MemoryAt(*device, 128), Block('b'));
}

TEST(Faults, ADisconnectInTheMiddleOfAWriteTakesThePortAway) {
  DeviceSetup setup;
  setup.DeviceType = 210;
  // The second write, at address 128, is cut off halfway, and the port disappears.
  setup.Faults.DisconnectAtWrite = 1;
  SimBench bench(setup);
  IspCommand(bench.Ctx, "#" + Be3(0) + Block('x'), false, 0);
  ASSERT_FALSE(bench.Ctx.TimedOut);
  // The updater's own waits are not used from here on: on the virtual clock a wire without
  // its port has no input to wait for.
  IspSend(bench.Ctx, "#" + Be3(128) + Block('y'), 0);
  EXPECT_EQ(bench.Read(1, 500), "");
  EXPECT_FALSE(bench.Wire.Connected());
  std::uint8_t b = 0;
  EXPECT_FALSE(bench.Wire.RSread(b));
  // With the port gone, the link speed cannot be changed either.
  EXPECT_FALSE(SetLinkSpeed(bench.Ctx, bench.Wire, 115200, 'N'));
  EXPECT_EQ(MemoryAt(*bench.Device, 128, 64), std::string(64, 'y'));
  // Bytes 128 to 191 were written and 192 to 255 are still blank, so the disconnect came halfway
  // through the block.
  EXPECT_EQ(MemoryAt(*bench.Device, 192, 64), std::string(64, '\xFF'));
  EXPECT_TRUE(bench.Device->Stats().Disconnected);
  EXPECT_NE(bench.Device->SummaryJson().find("\"disconnected\": true"), std::string::npos);
}

TEST(Faults, SlowAcknowledgementsComeLate) {
  // Zero and 300 ms of delay; each command must finish no sooner than the delay and less than 60
  // ms after it.
  for (const std::uint32_t slow : {0u, 300u}) {
    DeviceSetup setup;
    setup.DeviceType = 210;
    setup.Faults.SlowAckMs = slow;
    SimBench bench(setup);
    const std::uint64_t start = bench.NowMs();
    IspCommand(bench.Ctx, "2", false, 0);
    EXPECT_FALSE(bench.Ctx.TimedOut);
    const std::uint64_t took = bench.NowMs() - start;
    EXPECT_GE(took, slow) << slow;
    EXPECT_LT(took, slow + 60) << slow;
  }
}

}  // namespace
}  // namespace quillon
