#include "link/hidraw_controller.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <clocale>
#include <fstream>
#include <string>

#include "core/code_page.h"
#include "core/settings.h"
#include "link/device_access.h"
#include "link/posix_serial.h"
#include "link/link_test_support.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using test::ScratchDir;

TEST(CodePage, EveryByteComesBackFromItsCharacter) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(static_cast<std::uint8_t>(CodePageByte(CodePageCharacter(byte))), byte) << b;
  }
  EXPECT_EQ(CodePageCharacter(0xC8), u'\u010C');  // Č
  EXPECT_EQ(CodePageCharacter(0x80), u'\u20AC');  // €
  EXPECT_EQ(CodePageCharacter(0x81), u'\u0081');  // unassigned: itself
}

TEST(WideToCodePage, DeviceStringsBecomeByteStringsOfTheCodePage) {
  const struct {
    const wchar_t* wide;
    std::string bytes;
  } cases[] = {
      {nullptr, ""},
      {L"", ""},
      {L"GSM module", "GSM module"},
      {L"\u010Cidlo", "\xC8idlo"},
      {L"Z\u00F3na", "Z\xF3na"},
      {L"Za\u017C\u00F3\u0142\u0107 \u0160\u0165\u016F", "Za\xBF\xF3\xB3\xE6 \x8A\x9D\xF9"},
      {L"\u20AC \u2122 \u02D9", "\x80 \x99 \xFF"},
      {L"\u007F\u00A0\u0081", "\x7F\xA0\x81"},
      // What the code page cannot hold: one '?' per character, whichever plane it is in.
      {L"\u00C3\u00E0\u0080\u0100", "????"},
      {L"\u4E2D\u6587", "??"},
      {L"\U0001F50C plug \U0010FFFF", "? plug ?"},
      // Not the character of its low 16 bits (U+010C, which the code page holds).
      {L"\U0001010C\U000200F3", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToCodePage(c.wide), c.bytes) << c.bytes;
  // What no character is (a surrogate half, beyond U+10FFFF, a negative wchar_t) is one '?' each.
  const std::array<wchar_t, 6> broken{static_cast<wchar_t>(0xD800), L'A', static_cast<wchar_t>(0xDFFF),
                                      static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1), L'\0'};
  EXPECT_EQ(WideToCodePage(broken.data()), "?A???");
}

TEST(LocaleTextToCodePage, TheSystemsMessagesBecomeByteStringsOfTheCodePage) {
  // The application object makes the program's character type UTF-8; the test sets it alone.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale here";
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"No such device", "No such device"},
      {"Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xC4\x8Cidlo", "Za\xBF\xF3\xB3\xE6 \xC8idlo"},
      {"\xE2\x82\xAC \xF0\x9F\x94\x8C \xE4\xB8\xAD", "\x80 ? ?"},
      // Bytes that begin no character, and a character cut off at the end.
      {"a\xFF" "b\x80", "a?b?"},
      {"ok \xC4", "ok ?"},
      {"\xE2\x82", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocaleTextToCodePage(c.text), c.bytes) << c.text;
  std::setlocale(LC_CTYPE, before.c_str());
}

TEST(DeviceAccess, HidTextNamesTheNodeTheRuleAndTheGroup) {
  const std::string text = HidAccessDeniedText("/dev/hidraw3", "plugdev", 0xF0A1);
  for (const char* part : {"cannot open /dev/hidraw3", "no access", "/etc/udev/rules.d", "SUBSYSTEM==\"hidraw\"",
                           "ATTRS{idVendor}==\"f0a1\"", "TAG+=\"uaccess\"", "group plugdev",
                           "sudo usermod -aG plugdev $USER"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  // Vendor IDs are four digits, as udev writes them.
  EXPECT_NE(HidAccessDeniedText("/dev/hidraw0", "", 0x0A).find("ATTRS{idVendor}==\"000a\""), std::string::npos);
  // Nobody is told to join root's group, and an unknown group is not named.
  for (const char* group : {"root", ""}) {
    const std::string ruleOnly = HidAccessDeniedText("/dev/hidraw0", group, 0xF0A1);
    EXPECT_EQ(ruleOnly.find("usermod"), std::string::npos) << ruleOnly;
    EXPECT_NE(ruleOnly.find("TAG+=\"uaccess\""), std::string::npos) << ruleOnly;
  }
}

TEST(DeviceAccess, SerialTextNamesTheGroupThatOwnsThePort) {
  const struct {
    const char* group;
    const char* named;
  } cases[] = {{"dialout", "group dialout"}, {"uucp", "group uucp"}, {"", "group dialout"}};
  for (const auto& c : cases) {
    const std::string text = SerialAccessDeniedText(c.group);
    EXPECT_EQ(text.rfind("permission denied: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
  }
  const std::string rootOnly = SerialAccessDeniedText("root");
  EXPECT_NE(rootOnly.find("udev rule"), std::string::npos) << rootOnly;
  EXPECT_EQ(rootOnly.find("usermod -aG root"), std::string::npos) << rootOnly;
  EXPECT_NE(rootOnly.find("usermod -aG dialout"), std::string::npos) << rootOnly;
}

TEST(DeviceAccess, NodeGroupIsReadFromTheNode) {
  ScratchDir dir;
  const std::string node = dir / "node";
  std::ofstream(node) << "x";
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(NodeGroupName(node), own->gr_name);
  EXPECT_EQ(NodeGroupName(dir / "absent"), "");
  EXPECT_EQ(NodeGroupName(""), "");
}

// A serial port the user may not open names the group that owns it. The test needs a user
// the node refuses: run as the superuser it opens a child that gives up its rights first.
TEST(DeviceAccess, SerialPortRefusedToTheUserSaysWhichGroupOwnsIt) {
  ScratchDir dir;
  const std::string node = dir / "ttyQuillonLocked";
  std::ofstream(node) << "x";
  ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  const std::string expected = SerialAccessDeniedText(own->gr_name);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    // 65534 is the unprivileged "nobody" of most systems.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    if (::access(node.c_str(), R_OK | W_OK) == 0) ::_exit(3);
    link_test::VirtualClockPump pump;
    PosixSerialLink link(pump, [&](std::string_view) { return node; });
    if (link.RSopen("COM1", 115200, 'N')) ::_exit(4);
    const std::string why = link.OpenError();
    if (::write(pipeEnds[1], why.data(), why.size()) != static_cast<ssize_t>(why.size())) ::_exit(5);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string told;
  std::array<char, 512> chunk{};
  for (ssize_t got = 0; (got = ::read(pipeEnds[0], chunk.data(), chunk.size())) > 0;)
    told.append(chunk.data(), static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) GTEST_SKIP() << "no user here that the node refuses";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(told, expected);
}

class HidrawControllerTest : public ::testing::Test {
 protected:
  int argc_ = 1;
  char name_[16] = "quillon-test";
  char* argv_[2] = {name_, nullptr};
};

// A handle that is none of the controller's.
class ForeignHandle final : public HidDeviceHandle {
 public:
  std::uint16_t VendorId() const override { return settings::kMakerVendorId; }
  std::uint16_t ProductId() const override { return 131; }
  std::string ProductString() const override { return "foreign"; }
  std::string SerialNumberString() const override { return {}; }
  std::string ManufacturerString() const override { return {}; }
  std::uint16_t OutputReportLength() const override { return 64; }
  void SetInputBuffers(int) override {}
  int WriteReport(std::span<const std::uint8_t>) override { return 0; }
  std::string ErrorText(int) const override { return {}; }
};

TEST_F(HidrawControllerTest, RunsInAnEventLoopWithoutAWindowAndRefusesForeignHandles) {
  QCoreApplication app(argc_, argv_);
  HidrawController controller;
  int events = 0;
  HidControllerEvents counting;
  counting.Change = [&] { ++events; };
  counting.Arrival = [&](HidDeviceHandle&) { ++events; };
  counting.Removal = [&](HidDeviceHandle&) { ++events; };
  controller.SetEvents(counting);
  // udev's monitor needs nothing but a netlink socket; where even that is refused the reason
  // is kept.
  EXPECT_EQ(controller.WatchesPlugEvents(), controller.PlugEventsProblem().empty());
  // Whatever this machine has: each node once, with its own handle.
  const std::vector<HidDeviceHandle*> devices = controller.Devices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(controller.NodeOf(*devices[i]).rfind("/dev/", 0), 0u);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(controller.NodeOf(*devices[i]), controller.NodeOf(*devices[j]));
  }
  // Nothing changed: a rescan tells nothing.
  controller.Rescan();
  QCoreApplication::processEvents();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(controller.Devices(), devices);

  ForeignHandle foreign;
  EXPECT_EQ(controller.Bind(foreign), "the device is no longer present");
  controller.Unbind(foreign);
  EXPECT_EQ(controller.NodeOf(foreign), "");
  EXPECT_EQ(controller.InputBuffersOf(foreign), 0);
}

TEST_F(HidrawControllerTest, WithoutAnEventLoopItListsButSeesNoPlugEvents) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  HidrawController controller;
  EXPECT_FALSE(controller.WatchesPlugEvents());
  EXPECT_FALSE(controller.PlugEventsProblem().empty());
}

}  // namespace
}  // namespace quillon
