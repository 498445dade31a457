// SIGINT, SIGTERM and SIGHUP as events of the window's loop. The first signal is handed to
// the program as an event (so a run can end the way Stop ends it, close its port and report);
// a second one ends the process at once with 128 + the signal's number, as the shell would.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace quillon {

class SignalStop final : public QObject {
 public:
  // onSignal runs on the GUI thread with the signal's number. Only one SignalStop may exist at
  // a time; it installs the handlers and restores the previous ones when it goes.
  explicit SignalStop(std::function<void(int)> onSignal);
  ~SignalStop() override;
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

 private:
  void Deliver();

  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quillon
