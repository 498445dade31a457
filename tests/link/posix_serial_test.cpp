#include "link/posix_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "link/line_settings.h"
#include "protocol/link_speed.h"
#include "link/link_test_support.h"
#include "support/test_support.h"
#include "link/port_registry.h"
#include "link/settle_delay.h"
#include "link/termios2_rate.h"

namespace quillon {
namespace {

using link_test::EnvOverride;
using link_test::PtyPair;
using test::ScratchDir;
using link_test::VirtualClockPump;
using Lines = std::vector<std::string>;

// Records every change of DTR and RTS, and can stand in for the modem status and the
// driver's error counters, which a pseudo-terminal does not have.
class ObservedLink final : public PosixSerialLink {
 public:
  using PosixSerialLink::PosixSerialLink;

  Lines LineChanges;                     // "DTR+", "RTS-", ...
  std::optional<int> ModemBits;          // unset: ask the terminal
  std::optional<LineCounters> Counters;  // unset: ask the driver
  int Fd() const { return Descriptor(); }

 protected:
  void DriveLine(ModemLine line, bool raised) override {
    LineChanges.push_back(std::string(line == ModemLine::Dtr ? "DTR" : "RTS") + (raised ? "+" : "-"));
    PosixSerialLink::DriveLine(line, raised);
  }
  bool ReadModemStatus(int& bits) override {
    if (!ModemBits) return PosixSerialLink::ReadModemStatus(bits);
    bits = *ModemBits;
    return true;
  }
  bool ReadLineCounters(LineCounters& counters) override {
    if (!Counters) return PosixSerialLink::ReadLineCounters(counters);
    counters = *Counters;
    return true;
  }
};

// A ports folder whose COM1 is a pseudo-terminal, found through QUILLON_PORTS_DIR.
class SerialLinkTest : public ::testing::Test {
 protected:
  SerialLinkTest() : env_("QUILLON_PORTS_DIR", ports_.Path().string()) { AddPort("COM1", pty_.SlavePath()); }

  void AddPort(const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, ports_ / name);
  }
  std::string ReadAll() {
    std::string got;
    std::uint8_t b = 0;
    while (link_.RSread(b)) got.push_back(static_cast<char>(b));
    return got;
  }
  termios SlaveSettings() const {
    termios tio{};
    EXPECT_EQ(::tcgetattr(pty_.Slave(), &tio), 0);
    return tio;
  }
  int ExclusiveMark() const {
    int mark = -1;
    EXPECT_EQ(::ioctl(pty_.Slave(), TIOCGEXCL, &mark), 0);
    return mark;
  }

  ScratchDir ports_;
  EnvOverride env_;
  PtyPair pty_;
  VirtualClockPump pump_;
  ObservedLink link_{pump_};
};

TEST(PortLineSettings, EightDataBitsOneStopBitAndTheParityOfTheLetter) {
  termios current{};
  current.c_iflag = IXON | ICRNL | INPCK | PARMRK;
  current.c_oflag = OPOST | ONLCR;
  current.c_lflag = ICANON | ECHO | ISIG;
  current.c_cflag = CS7 | CSTOPB | CRTSCTS | PARENB | PARODD;
  ::cfsetospeed(&current, B9600);
  const struct {
    char parity;
    tcflag_t bits;
  } cases[] = {
      {'N', 0}, {'n', 0}, {'E', PARENB}, {'e', PARENB}, {'O', PARENB | PARODD}, {'o', PARENB | PARODD},
      {'M', 0}, {'\0', 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.parity));
    const termios tio = PortLineSettings(current, 57600, c.parity);
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.bits);
    EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL | HUPCL), static_cast<tcflag_t>(CREAD | CLOCAL | HUPCL));
    EXPECT_EQ(tio.c_iflag, 0u);
    EXPECT_EQ(tio.c_oflag, 0u);
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B57600));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B57600));
  }
  // A rate termios does not name keeps the current rate bits for termios2 to replace.
  const termios custom = PortLineSettings(current, 6400, 'N');
  EXPECT_EQ(::cfgetospeed(&custom), static_cast<speed_t>(B9600));
  EXPECT_FALSE(HasTermiosRate(6400));
  EXPECT_FALSE(HasTermiosRate(28800));
  EXPECT_TRUE(HasTermiosRate(4800));
}

// A pseudo-terminal keeps every setting but the parity-enable bit (its driver clears it),
// so the parity read back here is only the odd/even choice.
TEST_F(SerialLinkTest, OpensWithTheRequestedRateAndFraming) {
  const struct {
    std::int32_t bps;
    char parity;
    bool custom;
  } cases[] = {
      {115200, 'N', false}, {57600, 'n', false}, {28800, 'N', true}, {19200, 'E', false},
      {9600, 'x', false},   {6400, 'N', true},   {4800, 'e', false}, {4800, 'O', false},
      {2400, 'o', false},   {16457, '\0', true},  // 115200 / 7
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bps) + " " + c.parity);
    ASSERT_TRUE(link_.RSopen("COM1", c.bps, c.parity));
    const termios tio = SlaveSettings();
    EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & PARODD, c.parity == 'O' || c.parity == 'o' ? PARODD : 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | INPCK | PARMRK | ISTRIP | ICRNL | IGNCR | INLCR), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    LineRates rates;
    ASSERT_TRUE(ReadLineRates(pty_.Slave(), rates));
    EXPECT_EQ(rates.Output, static_cast<std::uint32_t>(c.bps));
    EXPECT_EQ(rates.Input, static_cast<std::uint32_t>(c.bps));
    EXPECT_EQ(rates.Custom, c.custom);
  }
}

TEST_F(SerialLinkTest, OpenLeavesDtrAndRtsLowAndInitbpsRaisesThem) {
  ASSERT_TRUE(link_.RSopen("COM1", 115200, 'N'));
  EXPECT_EQ(link_.LineChanges, (Lines{"DTR-", "RTS-"}));
  EXPECT_EQ(link_.OpenPort(), "");
  link_.RSdone();
  ASSERT_TRUE(link_.RSinitbps("COM1", 115200, 'N'));
  EXPECT_EQ(link_.LineChanges, (Lines{"DTR-", "RTS-", "DTR-", "RTS-", "DTR+", "RTS+"}));
  link_.RSclrRTS();
  link_.RSsetRTS();
  link_.RSclrDTR();
  link_.RSsetDTR();
  EXPECT_EQ(link_.LineChanges.size(), 10u);
  EXPECT_EQ(Lines(link_.LineChanges.begin() + 6, link_.LineChanges.end()),
            (Lines{"RTS-", "RTS+", "DTR-", "DTR+"}));
}

TEST_F(SerialLinkTest, RefusesWhatIsNoUsablePortAndStaysClosed) {
  const std::string plain = ports_ / "plain";
  std::ofstream(plain) << "not a device";
  std::filesystem::create_directory(ports_ / "folder");
  AddPort("COM3", "/dev/null");
  AddPort("COM4", ports_ / "gone");
  AddPort("COM5", ports_ / "folder");
  AddPort("COM6", plain);
  // What the operator is told about each.
  const struct {
    const char* name;
    std::int32_t bps;
    const char* why;
  } cases[] = {{"COM2", 115200, "no such port"},       {"COM3", 115200, "not a serial port"},
               {"COM4", 115200, "no such port"},     {"COM5", 115200, "not a serial port"},
               {"COM6", 115200, "not a serial port"},  {"COM0", 115200, "no such port"},
               {"", 115200, "no such port"},           {"ttyQuillonNone", 115200, "no such port"},
               {"COM1", 0, "no such port"},            {"COM1", -9600, "no such port"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.bps));
    ASSERT_TRUE(link_.RSopen("COM1", 115200, 'N'));
    EXPECT_EQ(link_.OpenError(), "");
    EXPECT_FALSE(link_.RSopen(c.name, c.bps, 'N'));
    EXPECT_EQ(link_.OpenError(), c.why);
    EXPECT_FALSE(link_.IsOpen());
    // The port that was open before has been given back.
    EXPECT_EQ(ExclusiveMark(), 0);
  }
}

TEST_F(SerialLinkTest, TakesThePortExclusively) {
  AddPort("COM2", pty_.SlavePath());
  ObservedLink other(pump_);
  ASSERT_TRUE(link_.RSopen("COM1", 4800, 'O'));
  EXPECT_EQ(ExclusiveMark(), 1);
  EXPECT_FALSE(other.RSopen("COM1", 9600, 'N'));
  EXPECT_FALSE(other.RSopen("COM2", 9600, 'N'));  // the same device under another name
  EXPECT_TRUE(other.LineChanges.empty());
  // The refused attempts changed nothing of the port.
  LineRates rates;
  ASSERT_TRUE(ReadLineRates(pty_.Slave(), rates));
  EXPECT_EQ(rates.Output, 4800u);
  EXPECT_EQ(SlaveSettings().c_cflag & PARODD, static_cast<tcflag_t>(PARODD));

  link_.RSdone();
  EXPECT_EQ(ExclusiveMark(), 0);
  // Another program that locks the device keeps it too.
  const int holder = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(other.RSopen("COM1", 9600, 'N'));
  ::close(holder);
  EXPECT_TRUE(other.RSopen("COM1", 9600, 'N'));
}

TEST_F(SerialLinkTest, CarriesEveryByteValueBothWays) {
  ASSERT_TRUE(link_.RSinitbps("COM1", 115200, 'N'));
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  pty_.Send(all);
  ASSERT_TRUE(pty_.WaitQueued(256));
  EXPECT_EQ(ReadAll(), all);
  EXPECT_EQ(link_.LastStatus(), 0);
  std::uint8_t b = 0;
  EXPECT_FALSE(link_.RSread(b));

  link_.RSwrite(all);
  EXPECT_EQ(link_.TxCount(), 0);
  EXPECT_EQ(pty_.Receive(256), all);
  EXPECT_EQ(link_.TxDropped(), 0u);
}

TEST_F(SerialLinkTest, WritesTheQueueWhenThe1025thByteIsAdded) {
  ASSERT_TRUE(link_.RSopen("COM1", 115200, 'N'));
  std::string data(1500, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  for (std::size_t i = 0; i < 1024; ++i) link_.RSadd(data.substr(i, 1));
  EXPECT_EQ(link_.TxCount(), 1024);
  link_.RSadd(data.substr(1024, 1));
  EXPECT_EQ(link_.TxCount(), 1);
  EXPECT_EQ(pty_.Receive(1024), data.substr(0, 1024));
  for (std::size_t i = 1025; i < data.size(); ++i) link_.RSadd(data.substr(i, 1));
  EXPECT_EQ(link_.TxCount(), 476);
  link_.RSflush();
  EXPECT_EQ(link_.TxCount(), 0);
  EXPECT_EQ(pty_.Receive(476), data.substr(1024));
}

TEST_F(SerialLinkTest, FlushWaitsForRoomInsteadOfDroppingBytes) {
  ASSERT_TRUE(link_.RSopen("COM1", 115200, 'N'));
  // Fill the terminal's output buffer first, so that the link's writes find it full.
  ASSERT_EQ(::fcntl(pty_.Slave(), F_SETFL, ::fcntl(pty_.Slave(), F_GETFL) | O_NONBLOCK), 0);
  std::string filler;
  const std::string block(512, 'f');
  for (;;) {
    const ssize_t put = ::write(pty_.Slave(), block.data(), block.size());
    if (put <= 0) break;
    filler.append(block, 0, static_cast<std::size_t>(put));
  }
  ASSERT_EQ(errno, EAGAIN);
  std::string data(200 * 1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i % 251) & 0xFF);
  std::string received;
  std::thread device([&] { received = pty_.Receive(filler.size() + data.size()); });
  for (std::size_t at = 0; at < data.size(); at += 1000) link_.RSwrite(data.substr(at, 1000));
  device.join();
  EXPECT_EQ(link_.TxDropped(), 0u);
  ASSERT_EQ(received.size(), filler.size() + data.size());
  EXPECT_TRUE(received.compare(0, filler.size(), filler) == 0);
  EXPECT_TRUE(received.compare(filler.size(), data.size(), data) == 0);
}

TEST_F(SerialLinkTest, AVanishedDeviceIsLostAtTheNextReadAndNoLongerWaitedOn) {
  ASSERT_TRUE(link_.RSinitbps("COM1", 115200, 'N'));
  std::uint8_t b = 0;
  EXPECT_FALSE(link_.RSread(b));
  EXPECT_FALSE(link_.PortLost());
  link_.WaitInput(5);
  EXPECT_EQ(pump_.Waits.back().Fd, link_.Fd());
  // The device goes (its end of the line hangs up): the next read finds it gone.
  pty_.CloseMaster();
  EXPECT_FALSE(link_.RSread(b));
  EXPECT_TRUE(link_.PortLost());
  // Waits no longer watch the hung-up terminal, which would wake them at once, for ever.
  link_.WaitInput(5);
  EXPECT_EQ(pump_.Waits.back().Fd, -1);
  // The lost port is not kept open as if nothing had happened.
  EXPECT_FALSE(link_.RSinitbps("COM1", 115200, 'N'));
  EXPECT_FALSE(link_.PortLost());
  EXPECT_FALSE(link_.IsOpen());
}

// The device end never reads: once the terminal's buffer is full the flush waits for room
// for its stall limit (one second at this rate), then gives up and counts what it could not
// deliver. Should the flush wait for ever instead, a watchdog closes the device end after
// 30 s, which ends the flush with EIO and fails the test rather than hanging the suite.
TEST_F(SerialLinkTest, FlushGivesUpOnAPortThatNeverTakesMoreBytes) {
  ASSERT_TRUE(link_.RSopen("COM1", 115200, 'N'));
  // Fill the terminal until it stays full: the kernel moves bytes on between its buffers
  // a little later, which can make room again shortly after a refused write.
  ASSERT_EQ(::fcntl(pty_.Slave(), F_SETFL, ::fcntl(pty_.Slave(), F_GETFL) | O_NONBLOCK), 0);
  std::size_t filler = 0;
  const std::string block(512, 'f');
  for (;;) {
    const ssize_t put = ::write(pty_.Slave(), block.data(), block.size());
    if (put > 0) {
      filler += static_cast<std::size_t>(put);
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    pollfd room{pty_.Slave(), POLLOUT, 0};
    if (::poll(&room, 1, 200) == 0) break;
  }

  std::mutex mutex;
  std::condition_variable flushed;
  bool done = false;
  bool watchdogFired = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (flushed.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
    watchdogFired = true;
    pty_.CloseMaster();
  });
  // Room the kernel makes late may still take a chunk or a few; sixteen are more than it
  // ever makes, so a flush has given up long before.
  const std::string chunk(1000, 'd');
  std::size_t sent = 0;
  while (link_.LastWriteError() == 0 && sent < 16 * chunk.size()) {
    link_.RSwrite(chunk);
    sent += chunk.size();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  flushed.notify_one();
  watchdog.join();

  ASSERT_FALSE(watchdogFired) << "the flush did not give up on its own";
  EXPECT_EQ(link_.LastWriteError(), ETIMEDOUT);
  EXPECT_EQ(link_.TxCount(), 0);
  // Every byte is either counted as dropped or reaches the device end after the filler.
  ASSERT_GT(link_.TxDropped(), 0u);
  ASSERT_LE(link_.TxDropped(), chunk.size());  // only the flush that gave up lost bytes
  const std::size_t delivered = sent - static_cast<std::size_t>(link_.TxDropped());
  const std::string received = pty_.Receive(filler + delivered);
  ASSERT_EQ(received.size(), filler + delivered);
  EXPECT_EQ(received.substr(filler), std::string(delivered, 'd'));
  pollfd more{pty_.Master(), POLLIN, 0};
  EXPECT_EQ(::poll(&more, 1, 200), 0) << "more bytes arrived than the count of dropped bytes says";
}

TEST_F(SerialLinkTest, AVanishedDeviceDropsWritesVisiblyAndCannotBeReopened) {
  ASSERT_TRUE(link_.RSinitbps("COM1", 115200, 'N'));
  pty_.CloseMaster();
  link_.RSwrite("xyz");
  EXPECT_TRUE(link_.PortLost());
  EXPECT_EQ(link_.TxCount(), 0);
  EXPECT_EQ(link_.TxDropped(), 3u);
  EXPECT_EQ(link_.LastWriteError(), EIO);
  std::uint8_t b = 0;
  EXPECT_FALSE(link_.RSread(b));
  link_.RSclear(20);
  EXPECT_EQ(pump_.Now, 20u);
  link_.RSdone();
  // The device node goes once nobody holds the terminal; the link in the folder dangles.
  pty_.CloseSlave();
  std::filesystem::remove(ports_ / "COM1");
  AddPort("COM1", ports_ / "unplugged");
  EXPECT_TRUE(PortExists("COM1"));
  EXPECT_FALSE(link_.RSopen("COM1", 115200, 'N'));
}

TEST_F(SerialLinkTest, APortIsPresentWhileItsNameLeadsToItsDevice) {
  EXPECT_TRUE(link_.PortPresent("COM1"));
  // Names the list does not hold.
  EXPECT_FALSE(link_.PortPresent("COM2"));
  EXPECT_FALSE(link_.PortPresent("../COM1"));
  EXPECT_FALSE(link_.PortPresent(""));
  // The device goes (the terminal closes); its link in the folder dangles: listed, absent.
  pty_.CloseMaster();
  pty_.CloseSlave();
  EXPECT_TRUE(PortExists("COM1"));
  EXPECT_FALSE(link_.PortPresent("COM1"));
  // The link itself removed, as a re-enumerating device's port leaves the folder.
  std::filesystem::remove(ports_ / "COM1");
  EXPECT_FALSE(link_.PortPresent("COM1"));
}

TEST_F(SerialLinkTest, DoesNothingWhileClosed) {
  std::uint8_t b = 0x5A;
  EXPECT_FALSE(link_.RSread(b));
  EXPECT_EQ(b, 0x5A);
  link_.RSadd("dropped");
  EXPECT_EQ(link_.TxCount(), 0);
  link_.RSflush();
  link_.RSsetDTR();
  link_.RSsetRTS();
  link_.RSclrDTR();
  link_.RSclrRTS();
  EXPECT_TRUE(link_.LineChanges.empty());
  link_.ModemBits = TIOCM_CTS;
  EXPECT_FALSE(link_.RSgetCTS());
  link_.RSclear(0);
  EXPECT_TRUE(pump_.Waits.empty());
  link_.RSclear(30);
  ASSERT_EQ(pump_.Waits.size(), 1u);
  EXPECT_EQ(pump_.Waits[0].Fd, -1);
  EXPECT_EQ(link_.LastStatus(), 0);
  EXPECT_EQ(link_.OpenPort(), "");
  EXPECT_EQ(link_.OpenBaud(), 0);
  EXPECT_EQ(link_.OpenParity(), '\0');
}

TEST_F(SerialLinkTest, ClearReadsAndDiscardsForTheGivenTime) {
  ASSERT_TRUE(link_.RSopen("COM1", 115200, 'N'));
  const struct {
    const char* name;
    std::uint32_t start;
    std::uint32_t step;
    std::uint16_t ms;
    int queued;
    std::vector<std::uint32_t> waits;
    int left;
  } cases[] = {
      {"0 ms reads one byte", 0, 0, 0, 2, {}, 1},
      {"0 ms on a silent port", 1000, 0, 0, 0, {}, 0},
      {"32-bit tick wraps", 0xFFFFFFF0u, 0, 100, 3, {100}, 0},
      {"16-bit ticks wrap", 0x0000FFF0u, 7, 30, 0, {30, 23, 16, 9, 2}, 0},
      {"longest clear", 5, 0, 65535, 1, {65535}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pump_.Now = c.start;
    pump_.WaitStep = c.step;
    pump_.Waits.clear();
    if (c.queued > 0) pty_.Send(std::string(static_cast<std::size_t>(c.queued), 'q'));
    ASSERT_TRUE(pty_.WaitQueued(c.queued));
    link_.RSclear(c.ms);
    std::vector<std::uint32_t> waits;
    for (const auto& w : pump_.Waits) {
      waits.push_back(w.Ms);
      EXPECT_EQ(w.Fd, link_.Fd());
    }
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(pty_.Queued(), c.left);
    std::uint32_t elapsed = pump_.Now;
    DecLong(elapsed, c.start);
    EXPECT_EQ(elapsed, c.ms);
    ReadAll();
  }
}

TEST_F(SerialLinkTest, InitbpsKeepsAnUnchangedPortAndReopensAChangedOne) {
  AddPort("COM2", pty_.SlavePath());
  EXPECT_FALSE(link_.RSinitbps("", 115200, 'N'));
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_EQ(link_.LastStatus(), 1);

  ASSERT_TRUE(link_.RSinitbps("COM1", 115200, 'N'));
  EXPECT_EQ(link_.LastStatus(), 0);
  EXPECT_EQ(link_.OpenPort(), "COM1");
  EXPECT_EQ(link_.OpenBaud(), 115200);
  EXPECT_EQ(link_.OpenParity(), 'N');

  // Unchanged: the same descriptor, pending input and the transmit queue discarded.
  const int fd = link_.Fd();
  link_.RSadd("abc");
  pty_.Send("xy");
  ASSERT_TRUE(pty_.WaitQueued(2));
  pump_.Messages = 0;
  ASSERT_TRUE(link_.RSinitbps("COM1", 115200, 'N'));
  EXPECT_EQ(link_.Fd(), fd);
  EXPECT_EQ(link_.LastStatus(), 1);
  EXPECT_EQ(link_.TxCount(), 0);
  EXPECT_EQ(pty_.Queued(), 0);
  EXPECT_EQ(pump_.Messages, 3);  // before each of the two reads and before the empty one
  EXPECT_EQ(link_.LineChanges.size(), 4u);

  // Any change reopens, with DTR and RTS dropped and raised again.
  const struct {
    const char* port;
    std::int32_t bps;
    char parity;
  } changes[] = {{"COM1", 19200, 'N'}, {"COM1", 19200, 'E'}, {"COM2", 19200, 'E'}};
  for (const auto& c : changes) {
    SCOPED_TRACE(std::string(c.port) + " " + std::to_string(c.bps) + " " + c.parity);
    link_.LineChanges.clear();
    ASSERT_TRUE(link_.RSinitbps(c.port, c.bps, c.parity));
    EXPECT_EQ(link_.LastStatus(), 0);
    EXPECT_EQ(link_.OpenPort(), c.port);
    EXPECT_EQ(link_.LineChanges, (Lines{"DTR-", "RTS-", "DTR+", "RTS+"}));
    LineRates rates;
    ASSERT_TRUE(ReadLineRates(pty_.Slave(), rates));
    EXPECT_EQ(rates.Output, static_cast<std::uint32_t>(c.bps));
  }

  // A port that cannot be opened leaves nothing open.
  EXPECT_FALSE(link_.RSinitbps("COM9", 19200, 'E'));
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_EQ(link_.OpenPort(), "");
  EXPECT_EQ(link_.LastStatus(), 1);
  EXPECT_EQ(ExclusiveMark(), 0);
}

TEST_F(SerialLinkTest, CtsComesFromTheModemStatus) {
  ASSERT_TRUE(link_.RSopen("COM1", 115200, 'N'));
  EXPECT_FALSE(link_.RSgetCTS());  // a pseudo-terminal has no modem lines
  const struct {
    int bits;
    bool cts;
  } cases[] = {{TIOCM_CTS, true},
               {TIOCM_CTS | TIOCM_DSR | TIOCM_CD, true},
               {TIOCM_DSR | TIOCM_CD | TIOCM_RI | TIOCM_DTR | TIOCM_RTS, false},
               {0, false}};
  for (const auto& c : cases) {
    link_.ModemBits = c.bits;
    EXPECT_EQ(link_.RSgetCTS(), c.cts) << c.bits;
  }
}

TEST_F(SerialLinkTest, LastStatusNamesTheLineErrorsOfARead) {
  link_.Counters = LineCounters{};
  ASSERT_TRUE(link_.RSopen("COM1", 115200, 'N'));
  const struct {
    const char* name;
    void (*bump)(LineCounters&);
    std::int32_t status;
  } cases[] = {
      {"clean", [](LineCounters&) {}, 0},
      {"framing", [](LineCounters& c) { ++c.Frame; }, kLineFramingError},
      {"parity and break",
       [](LineCounters& c) {
         ++c.Parity;
         c.Break += 2;
       },
       kLineParityError | kLineBreak},
      {"overrun", [](LineCounters& c) { ++c.Overrun; }, kLineOverrun},
      {"buffer overrun", [](LineCounters& c) { ++c.BufferOverrun; }, kLineOverrun},
      {"clean after errors", [](LineCounters&) {}, 0},
  };
  pty_.Send(std::string(std::size(cases), 'U'));
  ASSERT_TRUE(pty_.WaitQueued(static_cast<int>(std::size(cases))));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.bump(*link_.Counters);
    std::uint8_t b = 0;
    ASSERT_TRUE(link_.RSread(b));
    EXPECT_EQ(b, 'U');
    EXPECT_EQ(link_.LastStatus(), c.status);
  }
}

TEST(SettleDelay, PumpsMessagesAroundThreeShortSleeps) {
  VirtualClockPump pump;
  SettleDelay(pump);
  EXPECT_EQ(pump.Calls, (Lines{"P", "S8", "P", "S8", "P", "S8", "P"}));
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST_F(SerialLinkTest, SetLinkSpeedOpensTheChosenPortAtEveryRateTheSystemUses) {
  Context ctx;
  EXPECT_FALSE(SetLinkSpeed(ctx, link_, 115200, 'N'));
  EXPECT_FALSE(link_.IsOpen());
  ctx.SelectedPort = "COM1";
  const struct {
    std::int32_t bps;
    char parity;
  } rates[] = {{115200, 'N'}, {57600, 'N'}, {38400, 'N'}, {28800, 'N'}, {19200, 'N'}, {9600, 'N'},
               {6400, 'N'},   {4800, 'N'},  {19200, 'E'}, {4800, 'E'}};
  for (const auto& r : rates) {
    ASSERT_TRUE(SetLinkSpeed(ctx, link_, r.bps, r.parity)) << r.bps;
    EXPECT_EQ(link_.OpenBaud(), r.bps);
    EXPECT_EQ(link_.OpenParity(), r.parity);
    EXPECT_EQ(link_.LastStatus(), 0) << "a new rate reopens the port";
    LineRates readBack{};
    ASSERT_TRUE(ReadLineRates(link_.Fd(), readBack));
    EXPECT_EQ(readBack.Output, static_cast<std::uint32_t>(r.bps));
  }
  // The rate already in force keeps the port open.
  ASSERT_TRUE(SetLinkSpeed(ctx, link_, 4800, 'E'));
  EXPECT_EQ(link_.LastStatus(), 1);
}

}  // namespace
}  // namespace quillon
