// The boot loaders' command set, each command and reply form against the updater's framing.
#include <gtest/gtest.h>

#include <random>

#include "core/checks.h"
#include "sim/device_memory.h"
#include "sim_test_support.h"

namespace quillon {
namespace {

using sim::DeviceSetup;
using sim_test::SimBench;
using sim_test::Str;
using sim_test::Vec;

// Packs the low 16 bits low byte first and drops anything higher; for example, 0x0280 becomes the
// bytes 80 02.
std::string Le2(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Appends bits 16 to 23 after Le2's two bytes, so 0x012345 becomes 45 23 01.
std::string Le3(std::uint32_t v) { return Le2(v) + static_cast<char>((v >> 16) & 0xFF); }
// Most significant byte first, limited to 24 bits: 0x012345 becomes 01 23 45, and bits 24 to 31
// are dropped.
std::string Be3(std::uint32_t v) {
  return {static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
// Puts the top byte in front of Be3's three bytes. The char plus std::string expression builds a
// new string. Le4 below puts the top byte after Le3 instead.
std::string Be4(std::uint32_t v) { return static_cast<char>(v >> 24) + Be3(v); }
std::string Le4(std::uint32_t v) { return Le3(v) + static_cast<char>(v >> 24); }

// The flash key words the erase unlock of the respective chips wants.
constexpr std::uint32_t kKey1 = 0x45670123u;
constexpr std::uint32_t kKey2 = 0xCDEF89ABu;
constexpr std::uint32_t kPrgKey1 = 0x8C9DAEBFu;
constexpr std::uint32_t kPrgKey2 = 0x13141516u;

// Leaves every other DeviceSetup field at its default. A length of 0 and version "1.05" are used
// when the case does not name them.
DeviceSetup DeviceOf(std::uint16_t type, std::int32_t length = 0, std::string version = "1.05") {
  DeviceSetup s;
  s.DeviceType = type;
  s.ContainerLength = length;
  s.IspVersion = std::move(version);
  return s;
}

// A bench whose stuffed boot loader has been entered and resynchronised.
struct Entered : SimBench {
  // Throws when entry yields no text, so a case never runs against a device that did not enter its
  // boot loader. The seed is fixed before IspResync, so every bench resynchronises from the same
  // Ctx state.
  explicit Entered(const DeviceSetup& setup) : SimBench(setup) {
    if (EnterStuffedBootLoader().empty()) throw std::runtime_error("no entry");
    Ctx.ScrambleSeed = 0x0BADF00Du;
    IspResync(Ctx);
  }
};

// Byte i is (seed * 31 + i * 7) & 0xFF; for seed 5 and i = 2 that is 155 + 14 = 169 (0xA9).
// Different seeds give different blocks, so a block that lands at the wrong offset shows up in the
// comparison.
std::string Block(std::uint8_t seed) {
  std::string b(128, '\0');
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((seed * 31 + i * 7) & 0xFF);
  return b;
}

// Copies n bytes starting at offset of the device memory into a string, so it compares directly
// with Block.
std::string MemoryAt(const sim::SimDevice& d, std::size_t offset, std::size_t n = 128) {
  return Str(std::span<const std::uint8_t>(d.Memory()).subspan(offset, n));
}

// The two versions swap their erase and write bytes. Each case sends the other version's erase
// once and its write once, and both must be refused with "-".
TEST(Commands, EraseBlankCheckAndWriteWithTheCommandBytesOfTheModuleVersion) {
  struct Case {
    std::string Version;
    char Erase, OtherErase, Write, OtherWrite;
  } cases[] = {{"1.05", 'k', '\x8B', '#', '\x83'}, {"5.00", '\x8B', 'k', '\x83', '#'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    Entered bench(DeviceOf(81, 0x10004, c.Version));
    // Before the real erase, the other version's erase byte must already be refused.
    EXPECT_EQ(bench.Ask(std::string(1, c.OtherErase), 1), "-");
    IspCommand(bench.Ctx, std::string(1, c.Erase), true, 0);
    ASSERT_FALSE(bench.Ctx.TimedOut);
    // One dot per unit of the blank-check bar (8192 in steps of 32), then "+".
    IspSend(bench.Ctx, "\x95", 0);
    EXPECT_EQ(bench.ReadUntil("+", 5000), std::string(256, '.') + "+");

    // Blocks 0, 5 and 511 cover the first, an inner and the last block. 511 * 128 = 0xFF80 still
    // fits the two address bytes that Le2 sends, as 80 FF.
    const std::uint32_t blocks[] = {0, 5, 511};
    for (const std::uint32_t b : blocks) {
      IspCommand(bench.Ctx, std::string(1, c.Write) + Le2(b * 128) + Block(static_cast<std::uint8_t>(b)), false, 0);
      ASSERT_FALSE(bench.Ctx.TimedOut);
    }
    // This write is refused, so block 1 is never written, and the check below finds it still
    // erased at 0xFF.
    EXPECT_EQ(bench.Ask(std::string(1, c.OtherWrite) + Le2(128) + Block(1), 1), "-");
    for (const std::uint32_t b : blocks) EXPECT_EQ(MemoryAt(*bench.Device, b * 128), Block(static_cast<std::uint8_t>(b)));
    EXPECT_EQ(MemoryAt(*bench.Device, 128), std::string(128, '\xFF'));
    // Only the three accepted writes count. The refused erase and the refused write together make
    // the two unexpected_command anomalies.
    EXPECT_EQ(bench.Device->Stats().BlocksWritten, 3);
    EXPECT_EQ(bench.Device->Stats().Anomalies.at("unexpected_command"), 2);
    // The memory digest, written as eight hex digits, has to appear as the crc32 field of the
    // summary JSON.
    const std::string digest = HexText(sim::MemoryDigest(bench.Device->Memory()), 8);
    EXPECT_NE(bench.Device->SummaryJson().find("\"crc32\": \"" + digest + "\""), std::string::npos);
    EXPECT_NE(bench.Device->SummaryJson().find("\"blocks_written\": 3"), std::string::npos);
  }
}

// Each length makes the device expect a different form of its two unlock keys. The order is: erase
// while locked (refused), the second key alone (refused), then first key, second key and erase
// (all accepted).
TEST(Commands, EraseWaitsForTheUnlockKeysOfTheChip) {
  struct Case {
    std::int32_t Length;
    std::string First, Second;
  } cases[] = {
      {0x1E004, "(" + Be4(kKey1), "T" + Be4(kKey2)},
      {0xF7C4, "(" + Le4(kPrgKey1), "T" + Le4(kPrgKey2)},
      {0xD6C4, "\xCC" + Le4(kKey1), "\xCC" + Le4(kKey2)},
      {0x80004, "(\x60", "T\xD0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    Entered bench(DeviceOf(88, c.Length));
    EXPECT_EQ(bench.Ask("k", 1), "-");
    EXPECT_EQ(bench.Ask(c.Second, 1), "-") << "the second key alone";
    EXPECT_EQ(bench.Ask(c.First, 1), "+");
    EXPECT_EQ(bench.Ask(c.Second, 1), "+");
    EXPECT_EQ(bench.Ask("k", 1), "+");
    const auto& anomalies = bench.Device->Stats().Anomalies;
    // The first "k" counts as erase_while_locked and the lone second key counts as
    // wrong_unlock_key. Only the final erase counts in Erases.
    EXPECT_EQ(anomalies.at("erase_while_locked"), 1);
    EXPECT_EQ(anomalies.at("wrong_unlock_key"), 1);
    EXPECT_EQ(bench.Device->Stats().Erases, 1);
  }
}

// Each dot stands for 256 bytes of the 64 KiB memory (256 dots for 0x10000). The non-blank byte at
// 0x8000 lies in unit 0x8000 / 256 = 128, so 128 dots come before the "-".
TEST(Commands, BlankCheckOfMemoryThatIsNotBlankStopsWithAMinus) {
  DeviceSetup setup = DeviceOf(81);
  setup.Firmware.assign(0x10000, 0xFF);
  setup.Firmware[0x8000] = 0;  // halfway
  Entered bench(setup);
  IspSend(bench.Ctx, "\x95", 0);
  EXPECT_EQ(bench.ReadUntil("-", 5000), std::string(128, '.') + "-");
}

// "L" and "C" must return the same four bytes: the sum's high byte, its low byte, then both
// complemented. A sum of 0x1234 gives 12 34 ED CB.
TEST(Commands, BlockChecksAnswerTheSumOrTheHashTheImageExpects) {
  // Sum classes: the running check of the block, then both bytes inverted.
  {
    DeviceSetup setup = DeviceOf(81);
    setup.Firmware = sample::MakePayload(0, 0x10000, std::nullopt, 7);
    Entered bench(setup);
    for (const std::uint32_t b : {0u, 300u, 511u}) {
      const std::uint16_t sum = StuffSum(std::span<const std::uint8_t>(setup.Firmware).subspan(b * 128, 128), 0x9B, 0x45);
      const auto s0 = static_cast<char>(sum >> 8);
      const auto s1 = static_cast<char>(sum & 0xFF);
      const std::string expected{s0, s1, static_cast<char>(~s0), static_cast<char>(~s1)};
      EXPECT_EQ(bench.Ask("L" + Le2(b * 128), 4), expected) << b;
      EXPECT_EQ(bench.Ask("C" + Le2(b * 128), 4), expected) << b;
    }
  }
  // The legacy query of a 32 KiB image: its 2-byte address space wraps onto the last block.
  {
    DeviceSetup setup = DeviceOf(28);
    setup.Firmware = sample::MakePayload(0, 0x8000, std::nullopt, 9);
    ASSERT_TRUE(sample::ForceLegacyChecksum(setup.Firmware, 0x1234));
    Entered bench(setup);
    // Address bytes 80 FF read little-endian are 0xFF80. In a 0x8000-byte image this wraps to
    // 0x7F80, the last block. ForceLegacyChecksum fixed the check at 0x1234, hence 12 34 ED CB.
    EXPECT_EQ(bench.Ask(std::string_view{"L\x80\xFF", 3}, 4), std::string("\x12\x34\xED\xCB", 4));
  }
  // Hash classes: a sealed image carries in its table what the device answers.
  {
    // The sealed image's table starts at 0x6080 and holds four bytes per block. 192 blocks (0 to
    // 191) cover 0x6000 bytes. The device sends each entry with its last byte first.
    DeviceSetup setup = DeviceOf(81, 0x63C8);
    setup.Firmware = sample::MakePayload(0, 0x63C4, std::nullopt, 11);
    std::string error;
    ASSERT_TRUE(sim::SealImage(setup.Firmware, 0, error)) << error;
    Entered bench(setup);
    for (const std::uint32_t b : {0u, 100u, 191u}) {
      const std::string entry = Str(std::span<const std::uint8_t>(setup.Firmware).subspan(0x6080 + 4 * b, 4));
      const std::string msbFirst{entry[3], entry[2], entry[1], entry[0]};
      EXPECT_EQ(bench.Ask("L" + Be3(b * 128), 4), msbFirst) << b;
    }
    // 0x7000 lies past the end of the memory, so the query gets "-" and no hash.
    EXPECT_EQ(bench.Ask("L" + Be3(0x7000), 1), "-") << "outside the memory";
  }
}

// The tag is the four bytes at 1000 - 68 = 932. After an erase the "I" reply changes. Writing back
// blocks 0 to 6 (932 / 128 = 7 blocks, bytes 0 to 895) makes it match again.
TEST(Commands, TheTagFollowsWhatWasWritten) {
  DeviceSetup setup;
  setup.DeviceType = 210;
  setup.ContainerKind = 1;
  setup.Firmware = sample::MakePayload(1, 1000, std::nullopt, 5);
  std::string error;
  ASSERT_TRUE(sim::SealImage(setup.Firmware, 1, error)) << error;
  const std::string tag = Str(std::span<const std::uint8_t>(setup.Firmware).subspan(1000 - 68, 4));
  SimBench bench(setup);
  EXPECT_EQ(bench.Ask("I", 4), tag);
  IspCommand(bench.Ctx, "k", true, 0);
  EXPECT_NE(bench.Ask("I", 4), tag);
  // The updater writes (L - 72) div 128 blocks of a kind-1 image.
  for (std::uint32_t b = 0; b < (1000 - 68) / 128; ++b) {
    const std::string data = Str(std::span<const std::uint8_t>(setup.Firmware).subspan(b * 128, 128));
    IspCommand(bench.Ctx, "#" + Be3(b * 128) + data, false, 0);
    ASSERT_FALSE(bench.Ctx.TimedOut);
  }
  EXPECT_EQ(bench.Ask("I", 4), tag);
}

TEST(Commands, TwoPartImagesGiveEachPartItsMemoryDescriptionAndTag) {
  // Header: two part records (and the block behind them), then the parts' data.
  std::vector<std::uint8_t> image(384 + 3 * 128);
  // The i * 13 filler makes every part record and data block differ, so a tag or description read
  // from the wrong place fails to match.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  // Stores v little-endian at offset at. For example, 384 goes in as 80 01 00 00.
  const auto put32 = [&image](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Record 0 at offset 0 holds 384 and 2; record 1 at offset 128 holds 640 and 1. Part 1's data at
  // 640 is what must appear right after the main memory.
  put32(0, 384);
  put32(4, 2);
  put32(128, 640);
  put32(132, 1);
  image[63] = 0;
  std::string error;
  ASSERT_TRUE(sim::SealImage(image, 2, error)) << error;
  DeviceSetup setup = DeviceOf(28);
  setup.ContainerKind = 2;
  setup.Firmware = image;
  Entered bench(setup);
  for (const std::uint8_t part : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(part));
    const std::size_t record = part * 128u;
    // Each part's tag is bytes 8 to 11 of its record, taken in reverse order. Its description is
    // the 64 bytes starting at record + 64, and the "W" reply has one byte more than that.
    const std::string tag{static_cast<char>(image[record + 11]), static_cast<char>(image[record + 10]),
                          static_cast<char>(image[record + 9]), static_cast<char>(image[record + 8])};
    EXPECT_EQ(bench.Ask("I", 4, 1200, part), tag);
    const std::string description = bench.Ask("W", 65, 1200, part);
    EXPECT_EQ(description.substr(0, 64), Str(std::span<const std::uint8_t>(image).subspan(record + 64, 64)));
  }
  EXPECT_EQ(MemoryAt(*bench.Device, bench.Device->MainMemorySize(), 128), Str(std::span<const std::uint8_t>(image).subspan(640, 128)));
  // The last argument 1 sends this write to part 1. The block therefore lands at main memory size
  // + 128, not at offset 128 of the main memory.
  IspCommand(bench.Ctx, "#" + Be3(128) + Block(3), false, 1);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  EXPECT_EQ(MemoryAt(*bench.Device, bench.Device->MainMemorySize() + 128), Block(3));
}

// The length and container kind choose how a write address is read and where it lands. For
// example, 0x7004 with Le2(0x8000 + 640) stores at 640, and Be3(0x4000 + 128) on 0x2188B stores at
// 1025 * 128 = 0x20080.
TEST(Commands, WriteAddressFormsOfTheSizeClasses) {
  struct Case {
    std::uint16_t Type;
    std::int32_t Length;
    std::uint8_t Kind;
    std::string Address;
    std::string Reply;
    std::size_t Offset;  // where the block lands in the main memory
    std::string Anomaly;
  } cases[] = {
      {81, 0x7004, 0, Le2(0x8000 + 5 * 128), "+", 5 * 128, ""},
      {81, 0xE004, 0, Le2(0x1000 + 3 * 128), "+", 3 * 128, ""},
      {81, 0x1E004, 0, Le3(7 * 128), "+", 7 * 128, ""},
      {81, 0x2188B, 0, Be3(0x8000 + 20 * 128), "+", 20 * 128, ""},
      {81, 0x2188B, 0, Be3(0x4000 + 128), "+", 1025 * 128, ""},
      {81, 0x194B, 0, Be3(0x8700 + 2 * 128), "+", 2 * 128, ""},
      {81, 0x1004, 1, Be3(128), "+", 128, ""},
      {28, 0x8004, 0, Le2(24 * 128), "+", 24 * 128, ""},
      {28, 0x8004, 0, Le2(23 * 128), "-", 0, "write_into_boot_area"},
      {81, 0x2188B, 0, Be3(0x8000 + 19 * 128), "-", 0, "write_into_boot_area"},
      {81, 0x8004, 0, Le2(0x8000), "-", 0, "write_outside_memory"},
      {81, 0x8004, 0, Le2(0x0001), "-", 0, "write_outside_memory"},
      {81, 0x7004, 0, Le2(0x7F80), "-", 0, "write_outside_memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + " " + HexText(static_cast<std::uint32_t>(c.Length), 6));
    DeviceSetup setup = DeviceOf(c.Type, c.Length);
    setup.ContainerKind = c.Kind;
    Entered bench(setup);
    // Only accepted writes have their memory checked. A refusal must raise exactly one anomaly of
    // the named kind.
    EXPECT_EQ(bench.Ask("#" + c.Address + Block(9), 1), c.Reply);
    if (c.Reply == "+") {
      EXPECT_EQ(MemoryAt(*bench.Device, c.Offset), Block(9));
    } else {
      EXPECT_EQ(bench.Device->Stats().Anomalies.at(c.Anomaly), 1);
    }
  }
}

// No Entered here, because the ready text is exactly what EnterStuffedBootLoader returns, and it
// changes with the length.
TEST(Commands, ReadyTextOfTheSizeClass) {
  struct Case {
    std::int32_t Length;
    std::string Text;
  } cases[] = {{0x8004, "ISP ready"}, {0x7004, "ISP READY"}, {0x1E004, "ISP-Ready"}, {0x80004, "SP-Ready"}};
  for (const Case& c : cases) {
    SimBench bench(DeviceOf(88, c.Length));
    EXPECT_EQ(bench.EnterStuffedBootLoader(), c.Text);
  }
}

// Unknown rate bytes are refused and counted. The known ones are acknowledged at the old rate.
// Only then does the host switch to 115200 and clear its input, and identification must succeed at
// the new rate.
TEST(Commands, SpeedCommandIsAcknowledgedAtTheOldRateThenTheDeviceSwitches) {
  Entered bench(DeviceOf(81));
  EXPECT_EQ(bench.Ask(std::string_view{":\x12\x34", 3}, 1), "-");
  EXPECT_EQ(bench.Device->Stats().Anomalies.at("unknown_rate"), 1);
  IspCommand(bench.Ctx, std::string_view{":\x0B\x08", 3}, false, 0);
  ASSERT_FALSE(bench.Ctx.TimedOut);
  ASSERT_TRUE(SetLinkSpeed(bench.Ctx, bench.Wire, 115200, 'N'));
  bench.Wire.RSclear(200);
  EXPECT_EQ(bench.Wire.DeviceLine().Bps, 115200);
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  EXPECT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false));
}

// Each command passes as long as the updater's IspCommand sees its acknowledgement without a
// timeout.
TEST(Commands, TimeBaseAndFinalCommandsAreAcknowledged) {
  Entered bench(DeviceOf(81));
  for (const std::string& cmd : {std::string("\x8A\xFB\xFF", 3), std::string("\x5A\x08", 2), std::string("2")}) {
    IspCommand(bench.Ctx, cmd, false, 0);
    EXPECT_FALSE(bench.Ctx.TimedOut) << SpacedHex(cmd);
  }
}

// After the restart command, nothing may arrive for 2.5 s. Then "rdy" comes within 1 s, entry
// works again, and exactly one restart is counted.
TEST(Commands, RestartGoesSilentThenTheBootLoaderAnnouncesItselfAgain) {
  Entered bench(DeviceOf(28));
  IspCommand(bench.Ctx, "\xF4", false, 0);
  ASSERT_FALSE(bench.Ctx.TimedOut);
  // Silent while it restarts and copies its new firmware into place (a few seconds).
  EXPECT_EQ(bench.Read(1, 2500), "") << "silent while restarting";
  EXPECT_EQ(bench.ReadUntil("rdy", 1000), "rdy");
  EXPECT_EQ(bench.EnterStuffedBootLoader(), "ISP ready");
  EXPECT_EQ(bench.Device->Stats().Restarts, 1);
}

// Serial 1000 is 0x0003E8, and 0x0003E8 ^ 0xFFFFFF = 0xFFFC17; the reply starts with both. After
// 1234 (0x0004D2) is written, the pair becomes 0004D2 and FFFB2D.
TEST(Commands, TheApplicationReportsAndTakesTheSerialNumber) {
  DeviceSetup setup = DeviceOf(28);
  setup.StartInApplication = true;
  setup.SerialNumber = 1000;
  SimBench bench(setup);
  const auto query = [&bench]() {
    SendFrame(bench.Ctx, bench.Wire, "\xFF#?\r", 0);
    return bench.Read(23, 1000);
  };
  const std::string first = query();
  ASSERT_EQ(first.size(), 23u);
  EXPECT_EQ(first.substr(0, 14), "#+0003E8FFFC17");
  EXPECT_EQ(first.back(), '\r');
  EXPECT_EQ(query(), first) << "the same challenge until written";
  SendFrame(bench.Ctx, bench.Wire, "#!" + HexText(1234, 6) + HexText(1234 ^ 0xFFFFFF, 6) + "0BADCAFE\r", 0);
  EXPECT_EQ(bench.Read(3, 1000), "#+\r");
  EXPECT_EQ(query().substr(0, 14), "#+0004D2FFFB2D");
  // The application does not take boot-loader commands.
  EXPECT_EQ(bench.Ask("Y", 8, 600), "");
}

// After 600 ms the 500 ms window has passed and the application ignores "Y". After a power cycle
// and the restart silence, the same "Y" gets its 11-byte answer inside the window.
TEST(Commands, BootWindowStartsTheApplicationWhenNobodyEntersTheBootLoader) {
  DeviceSetup setup = DeviceOf(210);
  setup.BootWindowMs = 500;
  SimBench bench(setup);
  bench.Clock.Advance(600);
  SendFrame(bench.Ctx, bench.Wire, "Y", 0);
  EXPECT_EQ(bench.Read(11, 400), "");
  bench.Device->PowerCycle(bench.Clock.NowUs());
  bench.Clock.Advance(setup.RestartSilentMs + 10);
  SendFrame(bench.Ctx, bench.Wire, "Y", 0);
  EXPECT_EQ(bench.Read(11, 400).size(), 11u);
}

// The register is read as 12 bytes. A write sends 12 new bytes plus four more and gets four bytes
// back, and the read must then return the new bytes. A payload of only three bytes is refused.
TEST(Commands, RegionRegisterIsReadAndWritten) {
  DeviceSetup setup = DeviceOf(81, 0, "5.02");
  setup.Region = 'Y';
  Entered bench(setup);
  EXPECT_EQ(bench.Ask("\xDD", 12), std::string("REG\x00\x00\x00\x00\xF8\xFF\x7F\x00\xAA", 12));
  const std::string target("REG\x01\x00\x00\x00\x00\x00\x00\x00\xAA", 12);
  EXPECT_EQ(bench.Ask("\xDD" + target + "\x01\x02\x03\x04", 4).size(), 4u);
  EXPECT_EQ(bench.Ask("\xDD", 12), target);
  EXPECT_EQ(bench.Ask("\xDD" + std::string("XYZ", 3), 1), "-");
}

TEST(Commands, OptionRegistersOfTheChipFamilies) {
  // The pair of the small images: "8V" and 36 AE, then the three bytes.
  {
    Entered bench(DeviceOf(81, 0x7004));
    IspCommand(bench.Ctx, "8V", false, 0);
    IspCommand(bench.Ctx, std::string_view{"\x36\xAE", 2}, false, 0);
    EXPECT_FALSE(bench.Ctx.TimedOut);
    EXPECT_EQ(bench.Ask("5", 3), std::string("\x05\xAE\x82", 3));
  }
  // Paired option bytes with their two-byte check; protection and values need the unlock.
  {
    Entered bench(DeviceOf(81, 0x214B));
    const auto read = [&bench]() {
      const std::string r = bench.Ask("5", 17);
      EXPECT_EQ(r.size(), 17u);
      // Two check bytes, high then low, follow the first 15 bytes of the reply.
      const std::uint16_t sum = StuffSum(std::span<const std::uint8_t>(Vec(r)).first(15), 0x9B, 0x45);
      EXPECT_EQ(static_cast<std::uint8_t>(r[15]), sum >> 8);
      EXPECT_EQ(static_cast<std::uint8_t>(r[16]), sum & 0xFF);
      return r;
    };
    // A fresh chip of this class does not read AA first. Writing "4 AA" is refused until the two
    // seven-byte unlocks are accepted.
    EXPECT_NE(read()[0], '\xAA');
    EXPECT_EQ(bench.Ask("4\xAA", 1), "-");
    EXPECT_EQ(bench.Ask(std::string_view{"\x31\x50\x64\xAE\x50\x64\x56", 7}, 1), "+");
    EXPECT_EQ(bench.Ask(std::string_view{"\x31\x50\x62\x56\x50\x62\xAE", 7}, 1), "+");
    EXPECT_EQ(bench.Ask("4\xAA", 1), "+");
    std::string values = "3";
    // Each value v is sent with its complement, so 1 goes as 01 FE. These bytes come back at reply
    // positions 1 to 4.
    for (std::uint8_t v = 1; v <= 7; ++v) values += {static_cast<char>(v), static_cast<char>(~v)};
    EXPECT_EQ(bench.Ask(values, 1), "+");
    const std::string r = read();
    EXPECT_EQ(r[0], '\xAA');
    EXPECT_EQ(r.substr(1, 4), std::string("\x01\xFE\x02\xFD", 4));
  }
  // Single option bytes: ten bytes, a fresh chip reads unprotected (AA).
  {
    Entered bench(DeviceOf(81, 0x844B));
    const std::string r = bench.Ask("5", 10);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], '\xAA');
  }
  // Read-out protection of the first kind: read, fix each byte, read again (older module: 2 bytes).
  {
    Entered bench(DeviceOf(81, 0x3FF44, "2.00"));
    EXPECT_EQ(bench.Ask("\xA0", 3), std::string("\x00\xFF\xFF", 3));
    for (const char* cmd : {"\xA1", "\xA2", "\xA3"}) EXPECT_EQ(bench.Ask(cmd, 1), "+");
    EXPECT_EQ(bench.Ask("\xA0", 3), std::string("\x01\xF8\xFC", 3));
    // The older module answers its read-out query with two bytes instead of three.
    Entered older(DeviceOf(81, 0xD6C4, "1.05"));
    EXPECT_EQ(older.Ask("\xB1", 2), std::string("\x00\xFF", 2));
  }
  // Protection of the second kind: written with the keys, loaded by a reset.
  {
    Entered bench(DeviceOf(81, 0x3FFC8));
    EXPECT_EQ(bench.Ask("\xB0", 6), std::string(6, '\xFF'));
    IspSend(bench.Ctx, "\xB1" + Be4(kKey1) + Be4(kKey2) + Be4(kKey1) + Be4(kKey2) + std::string("\xBB\x00\x00\x00\x03\xD9", 6), 0);
    EXPECT_EQ(bench.ReadUntil("????????", 2000), "????????");
    EXPECT_EQ(bench.Device->Stats().Restarts, 1);
    ASSERT_FALSE(bench.EnterStuffedBootLoader().empty());
    IspResync(bench.Ctx);
    EXPECT_EQ(bench.Ask("\xB0", 6), std::string("\xD9\x02\xFF\xFF\xFF\xFC", 6));
  }
  // Protection of the third kind: A4 answers "+" only once protected.
  {
    // Only after A5 with its eight bytes does A4 change from "-" to "+".
    Entered bench(DeviceOf(81, 0xE80C4));
    EXPECT_EQ(bench.Ask("\xA4", 1), "-");
    EXPECT_EQ(bench.Ask("\xA5" + Le4(0x08192A3Bu) + Le4(0x4C5D6E7Fu), 1), "+");
    EXPECT_EQ(bench.Ask("\xA4", 1), "+");
  }
}

// "T" must carry the bitwise inverse of the key just set with "(". The same key is refused, and
// the key is set again before the second try.
TEST(Commands, TheLinkKeyWantsItsInverse) {
  Entered bench(DeviceOf(81));
  const std::string key("\x10\x20\x30\x40\x50\x60\x70\x80", 8);
  std::string inverse;
  for (char c : key) inverse.push_back(static_cast<char>(~c));
  EXPECT_EQ(bench.Ask("(" + key, 1), "+");
  EXPECT_EQ(bench.Ask("T" + key, 1), "-");
  EXPECT_EQ(bench.Ask("(" + key, 1), "+");
  EXPECT_EQ(bench.Ask("T" + inverse, 1), "+");
}

// Seeding with the type makes each run send the same frames. About a third of frames get 131 to
// 133 extra bytes and the rest 0 to 23. Random routing bits and noise, a third of it zeros, are
// mixed in, and every frame is followed by a 20 ms read.
TEST(Commands, WhateverTheUpdaterSendsTheDeviceStaysWithinItsMemory) {
  // Random frames of the known command bytes with random lengths, routed and not, with noise
  // between them.
  const std::uint8_t firsts[] = {'Y', 'W', 'L', 'C', 'I', 0xC4, ':', 0x8A, 0x5A, 'k', 0x8B, 0x95, '#', 0x83,
                                 '(', 'T', 0xCC, 0xF4, 0xDD, '5', '4', '3', 0x31, 0xA0, 0xB0, 0xB1, 0xA5, 0xE1};
  for (const std::uint16_t type : {std::uint16_t{88}, std::uint16_t{28}, std::uint16_t{210}}) {
    SCOPED_TRACE(type);
    DeviceSetup setup = DeviceOf(type, type == 210 ? 0x20004 : 0x214B);
    setup.ContainerKind = type == 210 ? 1 : 0;
    // RestartSilentMs of 5 keeps the restarts caused by random F4 frames short, so later frames
    // still find the device listening.
    setup.RestartSilentMs = 5;
    SimBench bench(setup);
    if (type != 210) {
      ASSERT_FALSE(bench.EnterStuffedBootLoader().empty());
    }
    const std::size_t size = bench.Device->Memory().size();
    std::mt19937 random(type);
    for (int i = 0; i < 300; ++i) {
      std::string cmd(1, static_cast<char>(firsts[random() % std::size(firsts)]));
      const std::size_t n = random() % 3 == 0 ? 131 + random() % 3 : random() % 24;
      for (std::size_t k = 0; k < n; ++k) cmd.push_back(static_cast<char>(random()));
      IspSend(bench.Ctx, cmd, static_cast<std::uint8_t>(random() % 2));
      if (random() % 4 == 0) {
        std::string noise(random() % 16, '\0');
        for (char& c : noise) c = static_cast<char>(random() % 3 == 0 ? 0 : random());
        bench.Wire.RSwrite(noise);
      }
      bench.Read(300, 20);
    }
    // The memory must keep its size, and at least one frame must have been counted, which shows
    // the device actually parsed input.
    EXPECT_EQ(bench.Device->Memory().size(), size);
    EXPECT_GT(bench.Device->Stats().Frames, 0);
  }
}

}  // namespace
}  // namespace quillon
