// The simulated GSM module on its own: its line reader, its answers and its setup checks.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "sim/gsm_text_module.h"

namespace quillon {
namespace {

using sim::GsmModuleSetup;

// Type 37 is one of the GSM module types the factory accepts, so benches built from this differ
// only in their rate.
GsmModuleSetup ModuleAt(std::int32_t bps) {
  GsmModuleSetup s;
  s.DeviceType = 37;
  s.Bps = bps;
  return s;
}

// A module on the wire and a bare port at the other end.
struct ModuleBench {
  VirtualClock Clock;
  // Clock is declared before Wire, so it is already constructed when Wire is built from it.
  SimulatedWire Wire{Clock};
  std::unique_ptr<sim::GsmTextModule> Module;

  // A hostBps of 0 opens the host port at the module's own rate, and any other value opens it at a
  // different rate. If the factory refuses the setup, the constructor throws with the factory's
  // error text, which ends the test case.
  explicit ModuleBench(const GsmModuleSetup& setup, std::int32_t hostBps = 0) {
    std::string error;
    Module = sim::MakeGsmTextModule(setup, error);
    if (!Module) throw std::runtime_error(error);
    Wire.Attach(Module.get());
    Wire.RSinitbps("COM1", hostBps != 0 ? hostBps : setup.Bps, 'N');
  }
  // The destructor body runs before the members are destroyed, so the wire lets go of the module
  // while Module still owns it. Module, declared last, is then the first member destroyed.
  ~ModuleBench() { Wire.Attach(nullptr); }
  ModuleBench(const ModuleBench&) = delete;
  ModuleBench& operator=(const ModuleBench&) = delete;

  // Sends bytes, lets ms pass, and returns what came back.
  std::string Exchange(std::string_view bytes, std::uint32_t ms = 100) {
    // The module answers as virtual time passes. Advancing the clock by ms lets it read the bytes
    // and send its replies, and the loop then drains everything waiting at the host port.
    Wire.RSwrite(bytes);
    Clock.Advance(ms);
    std::string got;
    std::uint8_t b = 0;
    while (Wire.RSread(b)) got.push_back(static_cast<char>(b));
    return got;
  }
};

TEST(GsmTextModule, ReadsDollarLinesAndAnswersThem) {
  const std::string longest = "$" + std::string(252, 'A') + "\r\n";  // 255 bytes
  const std::string overlong = "$" + std::string(253, 'A') + "\r\n";
  // Stray counts bytes outside any line. "ab\r\n+++" gives 2 + 2 + 3 = 7, and "$79$5B" gives 6,
  // thrown away as each new "$" restarts the line.
  struct Case {
    const char* Name;
    std::string Sent;
    std::string Answer;
    int Lines;
    int ErrorAnswers;
    int Overlong;
    int BareLf;
    std::uint64_t Stray;
  } cases[] = {
      {"contact", "$798A\r\n", "$8295\r\n", 1, 0, 0, 0, 0},
      {"bytes before the line", "ab\r\n+++$798A\r\n", "$8295\r\n", 1, 0, 0, 0, 7},
      {"a dollar restarts the line", "$79$5B$798A\r\n", "$8295\r\n", 1, 0, 0, 0, 6},
      {"unknown line", "$1234\r\n", "$80FF\r\n", 1, 1, 0, 0, 0},
      {"empty line", "$\r\n", "$80FF\r\n", 1, 1, 0, 0, 0},
      {"lower case is another line", "$798a\r\n", "$80FF\r\n", 1, 1, 0, 0, 0},
      {"longest line", longest, "$80FF\r\n", 1, 1, 0, 0, 0},
      // Dropped at its 256th byte, its LF: the module reads on from the next "$".
      {"over-long line, then contact", overlong + "$798A\r\n", "$8295\r\n", 1, 0, 1, 0, 0},
      // 303 bytes: dropped at the 256th, the 47 after it are outside any line.
      {"far over-long line", "$" + std::string(300, 'A') + "\r\n", "", 0, 0, 1, 0, 47},
      // The first line is dropped; the second is "$798A" CR, which the module does not know.
      {"LF without CR", "$798A\n$798A\r\r\n", "$80FF\r\n", 1, 1, 0, 1, 0},
      {"no line end", "$798A", "", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ModuleBench bench(ModuleAt(9600));
    // Waiting 500 ms lets each case's single answer go out before it is compared.
    EXPECT_EQ(bench.Exchange(c.Sent, 500), c.Answer);
    const sim::GsmModuleStats& stats = bench.Module->Stats();
    EXPECT_EQ(stats.Lines, c.Lines);
    EXPECT_EQ(stats.ErrorAnswers, c.ErrorAnswers);
    // Checking count first means a kind that was never recorded reads as 0 instead of failing the
    // lookup.
    EXPECT_EQ(stats.Anomalies.count("overlong_line") ? stats.Anomalies.at("overlong_line") : 0, c.Overlong);
    EXPECT_EQ(stats.Anomalies.count("bare_lf") ? stats.Anomalies.at("bare_lf") : 0, c.BareLf);
    EXPECT_EQ(stats.StrayBytes, c.Stray);
    // Every byte received is counted, including dropped and stray ones.
    EXPECT_EQ(stats.BytesReceived, c.Sent.size());
    EXPECT_EQ(stats.BytesSent, bench.Wire.DeviceSent().size());
    // No case sends the restore line, so the settings stay untouched.
    EXPECT_FALSE(bench.Module->SettingsRestored());
  }
}

TEST(GsmTextModule, RestoresItsSettingsWhenItConfirmsTheRestore) {
  struct Case {
    const char* Name;
    sim::GsmRestoreReply Reply;
    int Ignored;
    std::string Soon;   // answer within 700 ms
    std::string Later;  // answer after the 800 ms the restore takes
    bool Restored;
  } cases[] = {
      {"confirm", sim::GsmRestoreReply::Confirm, 0, "", "$8F01\r\n", true},
      {"broken off", sim::GsmRestoreReply::NoLineEnd, 0, "", "$8F01", false},
      {"refused", sim::GsmRestoreReply::Refuse, 0, "$8E01\r\n", "", false},
      {"ignored", sim::GsmRestoreReply::Confirm, 1, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GsmModuleSetup setup = ModuleAt(4800);
    setup.Restore = c.Reply;
    setup.RestoresIgnored = c.Ignored;
    // With an 800 ms delay, the first exchange (700 ms) is too early for a confirmation, and the
    // second (200 ms more, 900 ms in all) is late enough. A refusal needs no delay and shows up in
    // Soon.
    setup.RestoreDelayMs = 800;
    ModuleBench bench(setup);
    EXPECT_EQ(bench.Exchange("$5BEJ573N\r\n", 700), c.Soon);
    // The settings are rewritten by the time the confirmation goes out, not before.
    EXPECT_FALSE(bench.Module->SettingsRestored());
    // An empty exchange only advances the clock and collects what the module sent meanwhile.
    EXPECT_EQ(bench.Exchange("", 200), c.Later);
    EXPECT_EQ(bench.Module->SettingsRestored(), c.Restored);
    // A confirmation cut off before its CR LF does not count as a restore. Neither does an ignored
    // command, though RestoreLines still counts its line.
    EXPECT_EQ(bench.Module->Stats().Restores, c.Restored ? 1 : 0);
    EXPECT_EQ(bench.Module->Stats().RestoreLines, 1);
    EXPECT_EQ(bench.Module->Stats().RestoresIgnored, c.Ignored);
  }
  // A module that ignored one restore command takes the next.
  GsmModuleSetup setup = ModuleAt(4800);
  setup.RestoresIgnored = 1;
  ModuleBench bench(setup);
  // With RestoresIgnored at 1, the first command gets no answer within 2000 ms. The count covers
  // only that one command, so the second is confirmed.
  EXPECT_EQ(bench.Exchange("$5BEJ573N\r\n", 2000), "");
  EXPECT_EQ(bench.Exchange("$5BEJ573N\r\n", 2000), "$8F01\r\n");
  EXPECT_TRUE(bench.Module->SettingsRestored());
}

TEST(GsmTextModule, ContactBehaviourNoiseAndSilence) {
  struct Case {
    const char* Name;
    sim::GsmContactReply Contact;
    std::string Noise;
    bool Silent;
    std::string Answer;
  } cases[] = {
      {"answer", sim::GsmContactReply::Answer, "", false, "$8295\r\n"},
      {"no answer", sim::GsmContactReply::None, "", false, ""},
      {"wrong answer", sim::GsmContactReply::Wrong, "", false, "$8296\r\n"},
      {"noise first", sim::GsmContactReply::Answer, "\xFE\x01$8", false, "\xFE\x01$8$8295\r\n"},
      {"silent", sim::GsmContactReply::Answer, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GsmModuleSetup setup = ModuleAt(19200);
    setup.Contact = c.Contact;
    // Noise goes out before the answer, so "noise first" expects its 4 bytes ahead of "$8295\r\n".
    setup.Noise = c.Noise;
    setup.Silent = c.Silent;
    ModuleBench bench(setup);
    EXPECT_EQ(bench.Exchange("$798A\r\n"), c.Answer);
    const sim::GsmModuleStats& stats = bench.Module->Stats();
    EXPECT_EQ(stats.ContactLines, 1);
    // BytesSent counts noise and answer alike: 4 + 7 = 11 bytes for "noise first", and 0 when
    // silent.
    EXPECT_EQ(stats.BytesSent, c.Answer.size());
    // Silenced is 7, the length of the contact answer "$8295\r\n" that the silent module holds
    // back.
    EXPECT_EQ(stats.Silenced, c.Silent ? 7u : 0u);
  }
}

TEST(GsmTextModule, RunsItsUartAtItsOwnRateFromItsFirstWake) {
  // The rate called other maps 19200 to 9600, 9600 to 4800 and 4800 to 19200, so it is always
  // another of the three rates.
  for (const std::int32_t bps : {19200, 9600, 4800}) {
    SCOPED_TRACE(bps);
    // The port is opened at another of the three rates: the contact arrives as garbage.
    const std::int32_t other = bps == 4800 ? 19200 : bps / 2;
    ModuleBench bench(ModuleAt(bps), other);
    // Setting the module's line to 115200 first shows that its first wake resets the line to its
    // own rate, as checked below, rather than keeping the wire's setting.
    bench.Wire.SetDeviceLine({115200, 'N'});
    EXPECT_EQ(bench.Exchange("$798A\r\n"), "");
    EXPECT_EQ(bench.Wire.DeviceLine(), (LineSetting{bps, 'N'}));
    EXPECT_EQ(bench.Module->Stats().Lines, 0);
    // All 7 garbled bytes count as stray, since none of them forms a line.
    EXPECT_EQ(bench.Module->Stats().StrayBytes, 7u);
    // At the module's rate it answers.
    bench.Wire.RSinitbps("COM1", bps, 'N');
    // Reopening the host at the module's rate is enough for the module to answer.
    EXPECT_EQ(bench.Exchange("$798A\r\n"), "$8295\r\n");
  }
}

TEST(GsmTextModule, SummaryCountsWhatCrossedTheLine) {
  ModuleBench bench(ModuleAt(9600));
  // "xx" gives the 2 stray bytes. The three lines are contact, restore and an unknown one counted
  // as other, and 2000 ms leaves time for the restore.
  bench.Exchange("xx$798A\r\n$5BEJ573N\r\n$OTHER\r\n", 2000);
  const std::string json = bench.Module->SummaryJson();
  for (const std::string& part : {std::string("\"device_type\": 37,\n"), std::string("\"line_bps\": 9600,\n"),
                                  std::string("\"lines\": 3,\n"),
                                  std::string("\"commands\": {\"contact\": 1, \"restore\": 1, \"other\": 1},\n"),
                                  std::string("\"restores\": 1,\n"), std::string("\"settings_restored\": true,\n"),
                                  std::string("\"stray_bytes\": 2,\n"),
                                  "\"bytes_received\": " + std::to_string(bench.Wire.HostSent().size()) + ",\n",
                                  "\"bytes_sent\": " + std::to_string(bench.Wire.DeviceSent().size()) + "\n"}) {
    // Each fragment must appear together with its separator, so bytes_sent, having no comma, must
    // be the last field. The JSON is printed when a fragment is missing.
    EXPECT_NE(json.find(part), std::string::npos) << part << json;
  }
  // Answers go out in the order of their lines: the error line waits for the restore.
  EXPECT_EQ(bench.Wire.DeviceSent(), "$8295\r\n$8F01\r\n$80FF\r\n");
}

TEST(GsmTextModule, OnlyGsmModuleTypesAndRatesAreTaken) {
  for (const std::uint16_t type : std::initializer_list<std::uint16_t>{12, 25, 27, 29, 30, 33, 36, 37, 40, 42, 61}) {
    GsmModuleSetup setup = ModuleAt(9600);
    setup.DeviceType = type;
    // Starting error as "stale" checks that a successful build clears it.
    std::string error = "stale";
    EXPECT_TRUE(sim::MakeGsmTextModule(setup, error) != nullptr) << type;
    EXPECT_EQ(error, "");
  }
  struct Case {
    std::uint16_t Type;
    std::int32_t Bps;
    int Ignored;
    std::string Error;
  } cases[] = {
      {0, 9600, 0, "not a GSM module"},   {28, 9600, 0, "not a GSM module"}, {62, 9600, 0, "not a GSM module"},
      {310, 9600, 0, "not a GSM module"}, {29, 38400, 0, "38400"},           {29, 0, 0, "bit/s"},
      {29, 9600, -1, "negative"},
  };
  // Refusals are matched by a piece of their message. Types 0, 28, 62 and 310 are not GSM modules,
  // the 38400 rate is named in its message, and 0 bit/s and a negative ignored-restore count are
  // refused too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    GsmModuleSetup setup = ModuleAt(c.Bps);
    setup.DeviceType = c.Type;
    setup.RestoresIgnored = c.Ignored;
    std::string error;
    EXPECT_TRUE(sim::MakeGsmTextModule(setup, error) == nullptr);
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quillon
