// Whole updates of the network modules on USB (131, 144, 154, 191) on the virtual clock, against
// a simulated module: its application restarts into the boot loader on the "VG" request, the
// boot loader says "ISP" and takes framed commands, and after the update the module's new
// firmware updates its own parts, reports them and comes back on the bus as its application.
#include "run_test_support.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/checks.h"
#include "core/settings.h"
#include "inline_entry_support.h"
#include "protocol/isp.h"
#include "sim/usb_network_module.h"

namespace quillon {
namespace {

using run_test::RunBench;
using run_test::SealedKindOne;
using sim::NetworkModuleSetup;
using sim::UsbNetworkModule;

// A run as a jig starts it ("1 AUTO"), the type's firmware 2.07 in the bundle, and a module of
// the type holding 2.01 on the simulated HID controller.
struct ModuleRun {
  ModuleRun(std::uint16_t type, const NetworkModuleSetup& setup, std::optional<sim::DeviceSetup> device = {})
      : File(SealedKindOne(type, "2.07")), Bench({{1, File}}, {"1", "AUTO"}) {
    Bench.Unattended(false);
    Bench.UseUsb();
    sim::DeviceSetup d = device.value_or(sim::DeviceSetup{});
    d.DeviceType = type;
    d.Firmware = SealedKindOne(type, "2.01");
    d.ContainerKind = 1;
    // The module restarts after its update: away from the bus for 3 s.
    if (!d.VanishMs) d.VanishMs = 3000;
    std::string error;
    Bench.Device = sim::MakeSimDevice(d, error);
    EXPECT_NE(Bench.Device, nullptr) << error;
    Module = std::make_unique<UsbNetworkModule>(Bench.Clock, Bench.Hid, *Bench.Device, setup);
    Slot = Bench.Hid.Add(run_test::MakerDevice(type, "MODULE"), Module.get());
    Module->SetSlot(Slot);
    // A backstop no run may reach.
    Bench.Clock.After(20 * 60 * 1000, [this] { IspStop(Bench.Ctx); });
  }
  ~ModuleRun() { Module.reset(); }
  ModuleRun(const ModuleRun&) = delete;
  ModuleRun& operator=(const ModuleRun&) = delete;

  bool Written() const {
    const std::size_t count = (File.size() + 4 - 72) / 128 * 128;
    const std::vector<std::uint8_t>& memory = Bench.Device->Memory();
    return memory.size() >= count &&
           std::equal(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(count), memory.begin());
  }
  int Count(std::string_view line) const {
    int n = 0;
    for (const std::string& l : Bench.Board.Lines) n += l.find(line) != std::string::npos ? 1 : 0;
    return n;
  }

  std::vector<std::uint8_t> File;
  RunBench Bench;
  std::unique_ptr<UsbNetworkModule> Module;
  std::size_t Slot = 0;
};

NetworkModuleSetup FromApplication() {
  NetworkModuleSetup s;
  s.InApplication = true;
  return s;
}

TEST(UsbNetworkModule, AWholeUpdateEndsWithSixAndTheImageInTheModule) {
  struct Case {
    const char* Name;
    std::uint16_t Type;
    NetworkModuleSetup Setup;
    int StartRequests;  // "VG" requests the application took over both passes
    bool AskedForIsp;   // the identification needed the boot request and the start text
    const char* Report; // the module's own update shown while it was away ("" = none)
  };
  NetworkModuleSetup waits;
  waits.WaitsForStart = true;
  NetworkModuleSetup eth = FromApplication();
  eth.OwnParts = {"ETH"};
  NetworkModuleSetup all;
  all.OwnParts = {"VG", "TALVA"};
  const Case cases[] = {
      // The boot loader runs at the start; the restarted module comes back as its application,
      // so the repeat pass asks it to restart once.
      {"131, boot loader runs", 131, NetworkModuleSetup{}, 1, false, ""},
      {"144, boot loader runs", 144, NetworkModuleSetup{}, 1, false, ""},
      {"154, boot loader runs", 154, NetworkModuleSetup{}, 1, false, ""},
      {"191, boot loader runs", 191, NetworkModuleSetup{}, 1, false, ""},
      {"131 from its application", 131, FromApplication(), 2, false, ""},
      {"131 asked for its ISP mode", 131, waits, 1, true, ""},
      {"131 updates its Ethernet part", 131, eth, 2, false, "Waiting for end of programming | ETH updated"},
      {"154 updates two parts", 154, all, 1, false, "TALVA updated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ModuleRun r(c.Type, c.Setup);
    r.Bench.Click();
    const std::string board = r.Bench.Board.Text();
    EXPECT_EQ(r.Bench.Ctx.ExitCode, 6u) << board << r.Bench.Device->SummaryJson();
    EXPECT_TRUE(r.Written()) << board;
    EXPECT_EQ(r.Count("firmware successfully updated"), 1) << board;
    // The repeat pass waited for the module's return and found the new firmware in place.
    EXPECT_EQ(r.Count("Waiting for end of programming"), 1) << board;
    EXPECT_NE(board.find("Comparing | the same"), std::string::npos) << board;
    EXPECT_EQ(r.Module->StartRequests(), c.StartRequests);
    EXPECT_EQ(r.Module->BootRequests() > 0, c.AskedForIsp);
    EXPECT_EQ(r.Module->StartTexts() > 0, c.AskedForIsp);
    EXPECT_EQ(r.Module->DroppedFrames(), 0);
    // The repeat pass ends with the reset of the module's report stream.
    EXPECT_EQ(r.Module->StreamResets(), 1);
    EXPECT_EQ(r.Module->PartReports(), static_cast<int>(c.Setup.OwnParts.size()));
    for (const std::string& part : c.Setup.OwnParts) EXPECT_EQ(r.Count(part + " updated"), 1) << board;
    if (*c.Report != '\0') {
      EXPECT_EQ(r.Count(c.Report), 1) << board;
      // Each report leaves an empty line below it; the wait's "ok" lands on the last one.
      const std::vector<std::string>& lines = r.Bench.Board.Lines;
      const auto at = std::find_if(lines.begin(), lines.end(),
                                   [&c](const std::string& l) { return l.find(c.Report) != std::string::npos; });
      ASSERT_NE(at, lines.end()) << board;
      ASSERT_NE(at + 1, lines.end()) << board;
      EXPECT_EQ(*(at + 1), " | ok") << board;
    }
    EXPECT_FALSE(r.Bench.Ctx.HidReattach);
    EXPECT_TRUE(r.Module->InBootLoader());
  }
}

TEST(UsbNetworkModule, AModuleThatNeverComesBackIsNeverReportedUpdated) {
  struct Case {
    const char* Name;
    NetworkModuleSetup Setup;
    sim::DeviceSetup Device;
    std::uint32_t ExitCode;
    bool Written;
    int PartReports;  // the module's own update reported (it updates its Ethernet part)
    std::uint64_t MinMs, MaxMs;
  };
  NetworkModuleSetup noBootLoader = FromApplication();
  noBootLoader.BootReturnMs = std::nullopt;
  NetworkModuleSetup mute = FromApplication();
  mute.TakesStartRequest = false;
  sim::DeviceSetup goneAfterUpdate;
  goneAfterUpdate.NeverReturn = true;
  sim::DeviceSetup resetInWrite;
  resetInWrite.Faults.ResetAtWrite = 10;
  const Case cases[] = {
      // Its boot loader never enumerates: 12.2 s after the request the entry gives up.
      {"boot loader never back", noBootLoader, {}, 3, false, 0, 12700, 14000},
      // The application ignores the request: four tries of phase 1.
      {"application ignores the request", mute, {}, 3, false, 0, 3500, 5600},
      // Written, restarted and gone: the 90 s wait ends the run with the update's own code.
      {"gone after its update", NetworkModuleSetup{}, goneAfterUpdate, 4, true, 1, 90000, 120000},
      // The boot loader resets in the middle of a write and the module leaves the bus: the run
      // stops there, and no new firmware starts to update anything.
      {"reset in a write", NetworkModuleSetup{}, resetInWrite, 4, false, 0, 1000, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NetworkModuleSetup setup = c.Setup;
    setup.OwnParts = {"ETH"};
    ModuleRun r(131, setup, c.Device);
    r.Bench.Click();
    const std::string board = r.Bench.Board.Text();
    EXPECT_EQ(r.Bench.Ctx.ExitCode, c.ExitCode) << board;
    EXPECT_EQ(r.Written(), c.Written) << board;
    EXPECT_EQ(r.Count("firmware successfully updated"), 0) << board;
    EXPECT_EQ(r.Module->PartReports(), c.PartReports);
    EXPECT_EQ(r.Count("ETH updated"), c.PartReports) << board;
    EXPECT_GE(r.Bench.NowMs(), c.MinMs) << board;
    EXPECT_LE(r.Bench.NowMs(), c.MaxMs) << board;
    EXPECT_FALSE(r.Bench.Ctx.HidReattach);
  }
}

// The module's boot loader takes a framed command only when the frame's check holds; a frame
// with a flipped check byte is dropped and never reaches the boot loader.
TEST(UsbNetworkModule, AFrameWhoseCheckDoesNotHoldIsDropped) {
  // The stuffed frame of "Y" as the program sends it: 00 00 00, the length, the command and
  // the two check bytes, each 00 followed by 55, then 00 "i".
  const auto frame = [](bool goodCheck) {
    std::uint8_t s0 = 0x31;
    std::uint8_t s1 = 0xF7;
    StuffSumStep(s0, s1, 1);
    StuffSumStep(s0, s1, 'Y');
    if (!goodCheck) s1 = static_cast<std::uint8_t>(s1 ^ 0x10);
    std::string bytes("\0\0\0\x01Y", 5);
    for (const std::uint8_t b : {s0, s1}) {
      bytes.push_back(static_cast<char>(b));
      if (b == 0) bytes.push_back('U');
    }
    return bytes + std::string("\0i", 2);
  };
  ModuleRun r(131, NetworkModuleSetup{});
  const auto send = [&r](const std::string& bytes) {
    std::vector<std::uint8_t> report(64, 0);
    report[0] = 1;
    report[1] = 0x80;
    report[3] = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), report.begin() + 4);
    r.Module->OnOutputReport(r.Bench.Hid, r.Slot, report, r.Bench.Clock.NowUs());
    r.Bench.Clock.Advance(100);
  };
  const auto identifications = [&r] {
    const auto& commands = r.Bench.Device->Stats().Commands;
    const auto it = commands.find("Y");
    return it == commands.end() ? 0 : it->second;
  };
  send(frame(false));
  EXPECT_EQ(r.Module->DroppedFrames(), 1);
  EXPECT_EQ(identifications(), 0);
  send(frame(true));
  EXPECT_EQ(r.Module->DroppedFrames(), 1);
  EXPECT_EQ(identifications(), 1);
}

}  // namespace
}  // namespace quillon
