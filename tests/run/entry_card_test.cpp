// The addressed cards: the search of addresses 0..15 on the 4800 bit/s even-parity bus, a
// card's garbage answered with that byte and "!", the bus without a card, whole updates.
#include "entry_table_bench.h"

namespace quillon {
namespace {

using entry_test::EntryBench;
using entry_test::InApplication;

sim::DeviceSetup Bus(std::uint16_t type, std::vector<std::uint8_t> cards, int silent = -1, int garbage = -1) {
  sim::DeviceSetup device = InApplication(type);
  device.Cards = std::move(cards);
  device.SilentCard = silent;
  device.GarbageCard = garbage;
  return device;
}

// The addresses the status showed, each once (it is shown at every turn of the search).
std::vector<std::string> Shown(const std::vector<std::string>& statuses) {
  std::vector<std::string> shown;
  for (const std::string& s : statuses)
    if (shown.empty() || shown.back() != s) shown.push_back(s);
  return shown;
}

std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> shown;
  for (int a = from; a <= to; ++a) shown.push_back("#" + std::to_string(a));
  return shown;
}

TEST(AddressedCardEntry, WholeUpdatesFindTheCardAndProgramIt) {
  struct Case {
    std::uint16_t Type;
    std::vector<std::uint8_t> Cards;
    int Silent;
    std::uint8_t Found;
    std::string Reply;
    std::int32_t BootBps;
    std::uint8_t AddressAfterRun;
  };
  const Case cases[] = {
      {14, {3}, -1, 3, "isp", 57600, 3},
      {15, {3}, -1, 3, "isp", 57600, 3},
      {16, {5}, -1, 5, "ist", 28800, 5},
      // 227 comes back from its restart in its boot loader: the repeat pass takes its "?"
      // without a search and keeps the remembered address, "auto".
      {227, {4}, -1, 4, "isc", 115200, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type);
    EntryBench e(c.Type);
    sim::DeviceSetup device = Bus(c.Type, c.Cards, c.Silent);
    e.ExpectWholeUpdate(device);
    EXPECT_NE(e.Bench.Wire.DeviceSent().find(std::string(1, static_cast<char>(c.Found)) + c.Reply), std::string::npos);
    EXPECT_EQ(e.Ctx.BusAddress, c.AddressAfterRun);
    // The bus, then the card's boot loader at the type's rate.
    const auto bus = std::find(e.Link.Lines.begin(), e.Link.Lines.end(), LineSetting{4800, 'E'});
    ASSERT_NE(bus, e.Link.Lines.end());
    ASSERT_NE(bus + 1, e.Link.Lines.end());
    EXPECT_EQ(bus[1], (LineSetting{c.BootBps, 'N'}));
  }
}

TEST(AddressedCardEntry, SearchVisitsEachAddressUntilTheCardAnswers) {
  EntryBench e(14);
  e.Bench.Connect(Bus(14, {3, 9}));
  e.Ctx.BusAddress = 255;
  const std::uint64_t start = e.Bench.NowMs();
  e.Enter();
  EXPECT_FALSE(e.Ctx.TimedOut);
  EXPECT_EQ(e.Ctx.BusAddress, 3);
  EXPECT_EQ(Shown(e.Bench.Board.Statuses), Numbered(0, 3));
  EXPECT_EQ(e.Bench.Wire.HostSent(), std::string("\x00ISP\x01ISP\x02ISP\x03ISP", 16));
  EXPECT_EQ(e.Link.Lines, (std::vector<LineSetting>{{4800, 'E'}, {57600, 'N'}}));
  EXPECT_EQ(e.Bench.Wire.DeviceSent(), std::string("\x03isp?", 5));
  // One address every 1.2 s: a quiet window, the request, a window for the answer.
  EXPECT_NEAR(static_cast<double>(e.Bench.NowMs() - start), 3 * 1200 + 600 + 100 + 100, 60);
}

TEST(AddressedCardEntry, AlternateTokenGoesFirstThenTheMainTokenBeforeTheSearchMovesOn) {
  // Type 15: each address is asked with "ISP" and then with "ISJ"; the card answers the
  // alternate token, and the boot loader then talks at 57600 bit/s.
  EntryBench e(15);
  e.Bench.Connect(Bus(15, {1}));
  e.Ctx.BusAddress = 255;
  e.Enter();
  EXPECT_FALSE(e.Ctx.TimedOut);
  EXPECT_EQ(e.Ctx.BusAddress, 1);
  EXPECT_EQ(Shown(e.Bench.Board.Statuses), Numbered(0, 1));
  EXPECT_EQ(e.Bench.Wire.HostSent(), std::string("\x00ISP\x00ISJ\x01ISP", 12));
  EXPECT_EQ(e.Bench.Wire.DeviceSent(), std::string("\x01isp?", 5));
  EXPECT_EQ(e.Link.Lines, (std::vector<LineSetting>{{4800, 'E'}, {57600, 'N'}}));
}

TEST(AddressedCardEntry, GarbageIsAnsweredWithItsFirstByteAndTheCardIsAskedAgain) {
  // The card at 2 answers its first request with 05 and two bytes that match nothing.
  EntryBench e(14);
  e.Bench.Connect(Bus(14, {2}, -1, 2));
  e.Ctx.BusAddress = 255;
  e.Enter();
  EXPECT_FALSE(e.Ctx.TimedOut);
  EXPECT_EQ(e.Ctx.BusAddress, 2);
  EXPECT_EQ(Shown(e.Bench.Board.Statuses), Numbered(0, 2));  // the search stays at address 2
  EXPECT_EQ(e.Bench.Wire.HostSent(), std::string("\x00ISP\x01ISP\x02ISP\x05!", 14));
}

TEST(AddressedCardEntry, BusWithoutAnAnsweringCardEndsAfterAddressFifteen) {
  EntryBench e(14);
  e.Bench.Connect(Bus(14, {7}, 7));  // its only card is silent
  e.Ctx.BusAddress = 255;
  e.Enter();
  EXPECT_FALSE(e.Ctx.TimedOut);
  EXPECT_EQ(e.Ctx.Countdown, 1200u);
  EXPECT_EQ(e.Ctx.BusAddress, 255);
  EXPECT_EQ(Shown(e.Bench.Board.Statuses), Numbered(0, 15));
  EXPECT_EQ(e.Link.Lines, (std::vector<LineSetting>{{4800, 'E'}}));
}

}  // namespace
}  // namespace quillon
