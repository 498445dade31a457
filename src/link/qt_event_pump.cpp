#include "link/qt_event_pump.h"

#include <poll.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <thread>

namespace quillon {
namespace {

// POLLIN when fd has input now; the other poll bits when it hung up or failed; 0 otherwise.
short PollNow(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0 ? watch.revents : 0;
}

}  // namespace

QtEventPump::QtEventPump() : start_(std::chrono::steady_clock::now()) {}

std::uint32_t QtEventPump::TickCount() {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed.count()) & 0xFFFFFFFFu);
}

void QtEventPump::ProcessMessages() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

void QtEventPump::WaitReadable(int fd, std::uint32_t ms) {
  if (ms == 0) return;
  if (fd >= 0 && (PollNow(fd) & POLLIN) != 0) return;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (QCoreApplication::instance() == nullptr || dispatcher == nullptr || waiting_) {
    WaitInSlices(fd, ms);
    return;
  }
  // Sleep in the event loop itself: it wakes for window events, timers, input on fd and
  // the end of the wait, and for nothing else.
  waiting_ = true;
  woken_ = false;
  bool readable = false;
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
  std::optional<QSocketNotifier> notifier;
  if (fd >= 0) {
    notifier.emplace(static_cast<qintptr>(fd), QSocketNotifier::Read);
    QObject::connect(&*notifier, &QSocketNotifier::activated, [&] {
      // A hang-up or an error also wakes the notifier; nothing more will arrive then.
      if ((PollNow(fd) & POLLIN) != 0) readable = true;
      notifier->setEnabled(false);
    });
  }
  timer.start(static_cast<int>(std::min<std::uint32_t>(ms, 0x7FFFFFFFu)));
  while (!readable && !timedOut && !woken_)
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  waiting_ = false;
}

void QtEventPump::WaitInSlices(int fd, std::uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  int watched = fd;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    // Whole milliseconds, rounded up so the wait never ends early.
    const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const auto slice = static_cast<int>(std::min<std::int64_t>(leftMs, std::int64_t{kWaitSliceMs}));
    pollfd watch{watched, POLLIN, 0};
    const int ready = ::poll(&watch, watched >= 0 ? 1 : 0, slice);
    if (ready > 0) {
      if ((watch.revents & POLLIN) != 0) return;
      // Hang-up, error or a closed descriptor: nothing more will arrive on it.
      watched = -1;
    }
    ProcessMessages();
  }
}

std::uint64_t QtEventPump::RandomSeed() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

void QtEventPump::Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace quillon
