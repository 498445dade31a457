// "quillon --list": the firmware list on standard output with the firmware's own bytes
// escaped, and the containers that cannot be read on standard error.
#include "app/firmware_listing.h"
#include "core/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/container.h"
#include "support/test_support.h"

namespace quillon {
namespace {

const std::string kBin = QUILLON_BIN_DIR;

TEST(EscapeControlBytes, EscapesTheControlBytesAndKeepsEveryOtherByte) {
  const struct {
    std::string Text;
    std::string Printed;
  } cases[] = {
      {std::string("\0", 1), "\\x00"},
      {"\x1b[2J", "\\x1b[2J"},
      {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
      {"a\tb\r\nc", "a\\x09b\\x0d\\x0ac"},
      {"\x80\xff", "\x80\xff"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlBytes(c.Text), c.Printed) << c.Printed;
}

// A described kind-2 payload of a catalogue type whose name field holds the given bytes.
test::Bytes NamedPayload(std::uint16_t type, const std::string& name) {
  sample::DescriptionLayout layout;
  layout.Type = type;
  layout.Version = "4.01";
  layout.Name = name;
  return sample::MakePayload(2, 3000, layout, type);
}

TEST(ListFirmware, PrintsTheListWithTheFirmwareBytesEscaped) {
  test::MemoryProgramFiles files;
  files.Executable = test::MakeBundle({{2, NamedPayload(60, "Ab\x1b[2J\x07\x7f\tZ")}, {2, NamedPayload(62, "\r\nX")}});
  std::ostringstream out, err;
  EXPECT_EQ(ListFirmware(files, out, err), 0);
  EXPECT_EQ(err.str(), "");
  // Each firmware on its own line, the versions in one column.
  std::vector<std::pair<std::string, std::string>> entries = {
      {test::DeviceNameOf(60), " v4.01 2024-01-15 Ab\\x1b[2J\\x07\\x7f\\x09Z"},
      {test::DeviceNameOf(62), " v4.01 2024-01-15 \\x0d\\x0aX"}};
  std::sort(entries.begin(), entries.end());
  const std::size_t column = std::max(entries[0].first.size(), entries[1].first.size());
  std::string expected;
  for (const auto& [name, text] : entries) expected += name + std::string(column - name.size(), ' ') + text + "\n";
  EXPECT_EQ(out.str(), expected);
}

TEST(ListFirmware, EscapesTheVersionsOfAWirelessControllersDevicesToo) {
  // The first record place of the controller's image holds its device code 0 and a major
  // version byte that prints as ESC.
  test::Bytes payload = test::DescribedPayload(2, 157, "1.00", 0x64840);
  payload[0x64830] = 0;
  payload[0x64831] = 0xEB;
  test::MemoryProgramFiles files;
  files.Executable = test::MakeBundle({{2, payload}});
  std::ostringstream out, err;
  ListFirmware(files, out, err);
  EXPECT_NE(out.str().find(" v\\x1b."), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
}

// Where container `number` (1-based) of a bundle made of these payloads starts.
std::size_t ContainerStart(const std::vector<test::Bytes>& payloads, std::size_t number) {
  std::size_t at = static_cast<std::size_t>(kAppendedDataOffset);
  for (std::size_t i = 0; i + 1 < number; ++i) at += 16 + 4 + payloads[i].size() + 4;
  return at;
}

TEST(ListFirmware, NamesEveryDamagedContainerAndEndsWith1) {
  const std::vector<test::Bytes> payloads = {NamedPayload(60, "first"), NamedPayload(62, "second"),
                                             NamedPayload(60, "third"), NamedPayload(62, "fourth")};
  std::vector<pack::ContainerInput> containers;
  for (const test::Bytes& payload : payloads) containers.push_back({2, payload});
  test::MemoryProgramFiles files;
  files.Executable = test::MakeBundle(containers);
  // Container 2: a payload byte; container 4: its check word.
  files.Executable[ContainerStart(payloads, 2) + 20 + 700] ^= 0x10;
  files.Executable[ContainerStart(payloads, 4) + 20 + payloads[3].size()] ^= 0x01;
  std::ostringstream out, err;
  EXPECT_EQ(ListFirmware(files, out, err), 1);
  EXPECT_EQ(err.str(), "container 2: damaged\ncontainer 4: damaged\n");
  // The updater reads the containers in front of the first damaged one.
  EXPECT_EQ(out.str(), test::DeviceNameOf(60) + " v4.01 2024-01-15 first\n");
}

class ListProgram : public ::testing::Test {
 protected:
  test::ScratchDir dir_;
};

TEST_F(ListProgram, DamagedContainerGoesToStandardErrorAndTheExitCodeIs1) {
  const std::vector<test::Bytes> payloads = {NamedPayload(60, "Ab\x1b[31m\x07"), NamedPayload(62, "second")};
  test::WriteFile(dir_ / "a.bin", payloads[0]);
  test::WriteFile(dir_ / "b.bin", payloads[1]);
  const std::string bundle = dir_ / "updater";
  const test::CommandResult pack = test::RunCommand(kBin + "/quillon-pack --output " + bundle + " 2:" +
                                                    (dir_ / "a.bin") + " 2:" + (dir_ / "b.bin"));
  ASSERT_EQ(pack.ExitCode, 0) << pack.Output;
  const std::string line = test::DeviceNameOf(60) + " v4.01 2024-01-15 Ab\\x1b[31m\\x07\n";

  const test::SplitCommandResult intact = test::RunCommandSplit(bundle + " --list");
  EXPECT_EQ(intact.ExitCode, 0) << intact.Errors;
  EXPECT_EQ(intact.Errors, "");
  EXPECT_NE(intact.Output.find(line), std::string::npos) << intact.Output;

  // A byte of the second container's payload changed on the way.
  test::Bytes bytes = test::ReadFile(bundle);
  bytes.at(ContainerStart(payloads, 2) + 20 + 1000) ^= 0x40;
  test::WriteFile(bundle, bytes);
  const test::SplitCommandResult damaged = test::RunCommandSplit(bundle + " --list");
  EXPECT_EQ(damaged.ExitCode, 1);
  EXPECT_EQ(damaged.Errors, "container 2: damaged\n");
  EXPECT_EQ(damaged.Output, line);
}

}  // namespace
}  // namespace quillon
