// The simulated module bus seen from the updater's side of the line: its replies decoded by
// the updater's own receive side, the addressing of each bus, group and range requests, and
// colliding replies.
#include <algorithm>
#include <random>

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
using bus_test::ValidVersionReply;

struct BusCase {
  BusKind Kind;
  std::string Text;
  std::uint16_t Address;
  std::uint16_t Type;
  std::uint8_t Language = 1;
};

const std::vector<BusCase> kOneModulePerBus = {
    {BusKind::Keypad, "5:159:version=1.04", 5, 159},
    {BusKind::Reader, "5:190:version=1.04", 5, 190},
    {BusKind::Expander, "0x102:193:version=1.04", 0x102, 193},
    // A module of a type no bus knows, and one whose firmware speaks another language.
    {BusKind::Keypad, "8:999:version=1.04", 8, 999},
    {BusKind::Reader, "126:311:version=1.04:lang=9", 126, 311, 9},
};

// Each bus answers "Y", "W", "I" and 0xDD in its framing, and the updater's receive side
// makes of the replies exactly what its discovery reads: the 11-byte version, the 65-byte
// description whose first 64 bytes are the description block, the 4-byte tag, the 12-byte
// register reply.
TEST(BusLine, EachBusAnswersTheIdentityRequestsInItsFraming) {
  for (const BusCase& c : kOneModulePerBus) {
    SCOPED_TRACE(BusKindName(c.Kind));
    BusBench bench(BusOf(c.Kind, {c.Text}));
    const BusModule& module = bench.Module(0);

    const std::string version = bench.Ask(c.Address, "Y");
    EXPECT_TRUE(ValidVersionReply(version)) << Hex(version);
    EXPECT_EQ(version.substr(0, 5), "V1.04");
    EXPECT_EQ(static_cast<std::uint8_t>(version[5]) * 256 + static_cast<std::uint8_t>(version[6]), c.Type);

    const std::string description = bench.Ask(c.Address, "W");
    ASSERT_EQ(description.size(), 65u);
    EXPECT_EQ(description.substr(0, 64), module.Description());
    FirmwareImageRecord parsed;
    ParseDescription(parsed, DescriptionBlock(reinterpret_cast<const std::uint8_t*>(description.data()), 64));
    ASSERT_GE(parsed.Description.size(), 3u);
    EXPECT_EQ(parsed.Description[1], '\x03');
    EXPECT_NE(parsed.Description.find("0.90"), std::string::npos) << parsed.Description;
    EXPECT_EQ(parsed.Language, c.Language);

    // The tag is the one sealed into the image, where the updater's firmware list reads it.
    const std::vector<std::uint8_t> image = DefaultModuleImage(c.Type, c.Language);
    const std::string sealedTag(image.end() - 68, image.end() - 64);
    EXPECT_EQ(bench.Ask(c.Address, "I"), sealedTag);
    EXPECT_EQ(module.Tag(), sealedTag);

    const std::string registers = bench.Ask(c.Address, "\xDD");
    ASSERT_EQ(registers.size(), 12u);
    EXPECT_EQ(registers.substr(0, 3), "REG");
    EXPECT_EQ(registers.back(), '\xAA');

    // Another address: the module keeps quiet.
    EXPECT_EQ(bench.Ask(static_cast<std::uint16_t>(c.Address + 1), "Y"), "");
    EXPECT_EQ(bench.Bus->BadFrames(), 0);
    EXPECT_EQ(module.Taken().at("Y"), 1);
  }
}

// The built-in image is a valid described, sealed kind-1 image of the module's type and
// language, older than the sample firmware's default version.
TEST(BusLine, TheBuiltInImageIsDescribedAndSealed) {
  for (const auto& [type, language] : std::vector<std::pair<std::uint16_t, std::uint8_t>>{{159, 1}, {311, 7}, {999, 2}}) {
    std::vector<std::uint8_t> image = DefaultModuleImage(type, language);
    ASSERT_EQ(image.size(), kDefaultImageLength);
    EXPECT_EQ(ImageBlocks(image, 1), kDefaultImageBlocks);
    FirmwareImageRecord parsed;
    ParseDescription(parsed, DescriptionBlock(image.data() + image.size() - 64, 64));
    EXPECT_EQ(parsed.DescribedType, type);
    EXPECT_EQ(parsed.Language, language);
    EXPECT_LT(parsed.Description.substr(2), std::string("1.00"));
    std::vector<std::uint8_t> resealed = image;
    std::string error;
    ASSERT_TRUE(SealImage(resealed, 1, error)) << error;
    EXPECT_EQ(resealed, image);
  }
}

// Group identification: a module answers when its address AND the mask equals the value, in
// its application 0xFD only, in its boot loader 0xFE only; the reply carries its address.
TEST(BusLine, GroupRequestsFollowMaskAndValue) {
  struct Case {
    std::uint16_t Mask, Value;
    std::uint8_t Command;
    std::string Reply;  // de-framed; empty = silence
  };
  // The module at 0x105 runs its application, the one at 0x2FF its boot loader.
  const std::vector<Case> cases = {
      {0x3FF, 0x105, 0xFD, Bytes({0x01, 0x05})},
      {0x3FF, 0x106, 0xFD, ""},
      {0x300, 0x100, 0xFD, Bytes({0x01, 0x05})},
      {0x200, 0x000, 0xFD, Bytes({0x01, 0x05})},
      {0x3FF, 0x2FF, 0xFD, ""},
      {0x3FF, 0x105, 0xFE, ""},
      {0x3FF, 0x2FF, 0xFE, Bytes({0x02, 0xFF})},
      {0x200, 0x200, 0xFE, Bytes({0x02, 0xFF})},
      {0x000, 0x000, 0xFE, Bytes({0x02, 0xFF})},
      {0x0FF, 0x0FF, 0xFD, ""},
  };
  for (BusKind kind : {BusKind::Expander, BusKind::Keypad}) {
    SCOPED_TRACE(BusKindName(kind));
    const std::string t = kind == BusKind::Keypad ? "159" : "193";
    BusBench bench(BusOf(kind, {"0x105:" + t, "0x2FF:" + t + ":isp"}));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "mask " << c.Mask << " value " << c.Value << " cmd " << int{c.Command});
      // The group request goes out to the address the discovery has at that point.
      const std::string reply = bench.Ask(0x400, Bytes({c.Command, c.Mask >> 8, c.Mask & 0xFF, c.Value >> 8, c.Value & 0xFF}));
      EXPECT_EQ(reply, c.Reply);
      EXPECT_EQ(bench.Ctx.RxCount > 1, !c.Reply.empty());
    }
  }
}

// Start ISP mode by broadcast moves every module from 0xFD to 0xFE; the reader bus's range
// request is answered by the modules inside the range whatever the frame's address.
TEST(BusLine, StartIspByBroadcastAndRangeRequests) {
  BusBench expanders(BusOf(BusKind::Expander, {"7:193"}));
  const std::string group = Bytes({0xFD, 0x03, 0xFF, 0x00, 0x07});
  const std::string groupIsp = Bytes({0xFE, 0x03, 0xFF, 0x00, 0x07});
  EXPECT_FALSE(expanders.Ask(0x400, group).empty());
  EXPECT_TRUE(expanders.Ask(0x400, groupIsp).empty());
  expanders.Tell(0x400, "\xA4");
  EXPECT_TRUE(expanders.Module(0).InIsp());
  EXPECT_TRUE(expanders.Ask(0x400, group).empty());
  EXPECT_EQ(expanders.Ask(0x400, groupIsp), Bytes({0x00, 0x07}));

  BusBench readers(BusOf(BusKind::Reader, {"40:190"}));
  struct Range {
    std::uint16_t First, Last;
    bool Answers;
  };
  for (const Range r : {Range{0, 126, true}, Range{40, 40, true}, Range{0, 39, false}, Range{41, 126, false}, Range{32, 47, true}}) {
    SCOPED_TRACE(testing::Message() << r.First << ".." << r.Last);
    // As the range search sends it: to the free address with bit 15 set.
    const std::string reply = readers.Ask(0x8000 | 126, Bytes({0xFC, 0, r.First, 0, r.Last}));
    EXPECT_EQ(reply, r.Answers ? Bytes({0, 40}) : "");
  }
}

// Two modules answering at once garble each other's replies: bytes arrive, but never a
// reply frame the updater's receive side takes. Tried many times, with fresh reply timings
// each time; also for two modules whose replies are byte for byte the same.
TEST(BusLine, CollidingRepliesNeverPassAsAReply) {
  // Presence answers to group and range requests all go out at once and collide.
  struct Case {
    BusKind Kind;
    std::vector<std::string> Modules;
    std::uint16_t Address;
    std::string Request;
  };
  const std::vector<Case> cases = {
      {BusKind::Keypad, {"0x005:159", "0x105:159"}, 0x400, Bytes({0xFD, 0x00, 0x05, 0x00, 0x05})},
      {BusKind::Expander, {"0x010:193", "0x011:193"}, 0x400, Bytes({0xFD, 0x03, 0xFE, 0x00, 0x10})},
      {BusKind::Reader, {"3:190", "4:190"}, 0x8000 | 126, Bytes({0xFC, 0, 0, 0, 126})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << BusKindName(c.Kind) << " " << c.Modules[0] << " + " << c.Modules[1] << " " << Hex(c.Request));
    BusBench bench(BusOf(c.Kind, c.Modules, 7));
    int answered = 0;
    for (int attempt = 0; attempt < 400; ++attempt) {
      const std::string reply = bench.Ask(c.Address, c.Request, 30);
      ASSERT_EQ(reply, "") << "attempt " << attempt << ": " << Hex(reply);
      if (bench.Ctx.RxCount > 1) ++answered;
    }
    EXPECT_EQ(answered, 400);
    EXPECT_EQ(bench.Bus->Collisions(), 400);
  }
}

TEST(BusLine, ModulesOnOneAddressTakeTurnsAnsweringIt) {
  // An address conflict: each addressed answer comes whole, from one module after the other,
  // so the answers of modules that differ change from try to try; identical twins cannot be
  // told apart.
  struct Case {
    BusKind Kind;
    std::vector<std::string> Modules;
    bool Differ;
  };
  const std::vector<Case> cases = {
      {BusKind::Keypad, {"9:159:version=1.01", "9:159:version=1.02"}, true},
      {BusKind::Reader, {"9:190", "9:217"}, true},
      {BusKind::Expander, {"9:193", "9:193"}, false},
      {BusKind::Reader, {"9:190", "9:190"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << BusKindName(c.Kind) << " " << c.Modules[0] << " + " << c.Modules[1]);
    BusBench bench(BusOf(c.Kind, c.Modules, 7));
    std::string previous;
    for (int attempt = 0; attempt < 40; ++attempt) {
      const std::string reply = bench.Ask(9, "Y", 30);
      ASSERT_TRUE(ValidVersionReply(reply)) << "attempt " << attempt << ": " << Hex(reply);
      if (attempt > 0) {
        EXPECT_EQ(reply != previous, c.Differ) << "attempt " << attempt;
      }
      previous = reply;
    }
    EXPECT_EQ(bench.Bus->Collisions(), 0);
    EXPECT_EQ(bench.Bus->Contended(), 40);
  }
}

// The line model: one transmitter comes through unchanged; a second one that starts more
// than half a bit and at most nine and a half bits later always spoils the first character;
// a start within half a bit lets identical characters through, which is why two replies
// never start that close.
TEST(BusLine, TheLineCombinesOverlappingCharacters) {
  const std::string frame = Bytes({0xFF, 0xFF, 0x05, 0x03, 0x82, 0x59, 0x00});
  const Transmission alone[] = {{3, frame}};
  std::string heard;
  for (const HeardByte& h : HeardOnLine(alone)) heard.push_back(static_cast<char>(h.Byte));
  EXPECT_EQ(heard, frame);

  for (std::uint64_t apart = kTicksPerBit / 2 + 1; apart <= 9 * kTicksPerBit + kTicksPerBit / 2; ++apart) {
    const Transmission both[] = {{0, frame}, {apart, frame}};
    const std::vector<HeardByte> line = HeardOnLine(both);
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.front().Byte, 0xFF) << "apart " << apart;
  }
  const Transmission together[] = {{0, frame}, {kTicksPerBit / 2, frame}};
  heard.clear();
  for (const HeardByte& h : HeardOnLine(together)) heard.push_back(static_cast<char>(h.Byte));
  EXPECT_EQ(heard, frame);
  // Different characters at the same time: the low level wins.
  const Transmission mixed[] = {{0, Bytes({0xF0})}, {0, Bytes({0x3C})}};
  const std::vector<HeardByte> anded = HeardOnLine(mixed);
  ASSERT_EQ(anded.size(), 1u);
  EXPECT_EQ(anded[0].Byte, 0x30);
}

// The keypad bus carries one address byte: a module above 255 listens on address byte 0,
// together with the module at 0; the module whose address is the low byte of it does not
// answer. Alone, the module above 255 answers requests to its address.
TEST(BusLine, AKeypadModuleAbove255ListensOnAddressByteZero) {
  {
    BusBench bench(BusOf(BusKind::Keypad, {"300:159:version=1.03", "44:159:version=1.05"}));
    const std::string version = bench.Ask(300, "Y");
    EXPECT_TRUE(ValidVersionReply(version));
    EXPECT_EQ(version.substr(0, 5), "V1.03");
    EXPECT_EQ(bench.Ask(44, "Y").substr(0, 5), "V1.05");
    EXPECT_EQ(bench.Ask(0, "I"), bench.Module(0).Tag());
  }
  {
    // The module at 0 shares the address byte: the two take turns answering it.
    BusBench bench(BusOf(BusKind::Keypad, {"300:159:version=1.03", "0:159:version=1.04"}));
    const std::string first = bench.Ask(300, "Y");
    const std::string second = bench.Ask(300, "Y");
    EXPECT_TRUE(ValidVersionReply(first));
    EXPECT_TRUE(ValidVersionReply(second));
    EXPECT_NE(first.substr(0, 5), second.substr(0, 5));
    EXPECT_EQ(bench.Bus->Contended(), 2);
    EXPECT_EQ(bench.Bus->Collisions(), 0);
  }
}

// Broadcasts: the modules act on start-ISP, erase, write and restart sent to the broadcast
// address and answer none of them; requests that want an answer are not taken from a
// broadcast.
TEST(BusLine, BroadcastsAreTakenSilently) {
  struct Case {
    BusKind Kind;
    std::vector<std::string> Modules;
    std::uint16_t Broadcast;
  };
  const std::vector<Case> cases = {
      {BusKind::Keypad, {"5:159", "6:159"}, 0x400},
      {BusKind::Expander, {"5:193", "6:194"}, 0x400},
      {BusKind::Reader, {"5:190", "6:286"}, 0x8000 | 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(BusKindName(c.Kind));
    BusBench bench(BusOf(c.Kind, c.Modules));
    EXPECT_EQ(bench.Ask(c.Broadcast, "\xA4"), "");
    EXPECT_EQ(bench.Ask(c.Broadcast, "Y"), "");
    EXPECT_EQ(bench.Ask(c.Broadcast, "\xF2"), "");
    EXPECT_EQ(bench.Ask(c.Broadcast, "\x8B", 2000), "");
    EXPECT_EQ(bench.Ctx.RxCount, 0);
    for (const BusModule& m : bench.Bus->Modules()) {
      EXPECT_TRUE(m.InIsp());
      EXPECT_EQ(m.Erases(), 1);
      EXPECT_EQ(m.Taken().count("Y"), 0u);
    }
  }
}

// The reader bus's configuration address: the packet identification request is answered by a
// reader or the adapter there with the 13-byte identification report beginning with "E" and
// the maker's vendor code; a module of unknown type keeps quiet.
TEST(BusLine, TheConfigurationAddressAnswersTheIdentificationRequest) {
  const auto vendor = MakerVendorCode();
  const std::string expected = Bytes({0x45, vendor[0], vendor[1], vendor[2]});
  struct Case {
    std::string Text;
    std::uint16_t HostType;
    bool Answers;
  };
  for (const Case& c : {Case{"127:190", 190, true}, Case{"127:225", 225, true}, Case{"127:999", 190, false}}) {
    SCOPED_TRACE(c.Text);
    BusBench bench(BusOf(BusKind::Reader, {c.Text}), c.HostType);
    bench.Ctx.PendingHeader = Bytes({0x61, 0x00});
    const std::string report = bench.Ask(127, "Y", 400);
    if (!c.Answers) {
      EXPECT_EQ(report, "");
      continue;
    }
    ASSERT_EQ(report.size(), 13u);
    EXPECT_EQ(report.substr(0, 4), expected);
    // The adapter takes the short mark at 127 from its own host type, a reader the long mark.
    EXPECT_TRUE(ValidVersionReply(bench.Ask(127, "Y")));
  }
}

// Bytes that make no frame, frames with bad checks and frames cut short do not stop the
// module from answering the next good frame; a cut frame that announced a long length is
// given up after a pause.
TEST(BusLine, TheReceiverRecoversFromBrokenFrames) {
  for (const BusCase& c : kOneModulePerBus) {
    SCOPED_TRACE(BusKindName(c.Kind));
    BusBench bench(BusOf(c.Kind, {c.Text}));
    bench.Ctx.BusAddress = c.Address;
    const std::string good = BuildFrame(bench.Ctx, "Y");
    std::string badCheck = good;
    badCheck.back() = static_cast<char>(badCheck.back() ^ 0x01);
    // A frame head announcing far more than follows.
    std::string longHead;
    if (c.Kind == BusKind::Reader) {
      longHead = Bytes({0xFF, 0x53, c.Address, 0xFF, 0xFF, 0x04});
    } else if (c.Kind == BusKind::Keypad) {
      longHead = Bytes({0xFF, 0xFF, c.Address, 0xF0, 0x81});
    } else {
      longHead = Bytes({0xFF, 0xFF, c.Address >> 8, c.Address & 0xFF, 0xF0, 0xFF});
    }
    bench.Wire.RSwrite(Bytes({0x00, 0x53, 0xFF, 0x12}) + badCheck);
    EXPECT_EQ(bench.Collect(80), "");
    EXPECT_GE(bench.Bus->BadFrames(), 1);
    bench.Wire.RSwrite(good.substr(0, 4));
    bench.Collect(50);
    bench.Wire.RSwrite(good);
    EXPECT_TRUE(ValidVersionReply(bench.Collect(80)));
    bench.Wire.RSwrite(longHead);
    bench.Collect(50);
    bench.Wire.RSwrite(good);
    EXPECT_TRUE(ValidVersionReply(bench.Collect(80)));
    if (c.Kind == BusKind::Reader) {
      // A declared length beyond any frame is dropped at once, not waited for.
      bench.Wire.RSwrite(longHead + good);
      EXPECT_TRUE(ValidVersionReply(bench.Collect(80)));
    }
  }
}

// Random bytes on the line never crash a module nor make it answer, and a good frame after
// them is answered.
TEST(BusLine, RandomBytesAreHarmless) {
  std::mt19937 random(11);
  for (const BusCase& c : kOneModulePerBus) {
    SCOPED_TRACE(BusKindName(c.Kind));
    BusFrameReader reader(c.Kind);
    std::uint64_t us = 0;
    for (int i = 0; i < 200000; ++i) {
      const auto request = reader.Feed(static_cast<std::uint8_t>(random() & 0xFFu), us);
      us += 260;
      if (request) {
        BusModule module(c.Kind, BusOf(c.Kind, {c.Text}).Modules[0]);
        module.Take(*request, us, 0.5);
      }
    }
    BusBench bench(BusOf(c.Kind, {c.Text}));
    std::string noise(3000, '\0');
    for (char& ch : noise) ch = static_cast<char>(random() & 0xFFu);
    bench.Wire.RSwrite(noise);
    bench.Collect(1500);  // the noise takes its time on the line
    EXPECT_TRUE(ValidVersionReply(bench.Ask(c.Address, "Y")));
  }
}

}  // namespace
}  // namespace quillon::sim
