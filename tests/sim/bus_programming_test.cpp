// Broadcast programming against the simulated modules: prepare, erase by broadcast, the
// block-request loop with missed blocks and a module that never completes, restart into the
// new firmware; the adapter's acknowledgements; the module options.
#include <algorithm>

#include "core/records.h"
#include "firmware/description.h"
#include "sim/device_memory.h"
#include "tests/sim/bus_test_support.h"

namespace quillon::sim {
namespace {

using bus_test::BusBench;
using bus_test::BusOf;
using bus_test::Bytes;
using bus_test::Hex;

// A new sealed image of the type, of the layout of the modules' built-in image.
std::vector<std::uint8_t> NewImage(std::uint16_t type, int kind = 1, std::size_t length = kDefaultImageLength,
                                   const std::string& version = "1.07") {
  test::Bytes payload = test::DescribedPayload(kind, type, version, length, "2026-02-03");
  std::vector<std::uint8_t> image(payload.begin(), payload.end());
  std::string error;
  if (!SealImage(image, static_cast<std::uint8_t>(kind), error)) throw std::runtime_error(error);
  return image;
}

// The tag the updater expects of an image (as its firmware list computes it).
std::string ExpectedTag(const std::vector<std::uint8_t>& image, int kind) {
  if (kind == 1) return std::string(image.end() - 68, image.end() - 64);
  return {static_cast<char>(image[11]), static_cast<char>(image[10]), static_cast<char>(image[9]), static_cast<char>(image[8])};
}

std::string WriteRequest(const std::vector<std::uint8_t>& image, std::size_t block) {
  const std::size_t offset = block * 128;
  std::string request = Bytes({0x83, static_cast<int>(offset >> 16) & 0xFF, static_cast<int>(offset >> 8) & 0xFF,
                               static_cast<int>(offset) & 0xFF});
  request.append(image.begin() + static_cast<std::ptrdiff_t>(offset), image.begin() + static_cast<std::ptrdiff_t>(offset + 128));
  return request;
}

// Serves one module as the broadcast update does: asks it which blocks it wants and sends
// them by broadcast with the 50 ms gap, until it says it is complete or maxRequests block
// requests have been made. The block request replies, in order.
std::vector<std::string> ServeModule(BusBench& bench, std::uint16_t address, std::uint16_t broadcast,
                                     const std::vector<std::uint8_t>& image, int maxRequests) {
  std::vector<std::string> replies;
  for (int r = 0; r < maxRequests; ++r) {
    const std::string reply = bench.Ask(address, "\xF2", 500);
    replies.push_back(Hex(reply));
    if (reply.size() != 3 || reply[2] == '\0') break;
    std::size_t block = static_cast<std::uint8_t>(reply[0]) * 256u + static_cast<std::uint8_t>(reply[1]);
    for (int n = static_cast<std::uint8_t>(reply[2]); n > 0; --n, ++block) bench.Tell(broadcast, WriteRequest(image, block), 50);
  }
  return replies;
}

struct BroadcastBus {
  BusKind Kind;
  std::uint16_t Type;
  std::uint16_t Broadcast;
};

// Three modules of one type: one hears everything, one misses two blocks while the first is
// served and asks for them again, one never completes and keeps asking for its last block.
// After the restart the complete modules run the new firmware: "I" gives the image's tag and
// "W" its description; the incomplete one stays in its boot loader with another tag.
TEST(BusProgramming, TheBlockRequestLoopAndTheRestart) {
  for (const BroadcastBus bus : {BroadcastBus{BusKind::Keypad, 159, 0x400}, BroadcastBus{BusKind::Reader, 190, 0x8000 | 100},
                                 BroadcastBus{BusKind::Expander, 193, 0x400}}) {
    SCOPED_TRACE(BusKindName(bus.Kind));
    const std::string t = std::to_string(bus.Type);
    BusBench bench(BusOf(bus.Kind, {"5:" + t, "6:" + t + ":miss=3,4", "7:" + t + ":never-complete"}));
    const std::vector<std::uint8_t> image = NewImage(bus.Type);
    const std::string tag = ExpectedTag(image, 1);
    ASSERT_NE(bench.Module(0).Tag(), tag);

    for (std::uint16_t address : {std::uint16_t{5}, std::uint16_t{6}, std::uint16_t{7}}) EXPECT_EQ(bench.Ask(address, Bytes({0xF1, 0xAA})), "+") << address;
    bench.Tell(bus.Broadcast, "\x8B", 2000);
    for (const BusModule& m : bench.Bus->Modules()) EXPECT_EQ(m.Erases(), 1);

    EXPECT_EQ(ServeModule(bench, 5, bus.Broadcast, image, 10), (std::vector<std::string>{"000020", "000000"}));
    EXPECT_EQ(ServeModule(bench, 6, bus.Broadcast, image, 10), (std::vector<std::string>{"000302", "000000"}));
    EXPECT_EQ(ServeModule(bench, 7, bus.Broadcast, image, 5), std::vector<std::string>(5, "001F01"));
    EXPECT_EQ(bench.Module(1).BlocksMissed(), 2);
    // Every block write it hears is carried out: 30 while the first module is served, its
    // own two, and block 31 five times while the third keeps asking for it.
    EXPECT_EQ(bench.Module(1).BlocksWritten(), 30 + 2 + 5);
    EXPECT_GE(bench.Module(2).BlocksMissed(), 5);

    bench.Tell(bus.Broadcast, "\xF4", 400);
    for (std::uint16_t address : {std::uint16_t{5}, std::uint16_t{6}}) {
      SCOPED_TRACE(address);
      EXPECT_EQ(bench.Ask(address, "I"), tag);
      const std::string description = bench.Ask(address, "W");
      ASSERT_EQ(description.size(), 65u);
      FirmwareImageRecord parsed;
      ParseDescription(parsed, DescriptionBlock(reinterpret_cast<const std::uint8_t*>(description.data()), 64));
      EXPECT_NE(parsed.Description.find("1.07"), std::string::npos) << parsed.Description;
      EXPECT_FALSE(bench.Module(address - 5u).InIsp());
    }
    EXPECT_NE(bench.Ask(7, "I"), tag);
    EXPECT_TRUE(bench.Module(2).InIsp());
    for (const BusModule& m : bench.Bus->Modules()) EXPECT_EQ(m.Restarts(), 1);

    const std::string summary = bench.Bus->SummaryJson();
    EXPECT_NE(summary.find("{\"address\": 5, \"type\": " + t + ", \"mode\": \"application\", \"erased\": true, \"erases\": 1, "
                           "\"blocks\": 32, \"blocks_written\": 39, \"blocks_missed\": 0, \"holds_new_image\": true, \"tag\": \"" +
                           Hex(tag) + "\""),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("{\"address\": 7, \"type\": " + t + ", \"mode\": \"isp\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"holds_new_image\": false"), std::string::npos) << summary;
  }
}

// A module that has not been erased has nothing to ask for; a module in its application
// takes no erase, write or block request; a restart without an update brings it back as it
// was.
TEST(BusProgramming, OnlyAnErasedBootLoaderTakesTheUpdate) {
  BusBench bench(BusOf(BusKind::Keypad, {"5:159"}));
  const std::vector<std::uint8_t> image = NewImage(159);
  const std::string before = bench.Module(0).Tag();
  EXPECT_EQ(bench.Ask(5, "\xF2"), "");
  bench.Tell(0x400, "\x8B", 2000);
  bench.Tell(0x400, WriteRequest(image, 0));
  EXPECT_EQ(bench.Module(0).Erases(), 0);
  EXPECT_EQ(bench.Module(0).BlocksWritten(), 0);
  EXPECT_EQ(bench.Module(0).Tag(), before);

  bench.Tell(5, "\xA4");
  EXPECT_EQ(bench.Ask(5, "\xF2"), Bytes({0, 0, 0}));
  bench.Tell(0x400, "\xF4", 400);
  EXPECT_FALSE(bench.Module(0).InIsp());
  EXPECT_EQ(bench.Ask(5, "I"), before);
  EXPECT_EQ(bench.Module(0).Restarts(), 1);
}

// A module that misses half the broadcast blocks at random asks for them again until it
// holds the whole image; a silent bus answers nothing at all.
TEST(BusProgramming, MissedBlocksAreAskedForAgainAndASilentBusSaysNothing) {
  BusBench bench(BusOf(BusKind::Keypad, {"9:159:isp:miss-rate=0.5"}, 3));
  const std::vector<std::uint8_t> image = NewImage(159);
  bench.Tell(0x400, "\x8B", 2000);
  const std::vector<std::string> replies = ServeModule(bench, 9, 0x400, image, 200);
  ASSERT_GT(replies.size(), 2u);
  EXPECT_EQ(replies.front(), "000020");
  EXPECT_EQ(replies.back(), "000000");
  EXPECT_GT(bench.Module(0).BlocksMissed(), 0);
  EXPECT_EQ(bench.Module(0).BlocksWritten(), 32);
  bench.Tell(0x400, "\xF4", 400);
  EXPECT_EQ(bench.Ask(9, "I"), ExpectedTag(image, 1));

  BusBench silent(BusOf(BusKind::Expander, {}));
  for (const std::string& request : {std::string{"Y"}, Bytes({0xFD, 0, 0, 0, 0}), Bytes({0xFE, 0, 0, 0, 0})}) {
    EXPECT_EQ(silent.Ask(0x400, request), "");
    EXPECT_EQ(silent.Ctx.RxCount, 0);
  }
  EXPECT_EQ(silent.Bus->SummaryJson().find("\"modules\": []"), silent.Bus->SummaryJson().find("\"modules\""));
  EXPECT_NE(silent.Bus->SummaryJson().find("\"modules\": []"), std::string::npos);
}

// Writes that name no block of the memory, or carry the wrong number of bytes, are dropped.
TEST(BusProgramming, BadWritesAreDropped) {
  BusBench bench(BusOf(BusKind::Keypad, {"5:159:isp"}));
  bench.Tell(0x400, "\x8B", 2000);
  const std::vector<std::uint8_t> image = NewImage(159);
  std::string misaligned = WriteRequest(image, 1);
  misaligned[3] = '\x40';
  std::string beyond = WriteRequest(image, 0);
  beyond[1] = '\x7F';  // block 0x7F00 / 128 ... far past the 32 blocks
  std::string lastPlusOne = WriteRequest(image, 0);
  lastPlusOne[2] = '\x10';  // offset 0x1000: block 32, one past the end
  const std::string shortWrite = WriteRequest(image, 2).substr(0, 100);
  for (const std::string& write : {misaligned, beyond, lastPlusOne, shortWrite, std::string{"\x83"}}) bench.Tell(0x400, write);
  EXPECT_EQ(bench.Module(0).BlocksWritten(), 0);
  EXPECT_TRUE(std::all_of(bench.Module(0).Memory().begin(), bench.Module(0).Memory().end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(bench.Ask(5, "\xF2"), Bytes({0, 0, 32}));
}

// The adapter 225 at 127 acknowledges the erase and every write it stores with "+".
TEST(BusProgramming, TheAdapterAcknowledgesEraseAndWrites) {
  BusBench bench(BusOf(BusKind::Reader, {"127:225:isp"}), 225);
  const std::vector<std::uint8_t> image = NewImage(225);
  EXPECT_EQ(bench.Ask(127, "\x8B", 100), "+");
  EXPECT_EQ(bench.Ask(127, "\xF2", 2000), "");  // busy erasing
  EXPECT_EQ(bench.Ask(127, "\xF2", 100), Bytes({0, 0, 32}));
  EXPECT_EQ(bench.Ask(127, WriteRequest(image, 0)), "+");
  EXPECT_EQ(bench.Ask(127, "\xF2"), Bytes({0, 1, 31}));
  EXPECT_EQ(bench.Module(0).BlocksWritten(), 1);
}

// A module of the two-part layout: its tag is taken over the part's data from the offset its
// header names, also while its memory is erased (the header then names no offset inside it),
// and after the update it is the tag the updater expects of the image.
TEST(BusProgramming, ATwoPartModuleReportsThePartsTag) {
  const std::size_t length = 256 + 16 * 128;
  BusLineSetup setup = BusOf(BusKind::Reader, {"9:190:isp:kind=2"});
  setup.Modules[0].Image = NewImage(190, 2, length, "0.50");
  BusBench bench(setup);
  EXPECT_EQ(bench.Ask(9, "I"), ExpectedTag(setup.Modules[0].Image, 2));
  const std::vector<std::uint8_t> image = NewImage(190, 2, length);
  bench.Tell(0x8000 | 100, "\x8B", 2000);
  EXPECT_EQ(bench.Ask(9, "I").size(), 4u);
  EXPECT_EQ(ServeModule(bench, 9, 0x8000 | 100, image, 3), (std::vector<std::string>{"000012", "000000"}));
  EXPECT_EQ(bench.Ask(9, "I"), ExpectedTag(image, 2));
}

TEST(BusProgramming, ModuleOptions) {
  struct Case {
    std::string Text;
    bool Ok;
  };
  const std::vector<Case> cases = {
      {"5:159", true},
      {"0x12F:159:version=1.02:lang=3:isp:miss=1,2,30:miss-rate=0.25:never-complete", true},
      {"127:225:kind=2", true},
      {"5", false},
      {"x:159", false},
      {"5:0", false},
      {"5:70000", false},
      {"5:159:lang=256", false},
      {"5:159:kind=3", false},
      {"5:159:miss=", false},
      {"5:159:miss=1,,2", false},
      {"5:159:miss-rate=1.5", false},
      {"5:159:colour=red", false},
      {"5:159:isp=1", false},
      {"5:159:firmware=/no/such/file", false},
  };
  for (const Case& c : cases) {
    BusModuleSetup module;
    std::string error;
    EXPECT_EQ(ParseModuleOption(c.Text, module, error), c.Ok) << c.Text << ": " << error;
    EXPECT_EQ(error.empty(), c.Ok) << c.Text;
  }
  BusModuleSetup module;
  std::string error;
  ASSERT_TRUE(ParseModuleOption("0x12F:159:version=1.02:lang=3:isp:miss=1,2,30:miss-rate=0.25:never-complete", module, error));
  EXPECT_EQ(module.Address, 0x12F);
  EXPECT_EQ(module.Version, "1.02");
  EXPECT_EQ(module.Language, 3);
  EXPECT_TRUE(module.StartInIsp);
  EXPECT_EQ(module.MissBlocks, (std::set<std::uint32_t>{1, 2, 30}));
  EXPECT_DOUBLE_EQ(module.MissRate, 0.25);
  EXPECT_TRUE(module.NeverComplete);

  // Checks that need the bus: address range, version form, image layout.
  struct BusCase {
    BusKind Kind;
    std::string Text;
    bool Ok;
  };
  for (const BusCase& c : {BusCase{BusKind::Reader, "127:190", true}, BusCase{BusKind::Reader, "128:190", false},
                           BusCase{BusKind::Keypad, "1023:159", true}, BusCase{BusKind::Keypad, "1024:159", false},
                           BusCase{BusKind::Expander, "5:193:version=1.2", false}, BusCase{BusKind::Expander, "5:193:version=a.bc", false}}) {
    std::string busError;
    EXPECT_EQ(BusLine::Make(BusOf(c.Kind, {c.Text}), busError) != nullptr, c.Ok) << c.Text << ": " << busError;
  }
  BusLineSetup tooSmall = BusOf(BusKind::Keypad, {"5:159"});
  tooSmall.Modules[0].Image.assign(100, 0);
  EXPECT_EQ(BusLine::Make(tooSmall, error), nullptr);
}

TEST(BusProgramming, BusOptions) {
  struct Case {
    std::vector<std::string> Args;
    bool Ok;
  };
  const std::vector<Case> cases = {
      {{"--bus", "keypad"}, true},
      {{"--bus=reader", "--module", "5:190", "--module=6:217", "--seed", "9", "--reply-delay-us", "800"}, true},
      {{"--bus", "expander"}, true},
      {{}, false},
      {{"--bus", "serial"}, false},
      {{"--bus", "keypad", "--bus", "reader"}, false},
      {{"--bus", "keypad", "--module"}, false},
      {{"--bus", "keypad", "--reply-delay-us", "60000"}, false},
      {{"--bus", "keypad", "--type", "159"}, false},
  };
  for (const Case& c : cases) {
    BusLineSetup setup;
    std::string error;
    EXPECT_EQ(ParseBusOptions(c.Args, setup, error), c.Ok) << error;
  }
  BusLineSetup setup;
  std::string error;
  ASSERT_TRUE(ParseBusOptions({"--bus=reader", "--module", "5:190", "--module=6:217", "--seed", "9", "--reply-delay-us", "800"}, setup, error));
  EXPECT_EQ(setup.Kind, BusKind::Reader);
  ASSERT_EQ(setup.Modules.size(), 2u);
  EXPECT_EQ(setup.Modules[1].Type, 217);
  EXPECT_EQ(setup.Seed, 9u);
  EXPECT_EQ(setup.ReplyDelayUs, 800u);
}

// An expander is updated as a single device: its boot loader takes the single-device commands
// addressed to it, each answered in a frame from its address (an acknowledgement too, behind
// the command's code); its application and the other modules take none of them; a restart
// addressed to it is acknowledged, a broadcast one is not. What it writes is the module's.
TEST(BusProgramming, ExpanderBootLoaderTakesTheSingleDeviceCommands) {
  BusBench bench(BusOf(BusKind::Expander, {"0x105:193", "0x106:193"}));
  const std::vector<std::uint8_t> image = NewImage(193);
  const auto write = [&](std::size_t block) {
    std::string request = WriteRequest(image, block);
    request[0] = '#';  // the command of a boot loader before 5.00
    return request;
  };
  // In its application: nothing.
  EXPECT_EQ(bench.Ask(0x105, "k", 600), "");
  EXPECT_EQ(bench.Module(0).Erases(), 0);

  bench.Tell(0x400, "\xA4");
  ASSERT_TRUE(bench.Module(0).InIsp());
  // The check byte of the description runs from 13, as the boot loader's own check does.
  const std::string description = bench.Ask(0x105, "W", 200);
  ASSERT_EQ(description.size(), 65u);
  std::uint8_t sum = 13;
  for (std::size_t i = 0; i < 64; ++i) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(description[i]));
  EXPECT_EQ(static_cast<std::uint8_t>(description[64]), sum);

  EXPECT_EQ(bench.Ask(0x105, "k", 600), "+");
  EXPECT_EQ(bench.Module(0).Erases(), 1);
  EXPECT_EQ(bench.Module(1).Erases(), 0);
  const std::string blank = bench.Ask(0x105, "\x95", 1000);
  ASSERT_FALSE(blank.empty());
  EXPECT_EQ(blank.back(), '+');
  EXPECT_EQ(blank.find_first_not_of('.'), blank.size() - 1) << blank;
  for (std::size_t block = 0; block < kDefaultImageBlocks; ++block) ASSERT_EQ(bench.Ask(0x105, write(block), 100), "+") << block;
  EXPECT_EQ(bench.Module(0).BlocksWritten(), static_cast<int>(kDefaultImageBlocks));
  EXPECT_TRUE(bench.Module(0).Complete());
  EXPECT_EQ(bench.Module(0).Tag(), ExpectedTag(image, 1));
  EXPECT_EQ(bench.Ask(0x105, "I", 200), ExpectedTag(image, 1));
  // The newer write command is refused by this boot loader, and the other module heard nothing.
  EXPECT_EQ(bench.Ask(0x105, WriteRequest(image, 0), 100), "-");
  EXPECT_EQ(bench.Module(1).BlocksWritten(), 0);

  EXPECT_EQ(bench.Ask(0x105, "\xF4", 100), "+");
  EXPECT_FALSE(bench.Module(0).InIsp());
  EXPECT_EQ(bench.Ask(0x400, "\xF4", 400), "");
  EXPECT_EQ(bench.Module(1).Restarts(), 1);
  const std::string summary = bench.Bus->SummaryJson();
  EXPECT_NE(summary.find("{\"address\": 261, \"type\": 193, \"mode\": \"application\", \"erased\": true, \"erases\": 1, "
                         "\"blocks\": 32, \"blocks_written\": 32, \"blocks_missed\": 0, \"holds_new_image\": true"),
            std::string::npos)
      << summary;
}

}  // namespace
}  // namespace quillon::sim
