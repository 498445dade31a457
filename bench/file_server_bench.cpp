// Figures of the expander file server, the packed updater ("7 FILESERVER", headless) serving
// quillon-sim's control panel over a pseudo-terminal at 115200 bit/s 8N1:
//  1. One 1 MiB file read whole: replies per second and bytes per second, against the bound
//     the wire sets (every request frame and every reply frame at the line rate, nothing else).
//  2. Resident memory of the server: idle (one request for a missing file) and with four
//     1 MiB files in its cache (each asked for once).
// The panel leaves when it has read its files, and the server then ends by itself (its port is
// gone). Exit code 0 when every run went as it should, 1 otherwise.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kBin = QUILLON_BIN_DIR;
constexpr double kBps = 115200.0;
constexpr double kBitsPerByte = 10.0;
constexpr std::uint32_t kPiece = 224;
constexpr std::uint32_t kRequestFrame = 41 + 10;
constexpr std::uint32_t kReplyFrameOverhead = 9 + 10;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitUntil(const std::function<bool()>& check, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (check()) return true;
    ::usleep(2000);
  }
  return check();
}

long RssKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Processor time the process has used so far, in seconds; negative when it is gone.
double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One server and one panel in a scratch folder.
class Session {
 public:
  Session(const fs::path& root, const std::string& name) : dir_(root / name) {
    fs::create_directories(dir_ / "served");
    fs::create_directories(dir_ / "ports");
  }
  fs::path Served() const { return dir_ / "served"; }
  std::string Output() const { return Read(dir_ / "out.txt"); }
  bool PanelDone() const { return !Read(dir_ / "summary.json").empty(); }
  int ServerPid() const { return pid_; }

  bool Start(const fs::path& bundle, const std::vector<std::string>& files, const std::string& piece) {
    std::string panel = kBin.string() + "/quillon-sim --panel --piece " + piece + " --port-link " +
                        (dir_ / "ports/COM7").string() + " --summary " + (dir_ / "summary.json").string();
    for (const std::string& f : files) panel += " --file " + f;
    std::system((panel + " >/dev/null 2>&1 & echo $! >" + (dir_ / "panel.pid").string()).c_str());
    if (!WaitUntil([this] { return fs::exists(dir_ / "ports/COM7"); }, 10)) return false;
    const std::string d = dir_.string();
    std::system(("( cd " + Served().string() + " && QUILLON_PORTS_DIR=" + d + "/ports LD_LIBRARY_PATH=" + kBin.string() + " QT_QPA_PLATFORM=offscreen " +
                 bundle.string() + " 7 FILESERVER >" + d + "/out.txt 2>&1 & echo $! >" + d + "/pid.tmp && mv " + d +
                 "/pid.tmp " + d + "/pid; wait $!; echo $? >" + d + "/code.tmp && mv " + d + "/code.tmp " + d +
                 "/code ) >/dev/null 2>&1 &")
                    .c_str());
    if (!WaitUntil([this] { return fs::exists(dir_ / "pid"); }, 10)) return false;
    pid_ = std::stoi(Read(dir_ / "pid"));
    return pid_ > 0;
  }
  // SIGTERM to the server and the panel; the server's exit code (-1 when it did not end).
  int Stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    const std::string panel = Read(dir_ / "panel.pid");
    if (!panel.empty()) ::kill(std::stoi(panel), SIGTERM);
    if (!WaitUntil([this] { return fs::exists(dir_ / "code"); }, 20)) {
      if (pid_ > 0) ::kill(pid_, SIGKILL);
      return -1;
    }
    return std::stoi(Read(dir_ / "code"));
  }

 private:
  fs::path dir_;
  int pid_ = 0;
};

void WriteFile(const fs::path& path, std::size_t size, std::uint8_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quillon-file-server-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path bundle = root / "bundle";
  if (std::system((kBin.string() + "/quillon-sample --kind 0 --length 32768 --type 166 -o " + (root / "panel.bin").string() +
                   " >/dev/null && " + kBin.string() + "/quillon-pack --output " + bundle.string() + " 0:" +
                   (root / "panel.bin").string() + " >/dev/null")
                      .c_str()) != 0) {
    std::cerr << "the bundle could not be made\n";
    return 1;
  }
  bool ok = true;
  std::cout << std::fixed << std::setprecision(1);

  // 1. One 1 MiB file.
  {
    constexpr std::uint32_t kSize = 1u << 20;
    Session s(root, "throughput");
    WriteFile(s.Served() / "data.gcd", kSize, 3);
    if (!s.Start(bundle, {"data.gcd"}, "224")) return 1;
    Clock::time_point first{};
    WaitUntil([&] { return s.Output().find("data.gcd\n") != std::string::npos; }, 60);
    first = Clock::now();
    const double cpuBefore = CpuSeconds(s.ServerPid());
    double cpuAfter = cpuBefore;
    // The processor time is read while the panel still reads, just before its last piece.
    const bool done = WaitUntil(
        [&] {
          if (s.PanelDone()) return true;
          if (const double now = CpuSeconds(s.ServerPid()); now >= 0) cpuAfter = now;
          return false;
        },
        600);
    const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
    const std::string summary = Read(s.Served() / "../summary.json");
    s.Stop();
    std::uint32_t replies = 0;
    double wireBytes = 0;
    for (std::uint32_t offset = 0; offset < kSize; offset += kPiece) {
      const std::uint32_t n = std::min(kPiece, kSize - offset);
      ++replies;
      wireBytes += kRequestFrame + kReplyFrameOverhead + n;
    }
    const double bound = wireBytes * kBitsPerByte / kBps;
    std::cout << "1 MiB file read whole: " << replies << " replies in " << seconds << " s: "
              << replies / seconds << " replies/s, " << kSize / seconds / 1024.0 << " KiB/s of file\n"
              << "  wire bound (requests and replies at 115200 bit/s): " << bound << " s, "
              << replies / bound << " replies/s; measured / bound = " << std::setprecision(3) << seconds / bound
              << std::setprecision(1) << "\n"
              << "  the updater's processor time meanwhile: " << std::setprecision(2) << cpuAfter - cpuBefore
              << " s, " << 100.0 * (cpuAfter - cpuBefore) / seconds << " % of the wall time" << std::setprecision(1)
              << "\n";
    if (!done || summary.find("\"complete\"") == std::string::npos) {
      std::cout << "  the read did not complete: " << summary << "\n";
      ok = false;
    }
  }

  // 2. Resident memory, idle and with four 1 MiB files cached.
  long idle = -1;
  long loaded = -1;
  {
    Session s(root, "idle");
    if (!s.Start(bundle, {"missing.gcd"}, "0")) return 1;
    // Sampled as soon as the line is out: the server ends soon after the panel leaves.
    if (WaitUntil([&] { return s.Output().find("missing.gcd  not found") != std::string::npos; }, 60))
      idle = RssKiB(s.ServerPid());
    s.Stop();
  }
  {
    Session s(root, "cached");
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
      names.push_back("f" + std::to_string(i) + ".gcd");
      WriteFile(s.Served() / names.back(), 1u << 20, static_cast<std::uint8_t>(i));
    }
    if (!s.Start(bundle, names, "0")) return 1;
    if (WaitUntil([&] { return s.Output().find("f3.gcd  1048576 bytes") != std::string::npos; }, 60))
      loaded = RssKiB(s.ServerPid());
    s.Stop();
  }
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::cout << "resident memory of the server: idle " << mib(idle) << " MiB, with four 1 MiB files cached "
            << mib(loaded) << " MiB, difference " << mib(loaded - idle) << " MiB (goal under 16 MiB)\n";
  if (idle < 0 || loaded < 0) ok = false;
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return ok ? 0 : 1;
}
