// USB-serial devices whose port vanishes when they restart, on the in-process wire: the
// port goes away for a while (or for good, or comes and goes), comes back (perhaps under
// another name), and the boot loader answers once it is back.
#include <gtest/gtest.h>

#include "devices/shared_device_data.h"
#include "sim/device_link.h"
#include "sim_test_support.h"

namespace quillon {
namespace {

using sim::DeviceSetup;
using sim_test::SimBench;

// What makes the device restart.
enum class Trigger {
  EntryRequest,  // its application hears its USB-serial entry request
  PowerCycle,    // the operator switches it off and on
  ResetText,     // it hears the fixed reset text
  PortClosed,    // the updater closes the port while the application runs
};

// When the presence of a port changed, and to what.
struct Change {
  std::uint64_t AtMs;
  bool Present;
};

// Presence of name, sampled every millisecond over ms.
std::vector<Change> WatchPort(SimBench& bench, const std::string& name, std::uint32_t ms) {
  std::vector<Change> changes;
  bool present = bench.Wire.PortPresent(name);
  for (std::uint32_t i = 0; i < ms; ++i) {
    bench.Clock.Advance(1);
    if (bench.Wire.PortPresent(name) != present) {
      present = !present;
      changes.push_back({bench.NowMs(), present});
    }
  }
  return changes;
}

void Fire(SimBench& bench, Trigger trigger, std::uint16_t type) {
  switch (trigger) {
    case Trigger::EntryRequest: bench.Wire.RSwrite(device_data::UsbSerialRequest(type)); return;
    case Trigger::PowerCycle: bench.Device->PowerCycle(bench.Clock.NowUs()); return;
    case Trigger::ResetText: bench.Wire.RSwrite(device_data::kFixedResetText); return;
    case Trigger::PortClosed: bench.Wire.RSdone(); return;
  }
}

TEST(PortVanish, TheRestartedDevicesPortGoesAndComesBackAsTheSetupSays) {
  struct Case {
    const char* What;
    std::uint16_t Type;
    Trigger Cause;
    std::optional<std::uint32_t> VanishMs;  // nullopt: the type's own
    bool NeverReturn;
    std::string ReturnAs;
    std::uint32_t Flaps;
    std::uint32_t AwayMs;   // how long the port is away first (0: it never goes)
    std::string Announce;   // what the boot loader says once it is back ("" = nothing; it is identified)
  };
  const Case cases[] = {
      {"43 entered: away for the USB-serial default", 43, Trigger::EntryRequest, std::nullopt, false, "", 0, 1500, "?"},
      {"43 entered, shorter", 43, Trigger::EntryRequest, 400, false, "", 0, 400, "?"},
      {"43 entered, back as COM9", 43, Trigger::EntryRequest, 400, false, "COM9", 0, 400, "?"},
      {"130 entered, flapping twice", 130, Trigger::EntryRequest, 400, false, "", 2, 400, "?"},
      {"43 entered, never back", 43, Trigger::EntryRequest, std::nullopt, true, "", 0, 0, ""},
      {"310 closed while its application runs", 310, Trigger::PortClosed, std::nullopt, false, "", 0, 1500, ""},
      {"310 hearing its reset text", 310, Trigger::ResetText, 700, false, "", 0, 700, ""},
      {"81 power-cycled with a vanishing port", 81, Trigger::PowerCycle, 600, false, "", 0, 600, "????????"},
      {"81 power-cycled: its port stays", 81, Trigger::PowerCycle, std::nullopt, false, "", 0, 0, "????????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DeviceSetup setup;
    setup.DeviceType = c.Type;
    setup.VanishMs = c.VanishMs;
    setup.NeverReturn = c.NeverReturn;
    setup.ReturnAs = c.ReturnAs;
    setup.Flaps = c.Flaps;
    setup.RestartSilentMs = 200;
    setup.StartInApplication = c.Cause == Trigger::EntryRequest || c.Cause == Trigger::PortClosed;
    if (c.Cause == Trigger::ResetText) setup.ResetText = std::string(device_data::kFixedResetText);
    SimBench bench(setup);
    bench.Clock.Advance(50);
    Fire(bench, c.Cause, c.Type);

    // The port under its own name, then under the one it comes back as.
    const bool vanishes = c.AwayMs != 0 || c.NeverReturn;
    const std::string back = c.ReturnAs.empty() ? "COM1" : c.ReturnAs;
    const std::vector<Change> changes = WatchPort(bench, "COM1", 6000);
    const std::uint64_t firedMs = 50;
    if (!vanishes) {
      EXPECT_TRUE(changes.empty());
    } else {
      ASSERT_FALSE(changes.empty());
      EXPECT_FALSE(changes[0].Present);
      EXPECT_LE(changes[0].AtMs - firedMs, 300u);  // the restart follows the trigger at once
      // The updater's open port is hung up for good (unless the updater closed it).
      EXPECT_EQ(bench.Wire.PortLost(), c.Cause != Trigger::PortClosed);
      std::uint8_t b = 0;
      EXPECT_FALSE(bench.Wire.RSread(b));
      if (c.NeverReturn) {
        EXPECT_EQ(changes.size(), 1u);
        EXPECT_FALSE(bench.Wire.PortPresent(back));
        EXPECT_EQ(bench.Device->NextWakeUs(), std::nullopt);  // nothing left that brings it back
      } else if (!c.ReturnAs.empty()) {
        EXPECT_EQ(changes.size(), 1u);  // the old name never comes back
        EXPECT_TRUE(bench.Wire.PortPresent(back));
        EXPECT_EQ(bench.Wire.PortName(), back);
      } else {
        // Away, back, and for a flapping port away and back again (300 ms each) per flap.
        ASSERT_EQ(changes.size(), 2 * (1 + c.Flaps));
        // (Seen at the first millisecond after each change.)
        EXPECT_NEAR(static_cast<double>(changes[1].AtMs - changes[0].AtMs), c.AwayMs, 1);
        for (std::size_t i = 2; i < changes.size(); ++i) {
          EXPECT_EQ(changes[i].Present, i % 2 == 1) << i;
          EXPECT_NEAR(static_cast<double>(changes[i].AtMs - changes[i - 1].AtMs), sim::kFlapMs, 1) << i;
        }
      }
    }
    const std::string summary = bench.Device->SummaryJson();
    const int gone = vanishes ? 1 + static_cast<int>(c.Flaps) : 0;
    const int returned = vanishes && !c.NeverReturn ? gone : 0;
    EXPECT_EQ(bench.Device->Stats().PortGone, gone);
    EXPECT_EQ(bench.Device->Stats().PortBack, returned);
    EXPECT_NE(summary.find("\"port\": {\"gone\": " + std::to_string(gone) + ", \"back\": " + std::to_string(returned)),
              std::string::npos)
        << summary;
    if (c.NeverReturn) continue;

    // A fresh open of the port's name reaches the boot loader.
    if (!c.ReturnAs.empty()) {
      EXPECT_FALSE(bench.Wire.RSopen("COM1", 115200, 'N'));
    }
    ASSERT_TRUE(bench.Wire.RSinitbps(back, bench.Device->BootLine().Bps, 'N'));
    EXPECT_FALSE(bench.Wire.PortLost());
    if (!c.Announce.empty()) {
      const std::string heard = bench.ReadUntil(c.Announce, 3000);
      EXPECT_TRUE(heard.ends_with(c.Announce)) << sim::Printable(heard);
    } else {
      std::string reply;
      std::uint16_t typeWord = 0;
      std::uint8_t extra = 0;
      ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false)) << bench.Device->SummaryJson();
      EXPECT_EQ(typeWord, c.Type);
    }
    if (vanishes) {
      bool noted = false;
      for (const sim::LogEntry& entry : bench.Device->Log())
        noted = noted || entry.Text == (c.ReturnAs.empty() ? "port back" : "port back as " + c.ReturnAs);
      EXPECT_TRUE(noted);
    }
  }
}

TEST(PortVanish, SetupsThatCannotBeAreRefused) {
  struct Case {
    std::uint16_t Type;
    std::optional<std::uint32_t> VanishMs;
    bool NeverReturn;
    std::string ReturnAs;
    std::uint32_t Flaps;
    std::string Message;
  } cases[] = {
      {43, std::nullopt, true, "COM9", 0, "never comes back"},
      {43, std::nullopt, true, "", 2, "never comes back"},
      {81, std::nullopt, false, "COM9", 0, "must vanish"},
      {43, 0, false, "", 1, "must vanish"},
  };
  for (const Case& c : cases) {
    DeviceSetup setup;
    setup.DeviceType = c.Type;
    setup.VanishMs = c.VanishMs;
    setup.NeverReturn = c.NeverReturn;
    setup.ReturnAs = c.ReturnAs;
    setup.Flaps = c.Flaps;
    std::string error;
    EXPECT_EQ(sim::MakeSimDevice(setup, error), nullptr) << c.Message;
    EXPECT_NE(error.find(c.Message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quillon
