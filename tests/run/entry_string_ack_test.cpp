// String-and-acknowledge entry: the attempts of the type's table, the parity attempts that
// listen without parity, and whole updates.
#include "entry_table_bench.h"

#include "devices/shared_device_data.h"

namespace quillon {
namespace {

using entry_test::EntryBench;
using entry_test::InApplication;

TEST(StringAndAckEntry, WholeUpdatesOfDevicesListeningAtOneOfTheirRates) {
  struct Case {
    std::uint16_t Type;
    std::int32_t ListenBps;  // 0 = the last attempt's rate
  };
  // 49 and 92 at either of their rates (92 with even parity), the 14-byte frame of 127.
  const Case cases[] = {{21, 0}, {49, 0}, {49, 4800}, {92, 0}, {92, 19200}, {65, 0}, {127, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " at " << c.ListenBps);
    EntryBench e(c.Type);
    sim::DeviceSetup device = InApplication(c.Type);
    device.ListenBps = c.ListenBps;
    e.ExpectWholeUpdate(device);
  }
}

TEST(StringAndAckEntry, TypesWithoutRestartOptionFindTheBootLoaderByItsPrompt) {
  // 102 and 123 are always updated in restart mode: nothing goes to an application, the boot
  // loader that runs from power-on answers "?" at 115200 bit/s.
  for (const std::uint16_t type : {std::uint16_t{102}, std::uint16_t{123}}) {
    SCOPED_TRACE(type);
    EntryBench e(type);
    sim::DeviceSetup device = InApplication(type);
    device.StartInApplication = false;
    device.IspVersion = "1.06";
    e.Bench.Connect(device);
    e.Bench.Click();
    EXPECT_TRUE(e.DeviceHoldsNewFirmware());
    EXPECT_TRUE(e.Bench.Device->Stats().Anomalies.empty()) << e.Bench.Device->SummaryJson();
    // After its restart the device copies the firmware and says "run"; having no restart
    // option, it finished on its own and the pass ends there, without a second entry. The
    // update was never confirmed, so the outcome stays the 4 of an unfinished update.
    EXPECT_NE(e.Bench.Board.Text().find("Waiting for end of programming | ok"), std::string::npos) << e.Bench.Board.Text();
    EXPECT_EQ(e.Bench.Device->Stats().Commands.at("Start ISP mode"), 1);
    EXPECT_EQ(e.Ctx.ExitCode, 4u);
    // No wake-up sequence: its first seven bytes would go out as one write.
    for (const auto& w : e.Link.Writes) EXPECT_NE(w.Bytes, std::string(7, '\xFF'));
  }
}

TEST(StringAndAckEntry, EraseGuardIsOpenedBeforeTheEraseAndClosedAfterTheWrite) {
  // The boot loaders of 49 and 92 erase only after 1D 12 and want 1D 00 once the new
  // firmware is written; the others take no such command.
  for (const std::uint16_t type : {std::uint16_t{49}, std::uint16_t{92}, std::uint16_t{21}}) {
    SCOPED_TRACE(type);
    EntryBench e(type);
    e.Bench.Connect(InApplication(type));
    e.Bench.Click();
    EXPECT_EQ(e.Ctx.ExitCode, 6u) << e.Bench.Board.Text();
    std::vector<std::string> guard;
    bool erasedWhileOpen = false;
    for (const sim::LogEntry& entry : e.Bench.Device->Log()) {
      if (entry.Text.rfind("erase guard", 0) == 0) guard.push_back(entry.Text);
      if (entry.Text.rfind("erased memory", 0) == 0) erasedWhileOpen = guard.size() % 2 == 1;
    }
    if (type == 21) {
      EXPECT_TRUE(guard.empty());
      continue;
    }
    EXPECT_TRUE(erasedWhileOpen);
    ASSERT_GE(guard.size(), 2u);
    EXPECT_EQ(guard.front(), "erase guard open");
    EXPECT_EQ(guard.back(), "erase guard closed");
  }
}

TEST(StringAndAckEntry, EvenParityAttemptsListenWithoutParity) {
  // Type 92 at 19200 and 4800 bit/s with even parity; the device listens at 4800 and
  // answers without parity.
  EntryBench e(92);
  sim::DeviceSetup device = InApplication(92);
  device.ListenBps = 4800;
  e.Bench.Connect(device);
  e.Enter();
  EXPECT_FALSE(e.Ctx.TimedOut);
  const std::vector<LineSetting> expected = {{19200, 'E'}, {19200, 'N'}, {4800, 'E'}, {4800, 'N'}};
  EXPECT_EQ(e.Link.Lines, expected);
  EXPECT_EQ(e.Ctx.RunState.EntryWord, 0xDB00);
  // The entry string and the pair bytes (high byte first) went out with even parity.
  const std::string entry = std::string(device_data::AckEntryString(92)) + "\xDB";
  bool found = false;
  for (const auto& w : e.Link.Writes) found = found || (w.Bytes == entry && w.Line == LineSetting{4800, 'E'});
  EXPECT_TRUE(found);
  EXPECT_EQ(e.Bench.Wire.DeviceSent().back(), '?');
}

TEST(StringAndAckEntry, SilenceAfterTheLastAttemptSetsTimedOut) {
  EntryBench e(92);  // nothing on the line
  e.Enter();
  EXPECT_TRUE(e.Ctx.TimedOut);
  const std::vector<LineSetting> expected = {{19200, 'E'}, {19200, 'N'}, {4800, 'E'}, {4800, 'N'}};
  EXPECT_EQ(e.Link.Lines, expected);
}

TEST(StringAndAckEntry, EmptyEntryStringSendsOnlyTheWakeUpBytesAndThePair) {
  for (const std::uint16_t type : {std::uint16_t{102}, std::uint16_t{123}}) {
    SCOPED_TRACE(type);
    EntryBench e(type);
    e.Bench.Connect(InApplication(type));
    e.Enter();
    EXPECT_FALSE(e.Ctx.TimedOut);
    EXPECT_EQ(e.Bench.Wire.HostSent(), std::string(8, '\xFF') + "\x9A\x0E");
    ASSERT_FALSE(e.Link.Writes.empty());
    EXPECT_EQ(e.Link.Writes.front().Bytes, std::string(7, '\xFF'));
    EXPECT_EQ(e.Rates(), (std::vector<std::int32_t>{}));  // 115200 already
  }
}

}  // namespace
}  // namespace quillon
