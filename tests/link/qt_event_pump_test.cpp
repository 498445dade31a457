#include "link/qt_event_pump.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/helpers.h"

namespace quillon {
namespace {

// A pipe whose read end stands in for a port.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(ends_), 0); }
  ~Pipe() {
    for (int fd : ends_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int ReadEnd() const { return ends_[0]; }
  void Put(char c) const { EXPECT_EQ(::write(ends_[1], &c, 1), 1); }
  void CloseWriteEnd() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

class QtEventPumpTest : public ::testing::Test {
 protected:
  std::uint32_t Since(std::uint32_t start) {
    std::uint32_t elapsed = pump_.TickCount();
    DecLong(elapsed, start);
    return elapsed;
  }

  int argc_ = 1;
  char name_[16] = "quillon-test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  QtEventPump pump_;
};

TEST_F(QtEventPumpTest, SleepAndWaitTakeAtLeastTheirTime) {
  std::uint32_t start = pump_.TickCount();
  pump_.Sleep(20);
  EXPECT_GE(Since(start), 20u);
  start = pump_.TickCount();
  pump_.WaitReadable(-1, 30);
  EXPECT_GE(Since(start), 30u);
  // A descriptor that hung up has nothing to wait for; the wait lasts its time.
  Pipe pipe;
  pipe.CloseWriteEnd();
  start = pump_.TickCount();
  pump_.WaitReadable(pipe.ReadEnd(), 30);
  EXPECT_GE(Since(start), 30u);
}

// The waits that input must end are long, and a watchdog stands by: should a wait still last
// after 30 s, the watchdog puts a byte of its own into the pipes and the test fails. A wait
// the watchdog did not have to end ended because of the test's input. (Should the pump not
// watch its descriptor at all, the wait ends by its time, a minute, and the test fails too.)
constexpr std::uint32_t kLongWaitMs = 60000;

class Watchdog {
 public:
  explicit Watchdog(std::vector<const Pipe*> pipes)
      : thread_([this, pipes = std::move(pipes)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (stop_.wait_for(lock, std::chrono::seconds(30), [this] { return stopped_; })) return;
          fired_ = true;
          for (const Pipe* pipe : pipes) pipe->Put('w');
        }) {}
  ~Watchdog() { Stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Ends the watch; true when the watchdog had to end a wait.
  bool Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    stop_.notify_one();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// The first byte waiting in the pipe, or 0 when none is.
char FirstByte(const Pipe& pipe) {
  pollfd watch{pipe.ReadEnd(), POLLIN, 0};
  if (::poll(&watch, 1, 0) <= 0) return 0;
  char c = 0;
  return ::read(pipe.ReadEnd(), &c, 1) == 1 ? c : 0;
}

TEST_F(QtEventPumpTest, InputAlreadyThereEndsTheWaitBeforeAnyEventRuns) {
  Pipe pipe;
  pipe.Put('x');
  int fired = 0;
  QTimer::singleShot(0, &app_, [&] { ++fired; });
  pump_.WaitReadable(pipe.ReadEnd(), 50);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(FirstByte(pipe), 'x');  // the pump leaves the input to the reader
}

TEST_F(QtEventPumpTest, WaitEndsWhenInputArrives) {
  Pipe later;
  Watchdog watchdog({&later});
  QTimer::singleShot(10, &app_, [&later] { later.Put('y'); });  // arrives during the wait
  pump_.WaitReadable(later.ReadEnd(), kLongWaitMs);
  EXPECT_FALSE(watchdog.Stop());
  EXPECT_EQ(FirstByte(later), 'y');
}

TEST_F(QtEventPumpTest, EventsRunWhileWaiting) {
  int fired = 0;
  QTimer::singleShot(0, &app_, [&] { ++fired; });
  pump_.WaitReadable(-1, 20);
  EXPECT_EQ(fired, 1);
  QTimer::singleShot(0, &app_, [&] { ++fired; });
  pump_.ProcessMessages();
  EXPECT_EQ(fired, 2);
}

TEST_F(QtEventPumpTest, AWaitInsideAnEventHandlerOfAWaitWorks) {
  Pipe outer;
  Pipe inner;
  Watchdog watchdog({&outer, &inner});
  bool innerDone = false;
  QTimer::singleShot(0, &app_, [&] {
    QTimer::singleShot(10, &app_, [&inner] { inner.Put('i'); });
    pump_.WaitReadable(inner.ReadEnd(), kLongWaitMs);
    innerDone = true;
    outer.Put('o');
  });
  pump_.WaitReadable(outer.ReadEnd(), kLongWaitMs);
  EXPECT_FALSE(watchdog.Stop());
  EXPECT_TRUE(innerDone);
  EXPECT_EQ(FirstByte(inner), 'i');
  EXPECT_EQ(FirstByte(outer), 'o');
}

// A USB device's reports reach the program as calls queued from its read thread, and the
// handler of one wakes the wait: it ends at once, while an event that does not wake it leaves
// it running. Should the wait go on to its end (a minute), a call queued after 30 s marks the
// failure.
TEST_F(QtEventPumpTest, AQueuedCallThatWakesTheWaitEndsIt) {
  int plainEvents = 0;
  bool delivered = false;
  bool lateMark = false;
  std::mutex mutex;
  std::condition_variable stop;
  bool stopped = false;
  std::thread reader([&] {
    std::unique_lock<std::mutex> lock(mutex);
    QMetaObject::invokeMethod(&app_, [&plainEvents] { ++plainEvents; }, Qt::QueuedConnection);
    if (stop.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopped; })) return;
    QMetaObject::invokeMethod(&app_, [&] {
      delivered = true;
      pump_.Wake();
    }, Qt::QueuedConnection);
    if (stop.wait_for(lock, std::chrono::seconds(30), [&] { return stopped; })) return;
    QMetaObject::invokeMethod(&app_, [&lateMark] { lateMark = true; }, Qt::QueuedConnection);
  });
  pump_.WaitReadable(-1, kLongWaitMs);
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  stop.notify_one();
  reader.join();
  EXPECT_EQ(plainEvents, 1);  // handled during the wait without ending it
  EXPECT_TRUE(delivered);
  EXPECT_FALSE(lateMark);
}

TEST(QtEventPumpWithoutApplication, WaitsInPoll) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  QtEventPump pump;
  pump.ProcessMessages();
  Pipe pipe;
  Watchdog watchdog({&pipe});
  std::thread device([&pipe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pipe.Put('x');  // most likely during the wait, which then ends in a poll slice
  });
  pump.WaitReadable(pipe.ReadEnd(), kLongWaitMs);
  device.join();
  EXPECT_FALSE(watchdog.Stop());
  EXPECT_EQ(FirstByte(pipe), 'x');
  const std::uint32_t start = pump.TickCount();
  pump.WaitReadable(-1, 25);
  std::uint32_t elapsed = pump.TickCount();
  DecLong(elapsed, start);
  EXPECT_GE(elapsed, 25u);
}

}  // namespace
}  // namespace quillon
