// quillon-sim --bus: a module bus behind a pseudo-terminal, published as COMn, answering the
// updater's frames in real time and writing its summary when stopped.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "link/port_registry.h"
#include "link/posix_serial.h"
#include "protocol/frame_codec.h"
#include "sim/real_time_pump.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using test::RealTimePump;

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

test::SimRun RunSim(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  return test::RunSimToEnd(QUILLON_BIN_DIR, args, dir);
}

// The bus on a pseudo-terminal: the updater opens COM7 at 38400, its keypad-bus frames get
// their answers from the right modules (one of them above 255), and the summary written at
// the stop tells what each module took.
TEST(BusProgram, ServesAKeypadBusOnAPseudoTerminal) {
  test::ScratchDir dir;
  const std::string ports = dir / "ports";
  const std::string link = ports + "/COM7";
  test::SimProcess sim(QUILLON_BIN_DIR, {"--bus", "keypad", "--module", "5:159:version=1.04", "--module", "300:159:isp",
                                         "--port-link", link, "--summary", dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(link));

  RealTimePump pump;
  PortSources sources;
  sources.PortsDir = ports;
  PosixSerialLink host(pump, [&sources](std::string_view name) { return DevicePathOf(sources, name); });
  ASSERT_TRUE(host.RSinitbps("COM7", 38400, 'N'));
  test::Harness harness;
  Context& ctx = harness.Ctx;
  ctx.Serial = &host;
  ctx.Pump = &pump;
  ctx.FirmwareImage.DeviceType = 159;
  ctx.LinkChoice = 1;
  ctx.SelectedPort = "COM7";
  const auto ask = [&](std::uint16_t address, std::string_view message, std::size_t length) {
    ctx.BusAddress = address;
    SendFrame(ctx, host, message, 0);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < length && std::chrono::steady_clock::now() < deadline) {
      std::uint8_t b = 0;
      if (LinkGetByte(ctx, host, b)) {
        got.push_back(static_cast<char>(b));
      } else {
        host.WaitInput(20);
      }
    }
    return got;
  };
  EXPECT_EQ(ask(5, "Y", 11).substr(0, 7), std::string("V1.04\x00\x9F", 7));
  EXPECT_EQ(ask(300, "\xF1\xAA", 1), "+");
  EXPECT_EQ(ask(300, "\xF2", 3), std::string(3, '\0'));
  host.RSdone();

  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  const std::string summary = Slurp(dir / "summary.json");
  EXPECT_NE(summary.find("\"bus\": \"keypad\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"address\": 5, \"type\": 159, \"mode\": \"application\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"address\": 300, \"type\": 159, \"mode\": \"isp\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"requests\": {\"block-request\": 1, \"prepare\": 1}"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"requests\": {\"Y\": 1}"), std::string::npos) << summary;
}

// The usage text names the bus options; bad bus options end the program at once with 2 and a
// message, before any link is made.
TEST(BusProgram, UsageAndBadOptions) {
  test::ScratchDir dir;
  const test::SimRun help = RunSim({"--help"}, dir.Path());
  EXPECT_EQ(help.Code, 0);
  for (const char* text : {"--bus KIND", "--module MODULE", "never-complete", "miss=N,N", "firmware=FILE"})
    EXPECT_NE(help.Out.find(text), std::string::npos) << text;
  const std::string link = dir / "ports/COM3";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bus", "tram", "--port-link", link},
           {"--bus", "reader", "--module", "200:190", "--port-link", link},
           {"--bus", "keypad", "--module", "5:159:speed=9", "--port-link", link},
           {"--bus", "keypad", "--port-link", dir / "ports/COM0"},
           {"--bus", "keypad"}}) {
    const test::SimRun bad = RunSim(args, dir.Path());
    EXPECT_EQ(bad.Code, 2) << args[1];
    EXPECT_EQ(bad.Out.rfind("quillon-sim: ", 0), 0u) << bad.Out;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  }
}

}  // namespace
}  // namespace quillon
