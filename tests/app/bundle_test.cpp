// The updater and the packer as programs: the bundle they make is what the updater reads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/program_files_qt.h"
#include "firmware/container.h"
#include "firmware/loader.h"
#include "support/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
// Build folder of the programs under test, taken from the QUILLON_BIN_DIR macro; every program
// path is this folder plus "/" and the file name.
const std::string kBin = QUILLON_BIN_DIR;

// std::search looks for needle as one unbroken run of bytes; an empty needle counts as found in
// any haystack that is not empty.
bool Contains(const test::Bytes& haystack, const test::Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

using test::CommandResult;
using test::RunCommand;

// Each test gets a temporary folder named after the process id; TearDown deletes it together with
// everything the test wrote there.
class BundleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillon-bundle-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The programs must not contain any of the three container markers, and the packer is the only one
// that may hold the "####/" version mark, so a match found in a bundle can only come from data
// appended after the program.
TEST_F(BundleProgram, ProgramFilesHoldNoMarkerAndNoVersionMark) {
  for (const char* program : {"quillon", "quillon-pack", "libquillon_app.so"}) {
    const test::Bytes bytes = test::ReadFile(kBin + "/" + program);
    // A missing or nearly empty file would make every "does not contain" check pass, so a size
    // below 1000 bytes stops the test first.
    ASSERT_GT(bytes.size(), 1000u) << program;
    for (int kind = 0; kind < 3; ++kind) {
      const ContainerMarker marker = MakeContainerMarker(kind);
      EXPECT_FALSE(Contains(bytes, test::Bytes(marker.begin(), marker.end()))) << program << " kind " << kind;
    }
  }
  // The packer writes version marks; the updater only recognises them.
  for (const char* program : {"quillon", "libquillon_app.so"}) {
    const test::Bytes bytes = test::ReadFile(kBin + "/" + program);
    const std::string mark = "####/";
    EXPECT_FALSE(Contains(bytes, test::Bytes(mark.begin(), mark.end()))) << program;
  }
  // The updater itself must leave room for the version mark at the appended-data offset.
  EXPECT_LT(fs::file_size(kBin + "/quillon"), static_cast<std::uintmax_t>(kAppendedDataOffset));
}

// Packs two described payloads with the type prefixes 2: and 1:. The packed updater must then
// print the packer's --version text after "QUILLON v", list both firmware files and show its usage
// text.
TEST_F(BundleProgram, PackedUpdaterListsItsFirmware) {
  test::WriteFile(dir_ / "a.bin", test::DescribedPayload(2, 60, "4.01", 3000));
  test::WriteFile(dir_ / "b.bin", test::DescribedPayload(1, 62, "4.02", 3000));
  const fs::path out = dir_ / "updater";
  const CommandResult pack = RunCommand(kBin + "/quillon-pack --output " + out.string() + " --version 1.09.042 2:" +
                              (dir_ / "a.bin").string() + " 1:" + (dir_ / "b.bin").string());
  ASSERT_EQ(pack.ExitCode, 0) << pack.Output;
  const CommandResult version = RunCommand(out.string() + " --version");
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Output, "QUILLON v1.09.042\n");
  const CommandResult list = RunCommand(out.string() + " --list");
  EXPECT_EQ(list.ExitCode, 0) << list.Output;
  // The firmware list, sorted by text, with the versions in one column.
  std::vector<std::pair<std::string, std::string>> entries = {
      {test::DeviceNameOf(60), " v4.01 2024-01-15 EN"}, {test::DeviceNameOf(62), " v4.02 2024-01-15 EN"}};
  // Pairs sort by device name first. Each name is padded with spaces to the longest name's width:
  // with names of 7 and 10 characters, the column is 10 and the shorter name gets 3 spaces.
  std::sort(entries.begin(), entries.end());
  const std::size_t column = std::max(entries[0].first.size(), entries[1].first.size());
  std::string expected;
  for (const auto& [name, text] : entries) expected += name + std::string(column - name.size(), ' ') + text + "\n";
  EXPECT_EQ(list.Output, expected);
  const CommandResult help = RunCommand(out.string() + " --help");
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Output.find("usage: quillon"), std::string::npos);
}

// A bundle with no firmware must print an empty list and exit with 1. Unattended runs on COM 5
// must also exit with 1 under both full-auto keywords. The offscreen platform lets Qt start
// without a display.
TEST_F(BundleProgram, UpdaterWithoutFirmwareEndsWithCode1UnderFullAuto) {
  const fs::path out = dir_ / "empty";
  ASSERT_EQ(RunCommand(kBin + "/quillon-pack --output " + out.string()).ExitCode, 0);
  const CommandResult list = RunCommand(out.string() + " --list");
  EXPECT_EQ(list.ExitCode, 1) << list.Output;
  EXPECT_EQ(list.Output, "");
  for (const char* keyword : {"FULLAUTO", "fullautodefault"}) {
    const CommandResult run = RunCommand("QT_QPA_PLATFORM=offscreen " + out.string() + " 5 " + keyword);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
  }
}

TEST_F(BundleProgram, ModemResourceFromTheBundleOrBuiltIn) {
  // The packer's appended resource takes the place of the built-in one of the same name.
  sample::DescriptionLayout layout;
  layout.Type = 33;
  layout.Version = "1.20";
  layout.Date = "2014-02-03";
  test::WriteFile(dir_ / "modem.bin", sample::MakePayload(0, 0x8000, layout, 3));
  test::WriteFile(dir_ / "a.bin", test::DescribedPayload(2, 60));
  const fs::path out = dir_ / "updater";
  const CommandResult pack = RunCommand(kBin + "/quillon-pack --output " + out.string() + " --resource modup2=" +
                              (dir_ / "modem.bin").string() + " 2:" + (dir_ / "a.bin").string());
  ASSERT_EQ(pack.ExitCode, 0) << pack.Output;

  const struct {
    std::string executable;
    std::string version;
  } cases[] = {{out.string(), " v1.20 2014-02-03 EN"}, {kBin + "/quillon", " v1.13 2012-05-02 EN"}};
  for (const auto& c : cases) {
    test::Harness h;
    QtProgramFiles files(c.executable);
    h.Ctx.Files = &files;
    // The resource is opened as "Modup2" although it was packed as "modup2".
    ASSERT_TRUE(OpenFile(h.Ctx, "Modup2", 32772)) << c.executable;
    const std::string& summary = h.Ctx.FirmwareImage.Summary;
    // The version text follows the first CRLF of the summary; SourcePath stays empty because the
    // image came from a resource, not a file.
    EXPECT_EQ(summary.substr(summary.find("\r\n") + 2), c.version);
    EXPECT_EQ(h.Ctx.FirmwareImage.SourcePath, "");
  }
  QtProgramFiles files(kBin + "/quillon");
  // A resource name that exists in neither place gives an empty optional instead of failing.
  EXPECT_FALSE(files.ReadResource("NO_SUCH").has_value());
}

}  // namespace
}  // namespace quillon
