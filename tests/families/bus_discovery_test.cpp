#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "families/bus/bus_procedures.h"
#include "families/bus/module_list.h"
#include "families/bus/version_reply.h"
#include "protocol/isp.h"
#include "scripted_bus.h"

namespace quillon {
namespace {

using bus_test::BusBench;
using bus_test::Framing;
using bus_test::Module;

// Message boxes are answered from a queue (empty: OK, or No for a question) and recorded; the
// module list is answered by a function (none: confirmed as it is) and every showing counted.
class ListOperator final : public Operator {
 public:
  // Every text passed to ShowMessage, in order. Tests compare the whole vector, so an unexpected
  // extra box fails them.
  std::vector<std::string> Messages;
  // Consumed front first, one reply per box; once empty, ShowMessage falls back to its default
  // answer.
  std::vector<BoxReply> Replies;
  // The test may change the Checked flags of the list it gets, and return false to cancel the
  // dialog.
  std::function<bool(ModuleListRecord&)> OnList;
  // Counts each call to ChooseModules, cancelled ones included; unattended runs expect 0.
  int ListShown = 0;

  // The text is recorded before answering, so queued answers still leave a trace. An unscripted Ok
  // box gets Ok, and any other box gets No, so a question the test did not script is refused.
  BoxReply ShowMessage(BoxKind, BoxButtons buttons, const std::string& text) override {
    Messages.push_back(text);
    if (!Replies.empty()) {
      const BoxReply r = Replies.front();
      // Erasing the front keeps the replies in the order the test listed them.
      Replies.erase(Replies.begin());
      return r;
    }
    return buttons == BoxButtons::Ok ? BoxReply::Ok : BoxReply::No;
  }
  // Any choice dialog gets a value-initialised ChoiceResult.
  ChoiceResult Choose(const ChoiceDialog&) override { return {}; }
  bool ChooseModules(ModuleListRecord& list) override {
    ++ListShown;
    return OnList ? OnList(list) : true;
  }
};

// Builds a simulated module with version "1.01" unless given. Other Module fields keep their
// defaults, and tests set them afterwards (Language, Tag, MissesBroadcastEntry, CheckA/CheckB).
Module At(std::uint16_t address, std::uint16_t type, const std::string& version = "1.01") {
  Module m;
  m.Address = address;
  m.Type = type;
  m.Version = version;
  return m;
}

// The version text a module's description gives (marker and type byte left out).
std::string VersionTextOf(const Module& m) {
  // The block goes through the same ParseDescription the product uses, so expected list text
  // follows the parser rather than a hard-coded string. The zero-initialised array leaves any
  // bytes past the block at zero.
  const std::string block = bus_test::DescriptionOf(m);
  std::array<std::uint8_t, kDescriptionBlockSize> bytes{};
  std::copy(block.begin(), block.end(), bytes.begin());
  FirmwareImageRecord parsed;
  ParseDescription(parsed, DescriptionBlock{bytes});
  return parsed.Description.substr(2);
}

// Pads with spaces and never truncates: ("AB", 4) gives "AB  ", and ("ABCDE", 4) returns "ABCDE"
// unchanged.
std::string Padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

// One discovery run: a bench plus its operator. The Context keeps a pointer to this object's
// Dialogs member, so a BusRun has to stay where it was built while discovery uses it.
struct BusRun {
  BusBench Bench;
  ListOperator Dialogs;
  BusRun(std::uint16_t type, Framing framing, std::vector<Module> modules) : Bench(type, framing) {
    Bench.Bus.Modules = std::move(modules);
    Bench.Ctx.Dialogs = &Dialogs;
  }
  Context& Ctx() { return Bench.Ctx; }
  // Linear search by Object, which holds the module address. It gives nullptr when the list has no
  // line for that address, so callers assert before dereferencing.
  const ModuleListItem* Item(std::uint16_t address) const {
    for (const ModuleListItem& item : Bench.Ctx.ModuleList.Items)
      if (item.Object == address) return &item;
    return nullptr;
  }
  // Stops the run (as the Stop key does, at the next message pass) when the n-th request
  // with this code has been heard.
  void StopAt(std::uint8_t code, std::size_t n) {
    // OnRequest runs for every request the bus hears, so the size check sees the count including
    // the current one. The stopAtMs_ test makes only the first match schedule a stop. Queuing
    // IspStop with delay 0 instead of calling it here lets the stop land on the next pass, as a
    // key press would. Setting OnRequest replaces any earlier hook.
    Bench.Bus.OnRequest = [this, code, n](const bus_test::Request&) {
      if (Bench.Bus.HeardCode(code).size() == n && !stopAtMs_) {
        stopAtMs_ = Bench.NowMs();
        Bench.Clock.After(0, [this] { IspStop(Bench.Ctx); });
      }
    };
  }
  // Stays 0 until the n-th request is heard, so a test can assert that the stop actually fired.
  std::uint32_t StopAtMs() const { return stopAtMs_; }

 private:
  std::uint32_t stopAtMs_ = 0;
};

// ---- the three buses with several modules each ----

TEST(BusDiscovery, FindsAndListsTheModulesOfEachBus) {
  // Carried lists the types the firmware image carries. Tagged says whether modules report the tag
  // "TG01". Broadcast is the expected broadcast address.
  struct Case {
    const char* What;
    std::uint16_t DeviceType;
    Framing Bus;
    std::vector<Module> Modules;
    std::vector<std::uint16_t> Carried;
    bool Tagged;
    std::uint16_t Broadcast;
  };
  // On the reader bus, 126 and 125 are taken, and the expected broadcast is the next address down,
  // 124, flagged with 0x8000.
  const std::vector<Case> cases = {
      {"keypad bus", 159, Framing::B, {At(3, 159), At(17, 159), At(200, 159)}, {159}, true, kNoBusAddress},
      {"reader bus", 190, Framing::C, {At(3, 190), At(60, 217), At(125, 190), At(126, 217)}, {190, 217}, true,
       0x8000 | 124},
      // The longer name of 194 comes after 193: every line is padded to it.
      {"expander bus", 193, Framing::A, {At(1, 193), At(40, 194), At(700, 193)}, {193, 194}, false,
       kNoBusAddress},
  };
  for (const Case& c : cases) {
    // A fresh run per case, so module tables and recorded requests never leak between buses.
    BusRun run(c.DeviceType, c.Bus, c.Modules);
    for (std::uint16_t t : c.Carried) run.Bench.Carry({t});
    discoverBusModules(run.Ctx());
    EXPECT_FALSE(run.Ctx().TimedOut) << c.What;
    EXPECT_EQ(run.Dialogs.ListShown, 1) << c.What;
    EXPECT_EQ(run.Ctx().BroadcastAddress, c.Broadcast) << c.What;
    ASSERT_EQ(run.Ctx().ModuleList.Items.size(), c.Modules.size()) << c.What;
    // 8 is the length of the "0x" + four hex digits + " (" prefix. With names of 5 and 7
    // characters the width is 15, and every name is padded to 7.
    std::size_t width = 0;
    for (const Module& m : c.Modules) width = std::max(width, 8 + test::DeviceNameOf(m.Type).size());
    for (std::size_t i = 0; i < c.Modules.size(); ++i) {
      const Module& m = c.Modules[i];
      // BusModuleTable is indexed directly by bus address.
      const BusModule& found = run.Ctx().BusModuleTable[m.Address];
      EXPECT_EQ(found.Type, m.Type) << c.What << " " << m.Address;
      EXPECT_EQ(found.Language, 1) << c.What;
      EXPECT_EQ(found.TagText, c.Tagged ? "TG01" : "") << c.What;
      const ModuleListItem& item = run.Ctx().ModuleList.Items[i];
      EXPECT_EQ(item.Object, m.Address) << c.What;
      // A line reads address, padded name, "):  v", then the version text the module's description
      // gives.
      const std::string expected = "0x" + HexText(m.Address, 4) + " (" +
                                   Padded(test::DeviceNameOf(m.Type), width - 8) + "):  v" + VersionTextOf(m);
      EXPECT_EQ(item.Text, expected) << c.What;
      EXPECT_TRUE(item.Enabled) << c.What;
      EXPECT_TRUE(item.Checked) << c.What;
    }
    // Here every module is enabled, so the enabled count equals the module count.
    EXPECT_EQ(run.Ctx().EnabledModuleCount, static_cast<std::int32_t>(c.Modules.size())) << c.What;
    EXPECT_EQ(run.Ctx().ModuleList.Caption, "Choose which ones you want to update");
    // Nobody else was taken for a module.
    std::size_t present = 0;
    // Scans the whole address range so that a module recorded at any address that holds none is
    // caught.
    for (std::uint32_t a = 0; a < kBusAddresses; ++a)
      if (run.Ctx().BusModuleTable[static_cast<std::uint16_t>(a)].Type != kModuleAbsent) ++present;
    EXPECT_EQ(present, c.Modules.size()) << c.What;
  }
}

// A keypad module above 255 is addressed with address byte 0 in its frames.
TEST(BusDiscovery, KeypadModuleAboveTheAddressByte) {
  // 700 does not fit the address byte, and in hex it is 0x02BC, the four digits the list line
  // shows.
  BusRun run(159, Framing::B, {At(700, 159)});
  run.Bench.Carry({159});
  discoverBusModules(run.Ctx());
  EXPECT_EQ(run.Ctx().BusModuleTable[700].Type, 159);
  ASSERT_NE(run.Item(700), nullptr);
  EXPECT_TRUE(run.Item(700)->Checked);
  EXPECT_EQ(run.Item(700)->Text.substr(0, 8), "0x02BC (");
  // Every version request ('Y') to this module carries address byte 0.
  for (const auto& r : run.Bench.Bus.HeardCode('Y')) EXPECT_EQ(r.Address, 0);
}

// ---- what a module's answers make of its list line ----

TEST(BusDiscovery, ModulesThatCannotOrNeedNotBeUpdated) {
  // Two modules on one address conflict. Type 400 is not a known type. "1.00" equals the carried
  // version. Language 2 differs from the file. Type 195 is not carried. Only "fine" should end up
  // checked.
  Module conflictA = At(5, 193, "1.01");
  Module conflictB = At(5, 193, "1.02");
  Module unknown = At(9, 400);
  Module current = At(12, 193, "1.00");
  Module otherLanguage = At(14, 193);
  otherLanguage.Language = 2;
  Module notCarried = At(20, 195);
  Module fine = At(30, 193);
  BusRun run(193, Framing::A, {conflictA, conflictB, unknown, current, otherLanguage, notCarried, fine});
  // The image carries type 193 at version "1.00", so 1.01 modules are newer and 1.00 ones are
  // current.
  run.Bench.Carry({193}, "1.00");
  discoverBusModules(run.Ctx());
  ASSERT_FALSE(run.Ctx().TimedOut);
  struct Expect {
    std::uint16_t Address;
    std::uint16_t Type;
    std::string TextEnd;
    bool Enabled;
    bool Checked;
  };
  const Expect expects[] = {
      {5, kModuleConflict, "0x0005 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)", false, false},
      {9, 400, "0x0009 (UNKNOWN TYPE 400)", false, false},
      {12, 193, VersionTextOf(current), true, false},
      {14, 193, VersionTextOf(otherLanguage), false, false},
      {20, 195, VersionTextOf(notCarried), false, false},
      {30, 193, VersionTextOf(fine), true, true},
  };
  for (const Expect& e : expects) {
    EXPECT_EQ(run.Ctx().BusModuleTable[e.Address].Type, e.Type) << e.Address;
    const ModuleListItem* item = run.Item(e.Address);
    ASSERT_NE(item, nullptr) << e.Address;
    EXPECT_TRUE(item->Text.ends_with(e.TextEnd)) << item->Text;
    EXPECT_EQ(item->Enabled, e.Enabled) << e.Address;
    EXPECT_EQ(item->Checked, e.Checked) << e.Address;
  }
  // Counts enabled lines, not checked ones: the current module at 12 and "fine" at 30.
  EXPECT_EQ(run.Ctx().EnabledModuleCount, 2);
  // The conflict took all nine version tries and nothing else.
  std::size_t tries = 0;
  // Adding a bool counts the version requests addressed to 5.
  for (const auto& r : run.Bench.Bus.HeardCode('Y')) tries += r.Address == 5;
  EXPECT_EQ(tries, 9u);
  // A conflicted address gets no 'W' request at all.
  for (const auto& r : run.Bench.Bus.HeardCode('W')) EXPECT_NE(r.Address, 5);
}

// With ContainerKind 1 the tag takes part in the up-to-date comparison.
TEST(BusDiscovery, TagDecidesWhetherAModuleIsUpToDate) {
  struct Case {
    std::uint8_t Kind;
    std::string ModuleTag;
    bool Checked;
  };
  // Kind 1 with the carried tag is up to date and left unchecked. Kind 1 with another tag is
  // checked. Kind 0 ignores the tag, so the equal version leaves it unchecked.
  const Case cases[] = {{1, "TG01", false}, {1, "TG02", true}, {0, "TG02", false}};
  for (const Case& c : cases) {
    Module m = At(3, 159, "1.00");
    m.Tag = c.ModuleTag;
    BusRun run(159, Framing::B, {m});
    run.Bench.Carry({159}, "1.00", "TG01");
    run.Ctx().FirmwareImage.ContainerKind = c.Kind;
    // Unattended: an operator would be shown the list until something is checked.
    run.Ctx().Unattended = true;
    discoverBusModules(run.Ctx());
    ASSERT_NE(run.Item(3), nullptr);
    EXPECT_EQ(run.Item(3)->Checked, c.Checked) << int{c.Kind} << c.ModuleTag;
    EXPECT_TRUE(run.Item(3)->Enabled);
  }
}

TEST(BusDiscovery, LanguageMismatch) {
  struct Case {
    std::uint8_t Forced, Module, File;
    bool Mismatch;
  };
  // The table pins languageMismatch case by case. With 255 as the first argument, module 1 against
  // file 4 mismatches, 255 on the module side never does, and pairs such as 2/3 or 9/15 pass in
  // either order. With another first argument, both the module and the file value still matter:
  // (4,1,1) and (2,1,3) mismatch, while (1,4,1) and (2,2,3) do not.
  const Case cases[] = {
      {255, 1, 1, false}, {255, 1, 4, true},  {255, 255, 4, false}, {255, 2, 3, false}, {255, 3, 2, false},
      {255, 9, 15, false}, {255, 15, 9, false}, {255, 2, 9, true},  {255, 3, 15, true}, {4, 255, 4, false},
      {4, 1, 1, true},     {4, 4, 1, true},    {1, 4, 1, false},    {2, 2, 3, false},    {2, 3, 2, false},
      {9, 15, 9, false},   {3, 1, 2, true},  {2, 1, 3, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(languageMismatch(c.Forced, c.Module, c.File), c.Mismatch)
        << int{c.Forced} << " " << int{c.Module} << " " << int{c.File};
}

// ---- the expander bus's rounds ----

TEST(BusDiscovery, EmptyExpanderBus) {
  // No modules and nothing carried, so every round of the expander scan comes back empty.
  BusRun run(193, Framing::A, {});
  discoverBusModules(run.Ctx());
  // Ten broadcast 0xA4 starts whose gaps shrink by 60 ms per round: 860, 800, and so on down to
  // 380 ms, each allowed 5 ms of slack.
  const auto entries = run.Bench.Bus.HeardCode(0xA4);
  ASSERT_EQ(entries.size(), 10u);
  for (std::size_t r = 0; r + 1 < entries.size(); ++r) {
    const std::uint64_t gapMs = (entries[r + 1].AtUs - entries[r].AtUs) / 1000;
    EXPECT_GE(gapMs, 860 - 60 * r) << r;
    EXPECT_LE(gapMs, 860 - 60 * r + 5) << r;
    EXPECT_EQ(entries[r].Address, kNoBusAddress);
  }
  // Two halves, three tries each, in each round.
  EXPECT_EQ(run.Bench.Bus.HeardCode(0xFD).size(), 6u);
  EXPECT_EQ(run.Bench.Bus.HeardCode(0xFE).size(), 6u);
  // Exactly one message and no list. TimedOut and StopRequested are both set, and no version
  // request is sent.
  EXPECT_EQ(run.Dialogs.Messages, std::vector<std::string>{"No one was found."});
  EXPECT_TRUE(run.Ctx().TimedOut);
  EXPECT_TRUE(run.Ctx().StopRequested);
  EXPECT_EQ(run.Dialogs.ListShown, 0);
  EXPECT_TRUE(run.Bench.Bus.HeardCode('Y').empty());
}

// The message is not shown while its automatic answer runs; the run stops all the same.
TEST(BusDiscovery, NobodyFoundWithItsAnswerRemembered) {
  BusRun run(159, Framing::B, {});
  // With the remembered answer at 2, the run uses it instead of showing the box and leaves it at
  // 1.
  run.Ctx().RunState.RememberedYes.Bus1 = 2;
  discoverBusModules(run.Ctx());
  EXPECT_TRUE(run.Dialogs.Messages.empty());
  EXPECT_EQ(run.Ctx().RunState.RememberedYes.Bus1, 1);
  EXPECT_TRUE(run.Ctx().TimedOut);
  EXPECT_TRUE(run.Ctx().StopRequested);
}

// A module that answers in its firmware but misses the broadcast start of ISP mode is read
// last: two restarts to everybody, then five starts addressed to it.
TEST(BusDiscovery, LateExpanderIsRestartedAndEnteredOnItsOwn) {
  // The middle module misses the broadcast start, while the modules at 1 and 9 are read normally.
  Module late = At(3, 193);
  late.MissesBroadcastEntry = true;
  BusRun run(193, Framing::A, {At(1, 193), late, At(9, 193)});
  run.Bench.Carry({193});
  discoverBusModules(run.Ctx());
  ASSERT_FALSE(run.Ctx().TimedOut);
  EXPECT_EQ(run.Ctx().BusModuleTable[3].Type, 193);
  EXPECT_TRUE(run.Item(3)->Checked);
  // Two broadcast 0xF4 restarts, at least 2400 ms apart.
  const auto restarts = run.Bench.Bus.HeardCode(0xF4);
  ASSERT_EQ(restarts.size(), 2u);
  EXPECT_EQ(restarts[0].Address, kNoBusAddress);
  EXPECT_GE((restarts[1].AtUs - restarts[0].AtUs) / 1000, 2400u);
  std::vector<std::uint64_t> addressed;
  // Keeps only the 0xA4 starts addressed to the late module. Five are expected, with gaps of at
  // least 600, 500, 400 and 300 ms.
  for (const auto& r : run.Bench.Bus.HeardCode(0xA4))
    if (r.Address == 3) addressed.push_back(r.AtUs);
  ASSERT_EQ(addressed.size(), 5u);
  for (std::size_t i = 0; i + 1 < addressed.size(); ++i)
    EXPECT_GE((addressed[i + 1] - addressed[i]) / 1000, 600 - 100 * i);
  // The late module was read after the others.
  const auto versions = run.Bench.Bus.HeardCode('Y');
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(versions.back().Address, 3);
  // The first version request precedes the first restart, so the other modules were read before
  // the late one was restarted.
  EXPECT_LT(run.Bench.Bus.HeardCode('Y').front().AtUs, restarts[0].AtUs);
}

// Type 200 forgets the first round (a late module stays unfound) and reads no registers.
TEST(BusDiscovery, Type200SkipsTheFirstRoundAndTheRegisterRead) {
  // With device type 200 the late module is never found, so the list holds only address 1.
  Module late = At(3, 200);
  late.MissesBroadcastEntry = true;
  BusRun run(200, Framing::A, {At(1, 200), late});
  run.Bench.Carry({200});
  discoverBusModules(run.Ctx());
  ASSERT_FALSE(run.Ctx().TimedOut);
  EXPECT_EQ(run.Ctx().BusModuleTable[1].Type, 200);
  EXPECT_EQ(run.Ctx().BusModuleTable[3].Type, kModuleAbsent);
  EXPECT_EQ(run.Ctx().ModuleList.Items.size(), 1u);
  // Neither the register read (0xDD) nor the restart (0xF4) is sent, but 'W' requests still are.
  EXPECT_TRUE(run.Bench.Bus.HeardCode(0xDD).empty());
  EXPECT_TRUE(run.Bench.Bus.HeardCode(0xF4).empty());
  EXPECT_FALSE(run.Bench.Bus.HeardCode('W').empty());
}

// Every fifth module the start of ISP mode goes once more to the module read last.
TEST(BusDiscovery, StartOfIspModeRepeatedEveryFifthModule) {
  std::vector<Module> modules;
  for (std::uint16_t a = 10; a < 20; ++a) modules.push_back(At(a, 193));
  BusRun run(193, Framing::A, modules);
  run.Bench.Carry({193});
  discoverBusModules(run.Ctx());
  std::vector<std::uint16_t> repeated;
  // Broadcast starts are filtered out; with modules at 10 through 19, only the addressed repeats
  // to 13 and 18 remain.
  for (const auto& r : run.Bench.Bus.HeardCode(0xA4))
    if (r.Address != kNoBusAddress) repeated.push_back(r.Address);
  EXPECT_EQ(repeated, (std::vector<std::uint16_t>{13, 18}));
  EXPECT_EQ(run.Ctx().ModuleList.Items.size(), 10u);

  // Keypads are brought into ISP mode only when they are prepared for their update: none
  // that the operator may leave out is started early.
  std::vector<Module> keypads;
  for (std::uint16_t a = 10; a < 20; ++a) keypads.push_back(At(a, 159));
  BusRun keypadRun(159, Framing::B, keypads);
  keypadRun.Bench.Carry({159});
  discoverBusModules(keypadRun.Ctx());
  // A keypad bus sends no 0xA4 during discovery, yet all ten keypads are still listed.
  EXPECT_TRUE(keypadRun.Bench.Bus.HeardCode(0xA4).empty());
  EXPECT_EQ(keypadRun.Ctx().ModuleList.Items.size(), 10u);
}

// ---- the reader bus ----

TEST(BusDiscovery, ReaderBusFreeAddressAndRangeRequests) {
  // 124 to 126 are taken, so the broadcast moves down to 123. Address 0 is still found.
  BusRun run(190, Framing::C, {At(126, 190), At(125, 190), At(124, 190), At(0, 190)});
  run.Bench.Carry({190});
  discoverBusModules(run.Ctx());
  EXPECT_EQ(run.Ctx().BroadcastAddress, 0x8000 | 123);
  // Every 0xFC range request goes to the broadcast address 123.
  const auto ranges = run.Bench.Bus.HeardCode(0xFC);
  ASSERT_FALSE(ranges.empty());
  for (const auto& r : ranges) EXPECT_EQ(r.Address, 123);
  EXPECT_EQ(ranges.front().Bytes, std::string("\xFC\x00\x00\x00\x7E", 5));
  EXPECT_EQ(run.Ctx().ModuleList.Items.size(), 4u);
  EXPECT_EQ(run.Ctx().BusModuleTable[0].Type, 190);
}

TEST(BusDiscovery, ReaderBusWithOnlyTheConfigurationAddress) {
  // The report is a leading byte, the maker's vendor code bytes and nine filler bytes. "stranger"
  // flips the low bit of the first vendor byte. Only the exact maker report lists the module at
  // 127. A differing, truncated or empty report ends with "No one was found." and a stop.
  std::string maker{'\x45'};
  for (std::uint8_t v : MakerVendorCode()) maker.push_back(static_cast<char>(v));
  maker += std::string(9, '\x07');
  std::string stranger = maker;
  stranger[1] = static_cast<char>(stranger[1] ^ 0x01);
  struct Case {
    std::string Report;
    bool Found;
  };
  const Case cases[] = {{maker, true}, {stranger, false}, {maker.substr(0, 12), false}, {"", false}};
  for (const Case& c : cases) {
    BusRun run(190, Framing::C, {At(127, 190)});
    run.Bench.Carry({190});
    run.Bench.Bus.IdentificationReport = c.Report;
    discoverBusModules(run.Ctx());
    // The 0x61 identification request is sent in every case, whatever the report.
    EXPECT_FALSE(run.Bench.Bus.HeardCode(0x61).empty());
    if (c.Found) {
      ASSERT_EQ(run.Ctx().ModuleList.Items.size(), 1u);
      EXPECT_EQ(run.Ctx().ModuleList.Items[0].Object, 0x007F);
      EXPECT_TRUE(run.Ctx().ModuleList.Items[0].Text.starts_with("0x007F ("));
      EXPECT_FALSE(run.Ctx().TimedOut);
    } else {
      EXPECT_EQ(run.Dialogs.Messages, std::vector<std::string>{"No one was found."}) << c.Report.size();
      EXPECT_TRUE(run.Ctx().StopRequested);
    }
  }
}

// The adapter 225 at 127 is compared with the carried firmware instead of being listed.
TEST(BusDiscovery, AdapterComparedWithTheCarriedFirmware) {
  // The same version with the carried tag ends without a question, with exit code 5 and status
  // "the same". A different tag or a newer version asks "Continue ?": Yes goes on, and No sets
  // TimedOut while the exit code stays 0.
  struct Case {
    std::string Version;
    std::string Tag;
    std::vector<BoxReply> Replies;
    bool Asked;
    bool TimedOut;
    std::uint32_t ExitCode;
  };
  const Case cases[] = {
      {"1.00", "TG01", {}, false, true, 5},
      {"1.00", "TG09", {BoxReply::Yes}, true, false, 0},
      {"1.01", "TG01", {BoxReply::Yes}, true, false, 0},
      {"1.01", "TG01", {BoxReply::No}, true, true, 0},
  };
  for (const Case& c : cases) {
    Module adapter = At(127, 225, c.Version);
    adapter.Tag = c.Tag;
    BusRun run(225, Framing::C, {adapter});
    run.Bench.Carry({225}, "1.00", "TG01");
    run.Dialogs.Replies = c.Replies;
    discoverBusModules(run.Ctx());
    // In every case the adapter gets no range scan and broadcast 127, and the list dialog is never
    // shown.
    EXPECT_TRUE(run.Bench.Bus.HeardCode(0xFC).empty());
    EXPECT_EQ(run.Ctx().BroadcastAddress, 127);
    EXPECT_EQ(run.Ctx().KeepAliveCounter, 1);
    EXPECT_EQ(run.Dialogs.ListShown, 0);
    EXPECT_EQ(run.Dialogs.Messages.size(), c.Asked ? 1u : 0u) << c.Version << c.Tag;
    if (c.Asked) {
      EXPECT_EQ(run.Dialogs.Messages[0], "Continue ?");
    }
    EXPECT_EQ(run.Ctx().TimedOut, c.TimedOut) << c.Version << c.Tag;
    EXPECT_FALSE(run.Ctx().StopRequested);
    EXPECT_EQ(run.Ctx().ExitCode, c.ExitCode);
    ASSERT_EQ(run.Ctx().ModuleList.Items.size(), 1u);
    EXPECT_EQ(run.Ctx().ModuleList.Items[0].Object, 127);
    const auto& statuses = run.Bench.Board.Statuses;
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), c.ExitCode == 5 ? "the same" : "new");
    // The statuses include the adapter's version and end with "the same" or "new".
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), c.Version), statuses.end());
  }
}

// ---- the operator's choice ----

TEST(BusDiscovery, OperatorChoice) {
  struct Case {
    const char* What;
    bool Unattended;
    std::vector<std::function<bool(ModuleListRecord&)>> Answers;
    int Shown;
    bool TimedOut;
  };
  // "none" unchecks everything, which makes the list come back. "checkFirst" then checks the first
  // line so the choice is accepted.
  const auto keep = [](ModuleListRecord&) { return true; };
  const auto cancel = [](ModuleListRecord&) { return false; };
  const auto none = [](ModuleListRecord& list) {
    for (ModuleListItem& item : list.Items) item.Checked = false;
    return true;
  };
  const auto checkFirst = [](ModuleListRecord& list) {
    list.Items.at(0).Checked = true;
    return true;
  };
  const std::vector<Case> cases = {
      {"confirmed", false, {keep}, 1, false},
      {"cancelled", false, {cancel}, 1, true},
      {"nothing checked, asked again", false, {none, none, checkFirst}, 3, false},
      {"nothing checked, then cancelled", false, {none, cancel}, 2, true},
      {"unattended", true, {}, 0, false},
  };
  for (const Case& c : cases) {
    BusRun run(159, Framing::B, {At(3, 159), At(4, 159)});
    run.Bench.Carry({159});
    run.Ctx().Unattended = c.Unattended;
    std::size_t next = 0;
    // at() throws if the list is shown more often than the case scripted, which fails the test
    // instead of reading past the answers.
    run.Dialogs.OnList = [&](ModuleListRecord& list) { return c.Answers.at(next++)(list); };
    discoverBusModules(run.Ctx());
    EXPECT_EQ(run.Dialogs.ListShown, c.Shown) << c.What;
    EXPECT_EQ(run.Ctx().TimedOut, c.TimedOut) << c.What;
    // A cancelled list sets TimedOut but never StopRequested.
    EXPECT_FALSE(run.Ctx().StopRequested) << c.What;
    if (!c.TimedOut) {
      // The enabled count stays 2 however many lines the operator checked.
      EXPECT_EQ(run.Ctx().EnabledModuleCount, 2) << c.What;
    }
  }
}

// Nothing can be updated: the list is shown once, and an unattended run takes it as it is.
TEST(BusDiscovery, NothingToChooseIsShownOnce) {
  for (bool unattended : {false, true}) {
    // Nothing is carried, so the only module is disabled and there is nothing to choose.
    BusRun run(159, Framing::B, {At(3, 159)});
    run.Ctx().Unattended = unattended;
    discoverBusModules(run.Ctx());
    EXPECT_EQ(run.Dialogs.ListShown, unattended ? 0 : 1);
    EXPECT_EQ(run.Ctx().EnabledModuleCount, 0);
    EXPECT_FALSE(run.Ctx().TimedOut);
    ASSERT_EQ(run.Ctx().ModuleList.Items.size(), 1u);
    EXPECT_FALSE(run.Item(3)->Enabled);
  }
}

// ---- the list on its own ----

TEST(ModuleList, NamesEndInOneColumn) {
  // Builds the list straight from a hand-filled table, without any bus traffic.
  test::Harness h;
  Context& ctx = h.Ctx;
  // Reset first, so that only the five entries below count as modules.
  ctx.BusModuleTable.Reset(kModuleAbsent);
  const std::pair<std::uint16_t, std::uint16_t> modules[] = {{1, 193}, {2, kModuleConflict}, {3, 194}, {4, 196}, {5, 193}};
  for (const auto& [address, type] : modules) ctx.BusModuleTable[address].Type = type;
  BuildModuleList(ctx);
  ASSERT_EQ(ctx.ModuleList.Items.size(), 5u);
  // The column is where "): " starts, set by the longest name (type 196). The conflict line at
  // index 1 has its own text and is left out of the check.
  const std::size_t column = ctx.ModuleList.Items[0].Text.find("): ");
  EXPECT_EQ(column, 8 + test::DeviceNameOf(196).size());
  for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(ctx.ModuleList.Items[i].Text.find("): "), column) << i;
  EXPECT_EQ(ctx.ModuleList.Items[0].Text, "0x0001 (" + Padded(test::DeviceNameOf(193), column - 8) + "):  ???");
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(ctx.ModuleList.Items[i].Object, modules[i].first);
}

TEST(ModuleList, HeightGrowsUpTo32Rows) {
  struct Case {
    std::uint16_t Items;
    int Form;
    int List;
  };
  // One to four items give a 136 form and a 68 list. Each further row adds 16: 5 items give 152
  // and 84, and 32 items give 136 + 28 × 16 = 584. Beyond 32 the heights stay capped. The form is
  // always 68 taller than the list.
  const Case cases[] = {{1, 136, 68}, {4, 136, 68}, {5, 152, 84}, {32, 584, 516}, {33, 584, 516}, {200, 584, 516}};
  for (const Case& c : cases) {
    test::Harness h;
    h.Ctx.BusModuleTable.Reset(kModuleAbsent);
    // Addresses are spread five apart, so the list follows table order rather than consecutive
    // addresses.
    for (std::uint16_t a = 0; a < c.Items; ++a) h.Ctx.BusModuleTable[static_cast<std::uint16_t>(a * 5)].Type = 159;
    BuildModuleList(h.Ctx);
    EXPECT_EQ(h.Ctx.ModuleList.Items.size(), c.Items);
    EXPECT_EQ(h.Ctx.ModuleList.FormHeight, c.Form) << c.Items;
    EXPECT_EQ(h.Ctx.ModuleList.ListHeight, c.List) << c.Items;
  }
}

// ---- the version answer ----

TEST(VersionReply, FormAndChecks) {
  struct Case {
    std::string Reply;
    bool Good;
  };
  // The explicit length keeps the embedded NUL; the reply is 11 bytes.
  const std::string good{"V1.23\x00\xC1\x5A\xC3\xA5\x3C", 11};
  std::string badCheck = good;
  // The variants change one check byte, the dot, the case of the leading V, or the length (10, 12
  // and 0 bytes); each of them must be rejected.
  badCheck[9] = '\xA4';
  std::string noDot = good;
  noDot[2] = ',';
  std::string noV = good;
  noV[0] = 'v';
  const Case cases[] = {{good, true}, {badCheck, false}, {noDot, false}, {noV, false}, {good.substr(0, 10), false},
                        {good + "x", false}, {"", false}};
  for (const Case& c : cases) {
    std::string reply = c.Reply;
    // SettleVersionReply both checks the reply and rewrites it in place. On success, the trailing
    // bytes become those of the expected string, and the type and digits are read from the settled
    // reply.
    EXPECT_EQ(SettleVersionReply(reply), c.Good) << c.Reply.size();
    if (c.Good) {
      EXPECT_EQ(reply, std::string("V1.23\x00\xC1\x00\x00\xFF\xFF", 11));
      EXPECT_EQ(VersionReplyType(reply), 193);
      EXPECT_EQ(VersionReplyDigits(reply), "1.23");
    }
  }
}

// ---- Stop and the unattended limits ----

TEST(BusDiscovery, StopEndsEveryPhasePromptly) {
  struct Case {
    const char* What;
    std::uint16_t DeviceType;
    Framing Bus;
    std::vector<Module> Modules;
    std::uint8_t Code;
    std::size_t Nth;
  };
  // Two versions on address 5 keep the version loop retrying, so the stop lands inside that loop.
  Module a = At(5, 193, "1.01");
  Module b = At(5, 193, "1.02");
  const std::vector<Case> cases = {
      {"group scan", 159, Framing::B, {At(3, 159), At(600, 159)}, 0xFD, 7},
      {"range scan", 190, Framing::C, {At(3, 190), At(90, 190)}, 0xFC, 4},
      {"start of ISP mode", 193, Framing::A, {At(3, 193)}, 0xA4, 3},
      {"version loop", 193, Framing::A, {a, b}, 'Y', 4},
  };
  for (const Case& c : cases) {
    BusRun run(c.DeviceType, c.Bus, c.Modules);
    run.Bench.Carry({c.DeviceType});
    // Stops when the Nth request with Code is heard.
    run.StopAt(c.Code, c.Nth);
    discoverBusModules(run.Ctx());
    ASSERT_NE(run.StopAtMs(), 0u) << c.What;
    // The run must end within 60 ms of the stop being scheduled.
    EXPECT_LE(run.Bench.NowMs(), run.StopAtMs() + 60) << c.What;
    EXPECT_TRUE(run.Ctx().TimedOut) << c.What;
    EXPECT_TRUE(run.Ctx().StopRequested) << c.What;
    // Exactly Nth requests of the code, so nothing more of it was sent after the stop.
    EXPECT_EQ(run.Bench.Bus.HeardCode(c.Code).size(), c.Nth) << c.What;
    EXPECT_EQ(run.Dialogs.ListShown, 0) << c.What;
    EXPECT_TRUE(run.Dialogs.Messages.empty()) << c.What;
  }
}

// Modules on one address whose answers overlap never give a whole answer: an operator can
// stop that, and a program nobody watches gives up after its limit.
TEST(BusDiscovery, GarbledAddressEndsWhereNobodyCanStopIt) {
  struct Case {
    bool FullAuto;
    bool OperatorAbsent;
  };
  const Case cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    // Two types on address 5 whose answers SharedAddressGarbles overlaps, so no version answer is
    // ever whole.
    Module one = At(5, 193, "1.01");
    Module other = At(5, 194, "2.47");
    other.CheckA = 0x21;
    other.CheckB = 0x96;
    BusRun run(193, Framing::A, {one, other});
    run.Bench.Bus.SharedAddressGarbles = true;
    run.Ctx().Unattended = true;
    // The cases set FullAuto or OperatorAbsent alone; either one makes the run give up at
    // kUnattendedWaitLimitMs.
    run.Ctx().FullAuto = c.FullAuto;
    run.Ctx().OperatorAbsent = c.OperatorAbsent;
    discoverBusModules(run.Ctx());
    EXPECT_TRUE(run.Ctx().TimedOut);
    EXPECT_EQ(run.Dialogs.ListShown, 0);
    const auto versions = run.Bench.Bus.HeardCode('Y');
    // More than 100 version tries show that the loop kept repeating until the limit.
    ASSERT_GT(versions.size(), 100u);
    const std::uint64_t repeatingMs = (versions.back().AtUs - versions.front().AtUs) / 1000;
    // The retries span at least the limit minus 1 s, and the run ends no later than the limit plus
    // 1 s after the first try.
    EXPECT_GE(repeatingMs + 1000, kUnattendedWaitLimitMs);
    EXPECT_LE(run.Bench.NowMs() - versions.front().AtUs / 1000, kUnattendedWaitLimitMs + 1000);
  }
}

}  // namespace
}  // namespace quillon
