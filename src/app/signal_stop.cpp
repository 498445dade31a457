#include "app/signal_stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <utility>

namespace quillon {
namespace {

// A signal handler can reach nothing but process-wide state, so the pipe that carries the
// signal to the event loop, and the count of signals seen, live here and nowhere else. The
// handler only writes one byte and counts.
int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gSignalsSeen = 0;
struct sigaction gPrevious[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnSignal(int signal) {
  if (gSignalsSeen != 0) _exit(128 + signal);
  gSignalsSeen = 1;
  const auto byte = static_cast<unsigned char>(signal);
  const int saved = errno;
  [[maybe_unused]] const ssize_t put = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalStop::SignalStop(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gPipe[0] = gPipe[1] = -1;
    return;
  }
  gSignalsSeen = 0;
  notifier_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(gPipe[0]), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Deliver(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

SignalStop::~SignalStop() {
  if (gPipe[0] < 0) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
  notifier_.reset();
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void SignalStop::Deliver() {
  unsigned char byte = 0;
  while (::read(gPipe[0], &byte, 1) == 1) {
    if (onSignal_) onSignal_(byte);
  }
}

}  // namespace quillon
