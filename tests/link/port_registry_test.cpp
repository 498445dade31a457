/*
 * Tests how serial port names are found, ordered and shown. COM links in a ports folder and kernel
 * ttys read through a sys folder and a dev folder, both named by PortSources, make up the
 * registry. RegistryTest builds such a tree in a scratch folder, so nothing real is read. Other
 * tests check the pure helpers: numeric-aware sorting, the 255-entry list with an extra entry,
 * access-key captions, COM number parsing and the ports folder chosen by the environment.
 */
#include "link/port_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "link/link_test_support.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using link_test::EnvOverride;
using test::ScratchDir;
using Names = std::vector<std::string>;

// Takes the names by value, so the caller's list keeps its order while SortPortNames sorts this
// copy in place.
Names Sorted(Names names) {
  SortPortNames(names);
  return names;
}

// Builds COM<first>..COM<last> in rising order; ComNames(1, 256) is 256 names.
Names ComNames(int first, int last) {
  Names names;
  for (int n = first; n <= last; ++n) names.push_back("COM" + std::to_string(n));
  return names;
}

TEST(SortPortNames, ComparesNumbersAfterComAndOtherNamesAsText) {
  // A bare number compares with COM ports by number (4 < 5 < 40); COM007 and COM7 both read 7 and
  // keep input order; byte 0xE4 sorts after 'Z' as unsigned.
  const struct {
    Names in, out;
  } cases[] = {
      {{"COM10", "COM2", "COM1"}, {"COM1", "COM2", "COM10"}},
      {{"ttyUSB0", "COM3", "COM20", "ttyS1", "COM100"}, {"COM3", "COM20", "COM100", "ttyS1", "ttyUSB0"}},
      // Without the prefix or with a non-numeric remainder the whole names compare as text.
      {{"COMX", "COM9", "COM"}, {"COM", "COM9", "COMX"}},
      {{"COM12a", "COM1", "COM12"}, {"COM1", "COM12", "COM12a"}},
      // A name that is only a number is compared by number with a COM port.
      {{"5", "COM40", "COM4"}, {"COM4", "5", "COM40"}},
      // Equal numbers keep their order; texts compare bytes unsigned.
      {{"COM007", "COM7", "COM\xE4", "COMZ"}, {"COM007", "COM7", "COMZ", "COM\xE4"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sorted(c.in), c.out);
}

TEST(SortPortNames, OrdersAFullFolderAndStopsOnUnorderableNames) {
  // Reversed, so every name starts far from its place.
  Names names = ComNames(1, 256);
  std::reverse(names.begin(), names.end());
  EXPECT_EQ(Sorted(names), ComNames(1, 256));
  // COM2 < COM10 by number, COM10 < COM1x and COM1x < COM2 as text: no total order, but
  // the sort ends and keeps every name.
  const Names cycle = Sorted({"COM1x", "COM10", "COM2"});
  EXPECT_EQ(cycle.size(), 3u);
  // Checks that no name was lost or duplicated, whatever order came out.
  EXPECT_TRUE(std::is_permutation(cycle.begin(), cycle.end(), Names{"COM2", "COM10", "COM1x"}.begin()));
}

TEST(ListedPortNames, KeepsAt255AndPlacesTheExtraEntry) {
  const Names full = ComNames(1, 256);
  // Without an extra entry the list is cut to its first 255 names, COM1..COM255.
  Names listed = ListedPortNames(full, "");
  ASSERT_EQ(listed.size(), 255u);
  EXPECT_EQ(listed.back(), "COM255");
  // The extra entry takes the 255th place, so names stop at COM254 (index 253) and the extra sits
  // at index 254.
  listed = ListedPortNames(full, "&USB");
  ASSERT_EQ(listed.size(), 255u);
  EXPECT_EQ(listed[253], "COM254");
  EXPECT_EQ(listed.back(), "&USB");
  EXPECT_EQ(ListedPortNames(ComNames(1, 3), "&USB"), (Names{"COM1", "COM2", "COM3", "&USB"}));
  // An empty list with an extra returns just the extra; an empty extra adds nothing.
  EXPECT_EQ(ListedPortNames({}, "&USB"), (Names{"&USB"}));
  EXPECT_TRUE(ListedPortNames({}, "").empty());
  // Each string is also cut to 255 characters, both the 300-character name and the 260-character
  // extra.
  listed = ListedPortNames({std::string(300, 'p')}, std::string(260, 'x'));
  EXPECT_EQ(listed, (Names{std::string(255, 'p'), std::string(255, 'x')}));
}

TEST(AccessKeyCaptions, TakesEachDigitOfThePoolOnce) {
  const struct {
    // In these cases each digit goes to at most one name, in list order, and '&' goes before the
    // name's first digit not yet taken: COM10 finds 1 taken and marks 0. A name whose digits are
    // all taken stays plain, and "&USB" is unchanged.
    Names in, out;
  } cases[] = {
      {{"COM1", "COM3", "COM10"}, {"COM&1", "COM&3", "COM1&0"}},
      {{"COM12", "COM21", "COM1", "COM2", "&USB"}, {"COM&12", "COM&21", "COM1", "COM2", "&USB"}},
      {{"ttyS0", "ttyUSB0", "ttyUSB10"}, {"ttyS&0", "ttyUSB0", "ttyUSB&10"}},
      {ComNames(1, 11),
       {"COM&1", "COM&2", "COM&3", "COM&4", "COM&5", "COM&6", "COM&7", "COM&8", "COM&9", "COM1&0", "COM11"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessKeyCaptions(c.in), c.out);
}

// Only "COM" followed by 1..256 with no leading zero, sign, space, trailing text or embedded NUL
// gives a number; the five-character "COM1\0" shows the whole length counts.
TEST(ComNumberOf, AcceptsCom1ToCom256Only) {
  const struct {
    std::string name;
    int number;
  } cases[] = {{"COM1", 1},  {"COM9", 9},    {"COM256", 256}, {"COM257", 0},
               {"COM0", 0},  {"COM01", 0},   {"com1", 0},     {"COM", 0},
               {"COM1a", 0}, {"COM2560", 0}, {"xCOM1", 0},    {std::string("COM1\0", 5), 0},
               {"COM-1", 0}, {"COM 1", 0}};
  for (const auto& c : cases) EXPECT_EQ(ComNumberOf(c.name), c.number) << c.name;
}

// Preference: non-empty QUILLON_PORTS_DIR as is; else an absolute XDG_CONFIG_HOME plus
// quillon/ports, with a trailing slash not doubled; else HOME plus .config/quillon/ports; with
// none usable, "".
TEST(PortsDirectory, FollowsTheEnvironment) {
  using Env = std::optional<std::string>;
  const struct {
    Env ports, config, home;
    std::string dir;
  } cases[] = {
      {"/srv/ports", "/cfg", "/home/op", "/srv/ports"},
      {"", "/cfg", "/home/op", "/cfg/quillon/ports"},
      {std::nullopt, "/cfg/", "/home/op", "/cfg/quillon/ports"},
      {std::nullopt, "relative/cfg", "/home/op", "/home/op/.config/quillon/ports"},
      {std::nullopt, "", "/home/op", "/home/op/.config/quillon/ports"},
      {std::nullopt, std::nullopt, "/home/op", "/home/op/.config/quillon/ports"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The three overrides are made fresh each iteration and restored at its end, so no case leaks
    // into the next; nullopt unsets the variable.
    EnvOverride ports("QUILLON_PORTS_DIR", c.ports);
    EnvOverride config("XDG_CONFIG_HOME", c.config);
    EnvOverride home("HOME", c.home);
    EXPECT_EQ(PortsDirectory(), c.dir);
  }
}

// A ports folder and a stand-in for /sys/class/tty and /dev.
class RegistryTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch tree, and the three sources point into it.
  RegistryTest() {
    for (const char* dir : {"ports", "sys", "dev"}) std::filesystem::create_directory(root_ / dir);
    sources_.PortsDir = root_ / "ports";
    sources_.SysClassTty = root_ / "sys";
    sources_.DevDir = root_ / "dev";
  }
  // Arguments are target then link path, the order create_symlink takes.
  void Link(const std::string& target, const std::string& path) {
    std::filesystem::create_symlink(target, path);
  }
  void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  // A tty the kernel reports; deviceNode false leaves it without a node in /dev.
  void SystemTty(const std::string& name, bool hasDevice, std::optional<std::string> type, bool deviceNode) {
    // hasDevice links device to "." so the entry exists; deviceNode links the dev entry to
    // /dev/null, a real character device.
    const std::string dir = root_ / ("sys/" + name);
    std::filesystem::create_directory(dir);
    if (hasDevice) Link(".", dir + "/device");
    if (type) Write(dir + "/type", *type);
    if (deviceNode) Link("/dev/null", root_ / ("dev/" + name));
  }
  // Sorted so the expectations do not depend on directory order.
  Names Listed() {
    Names names = RegistryPortNames(sources_);
    SortPortNames(names);
    return names;
  }

  ScratchDir root_;
  PortSources sources_;
};

TEST_F(RegistryTest, ListsComLinksOfTheFolderIncludingDanglingOnes) {
  const std::string ports = root_ / "ports";
  // COM7 becomes a regular file and COM8 a directory; even numbers link to /dev/null and odd ones
  // to missing targets, so half the links dangle yet are still expected.
  for (int n = 1; n <= 256; ++n) {
    const std::string name = "COM" + std::to_string(n);
    if (n == 7)
      Write(ports + "/" + name, "a file, not a link");
    else if (n == 8)
      std::filesystem::create_directory(ports + "/" + name);
    else
      Link(n % 2 == 0 ? "/dev/null" : ports + "/missing" + name, ports + "/" + name);
  }
  // Working links whose names ComNumberOf rejects, and a non-COM name, must not be listed.
  for (const char* junk : {"COM0", "COM257", "COM01", "com5", "COM5x", "ttyS0"})
    Link("/dev/null", ports + "/" + junk);
  // 3000 unrelated files in the folder must not change which COM names come back.
  for (int n = 0; n < 3000; ++n) Write(ports + "/other" + std::to_string(n), "");
  Names expected = ComNames(1, 256);
  // Indexes 6 and 7 hold COM7 and COM8, the file and the directory, leaving 254 names.
  expected.erase(expected.begin() + 6, expected.begin() + 8);
  EXPECT_EQ(Listed(), expected);
  // 254 names plus &USB is 255, so nothing is cut.
  EXPECT_EQ(ListedPortNames(Listed(), "&USB").size(), 255u);
}

TEST_F(RegistryTest, ListsSerialDevicesOfTheMachineByName) {
  SystemTty("ttyS0", true, "4\n", true);
  SystemTty("ttyS1", true, "0\n", true);  // a UART slot without hardware
  SystemTty("ttyUSB0", true, std::nullopt, true);
  SystemTty("ttyACM0", true, std::nullopt, false);  // no device node
  SystemTty("tty0", false, std::nullopt, true);     // a virtual console
  SystemTty("ttyAMA0", true, "1\n", false);
  Write(root_ / "dev/ttyAMA0", "");  // not a character device
  Link("/dev/null", root_ / "ports/COM2");
  // Beside COM2 only ttyS0 (type 4) and ttyUSB0 (no type file) are listed; a type of 0, a missing
  // node, no device link or a node that is a plain file each leave a tty out.
  EXPECT_EQ(Listed(), (Names{"COM2", "ttyS0", "ttyUSB0"}));

  const struct {
    std::string name;
    bool exists;
    std::string path;
  } cases[] = {
      {"COM2", true, root_ / "ports/COM2"},
      {"COM3", false, root_ / "ports/COM3"},  // opening it fails
      {"ttyS0", true, root_ / "dev/ttyS0"},
      {"ttyUSB0", true, root_ / "dev/ttyUSB0"},
      {"com2", false, ""},
      {"TTYS0", false, ""},
      {"ttyS1", false, ""},
      {"ttyACM0", false, ""},
      {"tty0", false, ""},
      {"ttyAMA0", false, ""},
      {"", false, ""},
      {"../dev/ttyS0", false, ""},
      {"ttyS0/..", false, ""},
      {std::string("ttyS0\0x", 7), false, ""},
      {std::string(300, 'C'), false, ""},
  };
  // COM3 maps to its path in the ports folder though no link exists; the other names get a path
  // only when listed, and names with path parts, a NUL, another case or 300 characters get "".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    EXPECT_EQ(PortExists(sources_, c.name), c.exists);
    EXPECT_EQ(DevicePathOf(sources_, c.name), c.path);
  }
}

TEST_F(RegistryTest, MissingOrWrongSourcesOnlyShortenTheList) {
  Write(root_ / "file", "");
  const struct {
    std::string ports, sys;
  } cases[] = {
      {"", ""},
      {root_ / "absent", root_ / "absent"},
      {root_ / "file", root_ / "file"},
      {std::string(5000, 'd'), "/" + std::string(300, 's')},
  };
  for (const auto& c : cases) {
    // The dev folder stays real while ports and sys are empty, missing, a regular file or far too
    // long; each only yields an empty list and no COM1.
    PortSources sources{c.ports, c.sys, root_ / "dev"};
    EXPECT_TRUE(RegistryPortNames(sources).empty());
    EXPECT_FALSE(PortExists(sources, "COM1"));
  }
}

TEST_F(RegistryTest, TheProgramReadsTheFolderNamedByTheEnvironment) {
  Link("/dev/null", root_ / "ports/COM42");
  EnvOverride env("QUILLON_PORTS_DIR", root_ / "ports");
  // The overloads without sources take the ports folder from the environment; the machine's own
  // ttys may also appear, so only COM names are counted, and COM42 must be the only one.
  const Names names = RegistryPortNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "COM42"), 1);
  EXPECT_EQ(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return ComNumberOf(n) != 0; }), 1);
  EXPECT_TRUE(PortExists("COM42"));
  EXPECT_FALSE(PortExists("COM43"));
  // The path is the link in the folder, not its /dev/null target.
  EXPECT_EQ(DevicePathOf("COM42"), root_ / "ports/COM42");
}

}  // namespace
}  // namespace quillon
