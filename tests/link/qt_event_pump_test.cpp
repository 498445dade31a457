#include "link/qt_event_pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "app/helpers.h"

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

TEST_F(QtEventPumpTest, WaitEndsWhenInputArrives) {
  Pipe pipe;
  pipe.Put('x');  // already there
  std::uint32_t start = pump_.TickCount();
  pump_.WaitReadable(pipe.ReadEnd(), 20000);
  EXPECT_LT(Since(start), 20000u);
  Pipe later;
  QTimer::singleShot(10, &app_, [&later] { later.Put('y'); });  // arrives during the wait
  start = pump_.TickCount();
  pump_.WaitReadable(later.ReadEnd(), 20000);
  EXPECT_LT(Since(start), 20000u);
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
  bool innerDone = false;
  QTimer::singleShot(0, &app_, [&] {
    QTimer::singleShot(10, &app_, [&inner] { inner.Put('i'); });
    pump_.WaitReadable(inner.ReadEnd(), 20000);
    innerDone = true;
    outer.Put('o');
  });
  const std::uint32_t start = pump_.TickCount();
  pump_.WaitReadable(outer.ReadEnd(), 20000);
  EXPECT_TRUE(innerDone);
  EXPECT_LT(Since(start), 20000u);
}

TEST(QtEventPumpWithoutApplication, WaitsInPoll) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  QtEventPump pump;
  pump.ProcessMessages();
  Pipe pipe;
  pipe.Put('x');
  std::uint32_t start = pump.TickCount();
  pump.WaitReadable(pipe.ReadEnd(), 20000);
  std::uint32_t elapsed = pump.TickCount();
  DecLong(elapsed, start);
  EXPECT_LT(elapsed, 20000u);
  start = pump.TickCount();
  pump.WaitReadable(-1, 25);
  elapsed = pump.TickCount();
  DecLong(elapsed, start);
  EXPECT_GE(elapsed, 25u);
}

}  // namespace
}  // namespace quillon
