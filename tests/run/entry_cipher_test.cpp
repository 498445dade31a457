// The enciphered handshake: its frames on the wire, the receiver's choice among good and bad
// frames, and whole updates of the family against the simulated application and boot loader.
#include "run_test_support.h"

#include "core/checks.h"
#include "core/settings.h"
#include "protocol/block_cipher.h"
#include "protocol/cipher_frames.h"
#include "protocol/memory_link.h"
#include "sim/device_memory.h"

namespace quillon {
namespace {

using run_test::RunBench;

// The program side of a frame exchange: a memory link on the virtual clock.
struct FrameBench {
  VirtualClock Clock;
  MemoryLink Link{&Clock};
  test::Harness H;
  Context& Ctx = H.Ctx;
  FrameBench() {
    Ctx.Serial = &Link;
    Ctx.Pump = &Clock;
    Ctx.LastTick = Clock.TickCount();
    Ctx.FirmwareImage.DeviceType = 146;
    Ctx.LinkChoice = 1;
  }
};

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The CRC of a frame as the device checks it: over the two length bytes and the plain body
// before its last four bytes.
std::uint32_t FrameCrc(const std::string& frame, const std::string& plain) {
  std::uint32_t crc = kCrc32Start;
  Crc32Step(crc, At(frame, 4));
  Crc32Step(crc, At(frame, 5));
  for (std::size_t i = 0; i + 4 < plain.size(); ++i) Crc32Step(crc, At(plain, i));
  return crc;
}

TEST(CipherFrames, SentFrameCarriesFlaggedLengthEncipheredBodyAndCrc) {
  struct Case {
    std::size_t Data;
    std::size_t Frame;
  };
  // Bodies are the data plus 8 bytes, and at least 16.
  const Case cases[] = {{5, 22}, {0, 22}, {8, 22}, {9, 23}, {241, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Data);
    FrameBench bench;
    std::string data;
    for (std::size_t i = 0; i < c.Data; ++i) data.push_back(static_cast<char>(0xA0 + i));
    sendCipherFrame(bench.Ctx, data);
    const std::string frame = bench.Link.Written();
    ASSERT_EQ(frame.size(), c.Frame);
    EXPECT_EQ(frame.substr(0, 4), std::string(4, '\xFF'));
    EXPECT_EQ(At(frame, 4), 0x80);
    EXPECT_EQ(At(frame, 5), c.Data);
    // The device deciphers the body with its receive key, the updater's send key.
    std::string plain = frame.substr(6);
    BlockCipher cipher;
    cipher.AesDecipher(plain, settings::kCipherSendKey);
    EXPECT_EQ(plain.substr(4, c.Data), data);
    const std::uint32_t crc = FrameCrc(frame, plain);
    const std::size_t end = plain.size();
    EXPECT_EQ(At(plain, end - 4), crc >> 24);
    EXPECT_EQ(At(plain, end - 3), (crc >> 16) & 0xFF);
    EXPECT_EQ(At(plain, end - 2), (crc >> 8) & 0xFF);
    EXPECT_EQ(At(plain, end - 1), crc & 0xFF);
  }
}

// A device frame as the device's boot loader seals it.
std::string DeviceFrame(std::string_view data) {
  std::uint8_t next = 7;
  return SealCipherFrame(data, CipherSide::Device, settings::kCipherReceiveKey,
                         [&next] { return next = static_cast<std::uint8_t>(next * 5 + 1); });
}

TEST(CipherFrames, ReceiverSkipsOversizedAndBadCrcFramesAndTakesTheValidOne) {
  const std::string valid = DeviceFrame("\xFF\x01\x02\x03\x04");
  std::string badCrc = DeviceFrame("\xFF\xEE\xEE\xEE\xEE");
  badCrc.back() = static_cast<char>(badCrc.back() ^ 0x01);
  // Only a header announcing 248 bytes: a receiver that took it would swallow what follows.
  const std::string oversized{"\xFF\xFF\xFF\xFF\x00\xF8", 6};
  // A frame of the updater's own (flagged) is not a device frame either.
  const std::string flagged = SealCipherFrame("\xFF\xDD\xDD\xDD\xDD", CipherSide::Updater,
                                              settings::kCipherReceiveKey, [] { return std::uint8_t{1}; });
  const std::string orders[] = {oversized + badCrc + valid, badCrc + oversized + valid, "\x00\xFF\x12" + flagged + valid};
  for (const std::string& input : orders) {
    FrameBench bench;
    bench.Link.QueueInput(input);
    EXPECT_EQ(receiveCipherFrame(bench.Ctx), std::string("\xFF\x01\x02\x03\x04", 5));
    EXPECT_FALSE(bench.Ctx.TimedOut);
  }
}

TEST(CipherFrames, ReceiverReturnsEmptyAfterItsWindowOnSilenceAndOnBadFramesOnly) {
  std::string badCrc = DeviceFrame("\xFF\x01\x02\x03\x04");
  badCrc[10] = static_cast<char>(badCrc[10] ^ 0x40);
  for (const std::string& input : {std::string(), badCrc, std::string(300, '\xFF')}) {
    FrameBench bench;
    bench.Link.QueueInput(input);
    const std::uint64_t start = bench.Clock.NowUs();
    EXPECT_EQ(receiveCipherFrame(bench.Ctx), "");
    const std::uint64_t ms = (bench.Clock.NowUs() - start) / 1000;
    // The countdown starts at 1400 and the wait ends when it falls below 200.
    EXPECT_GE(ms, 1200u);
    EXPECT_LE(ms, 1300u);
    EXPECT_FALSE(bench.Ctx.TimedOut);
  }
}

TEST(CipherFrames, StopEndsTheReceiverAtOnce) {
  FrameBench bench;
  bench.Clock.After(100, [&bench] {
    bench.Ctx.StopRequested = true;
    bench.Ctx.TimedOut = true;
  });
  EXPECT_EQ(receiveCipherFrame(bench.Ctx), "");
  EXPECT_LT(bench.Clock.NowUs() / 1000, 400u);
}

// A described, sealed payload of the device type.
std::vector<std::uint8_t> Sealed(std::uint16_t type, const std::string& version, std::size_t length = 0x8000) {
  std::vector<std::uint8_t> payload = test::DescribedPayload(0, type, version, length);
  std::string error;
  EXPECT_TRUE(sim::SealImage(payload, 0, error)) << error;
  return payload;
}

int Notes(const sim::SimDevice& device, std::string_view text) {
  int count = 0;
  for (const sim::LogEntry& entry : device.Log()) count += entry.Text == text ? 1 : 0;
  return count;
}

int Refusals(const sim::SimDevice& device) {
  const auto& anomalies = device.Stats().Anomalies;
  const auto it = anomalies.find("entry_refused");
  return it == anomalies.end() ? 0 : it->second;
}

struct UpdateCase {
  std::uint16_t Type;
  std::string Lead;  // bad frames the application sends before its answer
};

TEST(RunUpdate, CipherHandshakeFamilyIsEnteredFromItsApplicationAndUpdated) {
  const UpdateCase cases[] = {{146, ""}, {169, "lc"}, {242, "cl"}, {263, ""}, {264, "l"}};
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " lead " << c.Lead);
    const std::vector<std::uint8_t> file = Sealed(c.Type, "2.07");
    RunBench bench({{0, file}}, {"1", "AUTO"});
    bench.Unattended(false);
    sim::DeviceSetup device;
    device.DeviceType = c.Type;
    device.IspVersion = "1.06";  // reports the firmware's description, so the second pass finds it
    device.Firmware = Sealed(c.Type, "2.01");
    device.StartInApplication = true;
    device.CipherLeadFrames = c.Lead;
    bench.Connect(device);
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode, 6u) << bench.Board.Text();
    EXPECT_EQ(Notes(*bench.Device, "handshake request"), 1);
    EXPECT_EQ(Notes(*bench.Device, "handshake answer returned"), 1);
    EXPECT_EQ(Refusals(*bench.Device), 0);
    const std::vector<std::uint8_t>& memory = bench.Device->Memory();
    ASSERT_GE(memory.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), memory.begin()));
  }
}

bool Blank(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// The two-processor devices: both processors are erased and blank-checked. A 32 KiB image goes
// to the first processor alone; an image of the class with a second processor is split, its
// blocks from 1985 on going to the second. The second pass then reads the new version.
TEST(RunUpdate, TwoProcessorCipherDevicesAreUpdatedOnBothProcessors) {
  constexpr std::size_t kSmall = 0x8000;
  constexpr std::size_t kSplitImage = 0x143E40;
  constexpr std::size_t kSplitAt = 1985 * 128;
  constexpr std::size_t kWritten = 10050 * 128;
  struct Case {
    std::uint16_t Type;
    std::size_t Length;
    int ErasesEach;  // an image without size class is erased twice
  };
  const Case cases[] = {{241, kSplitImage, 1}, {243, kSmall, 2}, {245, kSplitImage, 1},
                        {247, kSmall, 2},      {241, kSmall, 2}, {247, kSplitImage, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " image " << c.Length);
    const std::vector<std::uint8_t> file = Sealed(c.Type, "2.07", c.Length);
    RunBench bench({{0, file}}, {"1", "AUTO"});
    bench.Unattended(false);
    sim::DeviceSetup device;
    device.DeviceType = c.Type;
    device.IspVersion = "1.06";
    device.Firmware = Sealed(c.Type, "2.01", c.Length);
    device.StartInApplication = true;
    bench.Connect(device);
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode, 6u) << bench.Board.Text();
    const std::string board = bench.Board.Text();
    for (const char* line : {"ISP module version 2/2", "Erasing 2/2", "Blank checking 2/2"})
      EXPECT_NE(board.find(line), std::string::npos) << line;
    EXPECT_TRUE(bench.Device->Stats().Anomalies.empty()) << bench.Device->SummaryJson();
    EXPECT_EQ(Notes(*bench.Device, "erased memory 0"), c.ErasesEach);
    EXPECT_EQ(Notes(*bench.Device, "erased memory 1"), c.ErasesEach);

    const std::span<const std::uint8_t> memory(bench.Device->Memory());
    const std::size_t main = bench.Device->MainMemorySize();
    ASSERT_GT(memory.size(), main);
    const std::span<const std::uint8_t> first = memory.first(main);
    const std::span<const std::uint8_t> second = memory.subspan(main);
    const std::span<const std::uint8_t> image(file);
    if (c.Length == kSplitImage) {
      ASSERT_EQ(main, kSplitAt);
      ASSERT_EQ(second.size(), kWritten - kSplitAt);
      EXPECT_TRUE(std::ranges::equal(first, image.first(kSplitAt)));
      EXPECT_TRUE(std::ranges::equal(second, image.subspan(kSplitAt, kWritten - kSplitAt)));
    } else {
      ASSERT_GE(main, image.size());
      EXPECT_TRUE(std::ranges::equal(first.first(image.size()), image));
      EXPECT_TRUE(Blank(second));
    }
  }
}

TEST(RunUpdate, CipherHandshakeWithoutAnswerTriesThreeTimesAndEndsWithThree) {
  const std::vector<std::uint8_t> file = Sealed(146, "2.07");
  RunBench bench({{0, file}}, {"1", "AUTO"});
  bench.Unattended(false);
  sim::DeviceSetup device;
  device.DeviceType = 146;
  device.Firmware = Sealed(146, "2.01");
  device.StartInApplication = true;
  device.Faults.SilentForMs = 3600 * 1000;  // it hears, but says nothing
  bench.Connect(device);
  const std::uint64_t start = bench.NowMs();
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 3u) << bench.Board.Text();
  EXPECT_EQ(Notes(*bench.Device, "handshake request"), 3);
  EXPECT_EQ(Notes(*bench.Device, "handshake answer returned"), 0);
  EXPECT_LT(bench.NowMs() - start, 60000u);
}

TEST(RunUpdate, CipherHandshakeFamilyInRestartModeOnlyExchangesTheKey) {
  // The boot loader runs from power-on; nothing is sent to an application.
  const std::vector<std::uint8_t> file = Sealed(169, "2.07");
  RunBench bench({{0, file}}, {"1", "AUTO"});
  bench.Unattended(false);
  bench.Ctx.Options.Restart = true;
  sim::DeviceSetup device;
  device.DeviceType = 169;
  device.IspVersion = "1.06";
  device.Firmware = Sealed(169, "2.01");
  bench.Connect(device);
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 6u) << bench.Board.Text();
  EXPECT_EQ(Notes(*bench.Device, "handshake request"), 0);
  // The key exchange of the entry, and again in the second pass that confirms the update.
  EXPECT_EQ(bench.Device->Stats().Commands.at("key"), 2);
}

}  // namespace
}  // namespace quillon
