// How much processor time the link spends waiting on a silent port: RSclear, and IspDelay
// with and without draining, each for ten seconds on a pseudo-terminal nobody writes to,
// with the program's real event pump. Prints the wall time, the process's processor time and
// the share of each (goal: under 1 %).
//
//   quillon-serial-bench [milliseconds]     (default 10000, at most 65535)
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "link/posix_serial.h"
#include "link/qt_event_pump.h"
#include "protocol/isp.h"

namespace {

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t ms = 10000;
  if (argc > 1) {
    unsigned value = 0;
    const char* text = argv[1];
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    if (error != std::errc() || *end != '\0' || value > 65535) {
      std::fprintf(stderr, "usage: quillon-serial-bench [milliseconds 0..65535]\n");
      return 2;
    }
    ms = static_cast<std::uint16_t>(value);
  }
  QCoreApplication app(argc, argv);

  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1;
  int slave = -1;
  char slavePath[256] = {};
  if (::openpty(&master, &slave, slavePath, &raw, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  quillon::QtEventPump pump;
  const std::string path = slavePath;
  quillon::PosixSerialLink link(pump, [&path](std::string_view) { return path; });
  if (!link.RSopen("bench", 115200, 'N')) {
    std::fprintf(stderr, "cannot open %s\n", slavePath);
    return 1;
  }

  quillon::Context ctx;
  ctx.Serial = &link;
  ctx.Pump = &pump;
  ctx.LastTick = pump.TickCount();

  const auto measure = [](const char* what, const std::function<void()>& wait) {
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    wait();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    std::printf("%s on a silent port\n", what);
    std::printf("  wall time      %.3f s\n", wall);
    std::printf("  process CPU    %.3f s\n", cpu);
    std::printf("  CPU share      %.2f %%  (goal: under 1 %%)\n", wall > 0 ? 100.0 * cpu / wall : 0.0);
  };
  const std::string count = std::to_string(ms);
  measure(("RSclear(" + count + ")").c_str(), [&] { link.RSclear(ms); });
  measure(("IspDelay(" + count + ", drain)").c_str(), [&] { quillon::IspDelay(ctx, ms, true); });
  measure(("IspDelay(" + count + ", no drain)").c_str(), [&] { quillon::IspDelay(ctx, ms, false); });
  link.RSdone();
  ::close(slave);
  ::close(master);
  return 0;
}
