// quillon-sim --panel: the control panel behind a pseudo-terminal, published as COMn, reading
// files from a file server at the updater's end of the port; it ends by itself when every
// file is finished, or when it is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/port_registry.h"
#include "link/posix_serial.h"
#include "protocol/frame_codec.h"
#include "sim/real_time_pump.h"
#include "support/test_support.h"

namespace quillon {
namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Gone(const std::string& link) { return !std::filesystem::exists(std::filesystem::symlink_status(link)); }

// The panel reads a file in pieces from a small server on the updater's port, finds another
// missing, saves the file it read under its plain name but not the one whose name leads out
// of the folder, writes its summary and ends by itself: exit code 4, as not every file was
// read.
TEST(PanelProgram, ReadsFilesFromTheServerAndEnds) {
  test::ScratchDir dir;
  const std::string ports = dir / "ports";
  const std::string link = ports + "/COM9";
  const std::string saved = dir / "saved";
  std::map<std::string, std::string> disk;
  for (std::size_t i = 0; i < 700; ++i) disk["a.gcd"].push_back(static_cast<char>(i * 7 + 3));
  disk["../b.gcd"] = "outside";
  test::SimProcess sim(QUILLON_BIN_DIR, {"--panel", "--file", "a.gcd", "--file=gone.gcd", "--file", "../b.gcd",
                                         "--timeout-ms", "300", "--save-dir", saved, "--port-link", link, "--summary",
                                         dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(link));

  test::RealTimePump pump;
  PortSources sources;
  sources.PortsDir = ports;
  PosixSerialLink host(pump, [&sources](std::string_view name) { return DevicePathOf(sources, name); });
  ASSERT_TRUE(host.RSinitbps("COM9", 115200, 'N'));
  test::Harness harness;
  Context& ctx = harness.Ctx;
  ctx.Serial = &host;
  ctx.Pump = &pump;
  ctx.FirmwareImage.DeviceType = 166;
  ctx.Options.Meridan2Expanders = true;
  ctx.ExpectFfEcho = false;
  // The server's side: each request of 41 bytes gets its answer until the panel is gone.
  std::string pending;
  int requests = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Gone(link) && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t b = 0;
    if (!LinkGetByte(ctx, host, b)) {
      host.WaitInput(20);
      continue;
    }
    pending.push_back(static_cast<char>(b));
    if (pending.size() < 41) continue;
    ++requests;
    const std::uint32_t offset = test::BigEndian32At(pending, 1);
    const std::uint32_t length = test::BigEndian32At(pending, 5);
    std::string name;
    for (char c : pending.substr(9))
      if (c != '\0') name.push_back(c);
    pending.clear();
    const std::string& file = disk[name];
    const auto size = static_cast<std::uint32_t>(file.size());
    std::string answer = "\xFD" + test::BigEndian32(offset) + test::BigEndian32(size);
    if (size != 0 && offset < size && length >= 1 && length <= 224 && length <= size - offset)
      answer += file.substr(offset, length);
    host.RSwrite(BuildFrameD(answer));
  }
  host.RSdone();
  ASSERT_TRUE(Gone(link)) << "the panel did not end by itself";
  EXPECT_EQ(sim.Stop(), 4);
  EXPECT_GE(requests, 6);  // a.gcd in 4, gone.gcd in 1, ../b.gcd in 2
  EXPECT_TRUE(Slurp(saved + "/a.gcd") == disk["a.gcd"]);
  EXPECT_FALSE(std::filesystem::exists(dir / "b.gcd"));
  EXPECT_FALSE(std::filesystem::exists(saved + "/b.gcd"));
  const std::string summary = Slurp(dir / "summary.json");
  EXPECT_NE(summary.find("{\"name\": \"a.gcd\", \"size\": 700, \"received\": 700"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"outcome\": \"complete\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"saved\": \"saved\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"name\": \"gone.gcd\", \"size\": 0, \"received\": 0"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"outcome\": \"not found\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"name\": \"../b.gcd\", \"size\": 7, \"received\": 7"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"saved\": \"not saved: not a plain file name\""), std::string::npos) << summary;
}

// With nobody serving, the panel keeps asking until it is stopped; it then removes its link,
// writes its summary with the file still pending and ends with exit code 4.
TEST(PanelProgram, StopsWhenToldWithTheFilePending) {
  test::ScratchDir dir;
  const std::string link = dir / "ports/COM4";
  test::SimProcess sim(QUILLON_BIN_DIR,
                       {"--panel", "--file", "a.gcd", "--port-link", link, "--summary", dir / "summary.json"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(link));
  EXPECT_EQ(sim.Stop(), 4);
  EXPECT_TRUE(Gone(link));
  const std::string summary = Slurp(dir / "summary.json");
  EXPECT_NE(summary.find("{\"name\": \"a.gcd\", \"size\": null, \"received\": 0, \"crc32\": \"FFFFFFFF\", \"outcome\": "
                         "\"pending\""),
            std::string::npos)
      << summary;
}

// The usage text names the panel mode; bad panel options end the program at once with 2 and
// a message, before any link is made.
TEST(PanelProgram, UsageAndBadOptions) {
  test::ScratchDir dir;
  const test::SimRun help = test::RunSimToEnd(QUILLON_BIN_DIR, {"--help"}, dir.Path());
  EXPECT_EQ(help.Code, 0);
  for (const char* text : {"--panel --file NAME", "--piece N", "--timeout-ms MS", "--save-dir DIR", "short reply"})
    EXPECT_NE(help.Out.find(text), std::string::npos) << text;
  const std::string link = dir / "ports/COM3";
  std::ofstream(dir / "plain") << "a file";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--panel", "--port-link", link},
           {"--panel", "--file", "", "--port-link", link},
           {"--panel", "--file", std::string(33, 'x'), "--port-link", link},
           {"--panel", "--file", "a.gcd", "--piece", "0x100000000", "--port-link", link},
           {"--panel", "--file", "a.gcd", "--piece", "-1", "--port-link", link},
           {"--panel", "--file", "a.gcd", "--timeout-ms", "0", "--port-link", link},
           {"--panel", "--file", "a.gcd", "--module", "5:159", "--port-link", link},
           {"--panel", "--file", "a.gcd", "--save-dir", dir / "plain", "--port-link", link},
           {"--panel", "--file", "a.gcd", "--port-link", dir / "ports/COM0"},
           {"--panel", "--file", "a.gcd"}}) {
    const test::SimRun bad = test::RunSimToEnd(QUILLON_BIN_DIR, args, dir.Path());
    EXPECT_EQ(bad.Code, 2) << args[2];
    EXPECT_EQ(bad.Out.rfind("quillon-sim: ", 0), 0u) << bad.Out;
    EXPECT_TRUE(Gone(link));
  }
}

}  // namespace
}  // namespace quillon
