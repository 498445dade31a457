// quillon-pack and quillon-sample run as programs: what they write, and how they refuse.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "firmware/appended_resources.h"
#include "firmware/container.h"
#include "core/program_files.h"
#include "core/checks.h"
#include "sim/device_memory.h"
#include "tool_test_files.h"
#include "tools/pack/bundle.h"
#include "tools/sample/sample_image.h"

namespace quillon {
namespace {

using testing_tools::Bytes;
using testing_tools::ReadFile;
using test::ScratchDir;
using testing_tools::WriteFile;

const std::string kBinDir = QUILLON_BIN_DIR;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Outcome {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs program with the arguments (each quoted) from the scratch directory.
Outcome RunProgram(const ScratchDir& dir, const std::string& program, const std::vector<std::string>& args) {
  std::string command = "cd " + Quote(dir.Path().string()) + " && " + Quote(program);
  for (const auto& arg : args) command += " " + Quote(arg);
  command += " >" + Quote(dir / "run.out") + " 2>" + Quote(dir / "run.err");
  const int status = std::system(command.c_str());
  Outcome outcome;
  if (status != -1 && WIFEXITED(status)) outcome.ExitCode = WEXITSTATUS(status);
  const Bytes out = ReadFile(dir / "run.out");
  const Bytes err = ReadFile(dir / "run.err");
  outcome.Out.assign(out.begin(), out.end());
  outcome.Err.assign(err.begin(), err.end());
  std::filesystem::remove(dir / "run.out");
  std::filesystem::remove(dir / "run.err");
  return outcome;
}

Outcome Pack(const ScratchDir& dir, const std::vector<std::string>& args) {
  return RunProgram(dir, kBinDir + "/quillon-pack", args);
}

Outcome Sample(const ScratchDir& dir, const std::vector<std::string>& args) {
  return RunProgram(dir, kBinDir + "/quillon-sample", args);
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode) & 0777u;
}

std::vector<std::string> FileNames(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PackCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = Bytes(200, 0x7F);
    base_[0] = 0x7F, base_[1] = 'E', base_[2] = 'L', base_[3] = 'F';
    WriteFile(dir_ / "base", base_);
    kind0_ = sample::MakePayload(0, 0x8000, sample::DescriptionLayout{}, 1);
    kind2_ = sample::MakePayload(2, 500, sample::DescriptionLayout{}, 2);
    resource_ = sample::MakePayload(0, 0x8000, std::nullopt, 3);
    WriteFile(dir_ / "k0", kind0_);
    WriteFile(dir_ / "k2", kind2_);
    WriteFile(dir_ / "modem", resource_);
    WriteFile(dir_ / "odd", Bytes(300, 1));
  }

  ScratchDir dir_;
  Bytes base_, kind0_, kind2_, resource_;
};

TEST_F(PackCliTest, WritesTheBundleExecutable) {
  const Outcome run = Pack(dir_, {"--output", "out", "--base", "base", "--version", "1.09.004",
                                  "--resource", "MODUP2=modem", "2:k2", "0:k0", "2:k2"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");

  pack::BundleOptions options;
  options.Version = "1.09.004";
  options.Containers = {{2, kind2_}, {0, kind0_}, {2, kind2_}};
  options.Resources = {{"MODUP2", resource_}};
  EXPECT_EQ(ReadFile(dir_ / "out"), pack::BuildBundle(base_, options));
  EXPECT_EQ(ModeOf(dir_ / "out"), 0755u);
  EXPECT_EQ(FileNames(dir_), (std::vector<std::string>{"base", "k0", "k2", "modem", "odd", "out"}));

  // The updater's own reading of the resource, from the file on disk.
  const auto file = OpenDiskFile(dir_ / "out");
  ASSERT_NE(file, nullptr);
  auto stored = ReadAppendedResource(*file, "modup2");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), resource_.size() + 4);
  PayloadCipher cipher;
  cipher.Decipher(stored->data(), resource_.size());
  EXPECT_EQ(Bytes(stored->begin(), stored->end() - 4), resource_);
  EXPECT_EQ(testing_tools::LittleEndian32(*stored, resource_.size()), cipher.CheckWord());
}

TEST_F(PackCliTest, WithoutContainersWritesAnExecutableWithoutFirmware) {
  const Outcome run = Pack(dir_, {"--base", "base", "--output", "empty"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  Bytes expected = base_;
  expected.resize(static_cast<std::size_t>(kAppendedDataOffset), 0);
  EXPECT_EQ(ReadFile(dir_ / "empty"), expected);
  EXPECT_EQ(ModeOf(dir_ / "empty"), 0755u);
}

TEST_F(PackCliTest, HelpGoesToStandardOutput) {
  const Outcome run = Pack(dir_, {"--help"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Out.find("quillon-pack --output OUT"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Err, "");
}

struct Refusal {
  const char* Name;
  std::vector<std::string> Args;  // behind "--output OUTPUT" and, unless they name one, "--base base"
  const char* MessagePart;
  const char* Output = "out";
  void (*Prepare)(const ScratchDir&) = nullptr;  // makes what the output names
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.Name; }

const Refusal kRefusals[] = {
    {"KindZeroOffTable", {"0:odd"}, "size table"},
    {"Over16MiB", {"1:big"}, "16 MiB"},
    {"MissingPayload", {"1:absent"}, "cannot read absent"},
    {"MissingResourceFile", {"--resource", "MODUP2=absent", "1:k2"}, "cannot read absent"},
    {"ResourceOver16MiB", {"--resource", "MODUP2=big"}, "16 MiB"},
    {"UnreadablePayload", {"1:."}, "cannot read ."},
    {"UnknownOption", {"--frobnicate", "1:k2"}, "unknown option --frobnicate"},
    {"KindThree", {"3:k2"}, "KIND:FILE"},
    {"NoColon", {"1k2"}, "KIND:FILE"},
    {"NoFile", {"1:"}, "KIND:FILE"},
    {"TwoDigitKind", {"01:k2"}, "KIND:FILE"},
    {"ResourceWithoutFile", {"--resource", "MODUP2"}, "NAME=FILE"},
    {"ResourceWithoutName", {"--resource", "=modem"}, "NAME=FILE"},
    {"ResourceNameWithBlank", {"--resource", "MOD UP=modem"}, "resource name"},
    {"RepeatedResource", {"--resource", "A=modem", "--resource", "a=modem"}, "given twice"},
    {"BadVersion", {"--version", "1.9"}, "X.YY.ZZZ"},
    {"OptionWithoutValue", {"--version"}, "needs a value"},
    {"BaseTooLarge", {"--base", "bigbase"}, "base executable is too large for the layout"},
    {"MissingBase", {"--base", "nobase"}, "cannot read nobase"},
    {"EmptyKindOnePayload", {"1:empty"}, "empty: the kind-1 payload is empty"},
    {"EmptyKindTwoPayload", {"2:k2", "2:empty"}, "empty: the kind-2 payload is empty"},
    // An output that is one of the inputs, by any of its names.
    {"OutputIsTheBase", {"2:k2"}, "output base is the same file as the base executable base", "base"},
    {"OutputIsThePayloadByAnotherName", {"2:k2"}, "is the same file as the payload k2", "./k2"},
    {"OutputIsAHardLinkToTheBase", {"2:k2"}, "is the same file as the base executable base", "hard",
     [](const ScratchDir& dir) { std::filesystem::create_hard_link(dir / "base", dir / "hard"); }},
    {"OutputIsASymbolicLinkToTheResource", {"--resource", "MODUP2=modem", "2:k2"},
     "is the same file as the resource file modem", "link",
     [](const ScratchDir& dir) { std::filesystem::create_symlink("modem", dir / "link"); }},
    // An output that exists as something the rename would replace.
    {"OutputIsAFolder", {"2:k2"}, "output folder exists and is not a regular file", "folder",
     [](const ScratchDir& dir) { std::filesystem::create_directory(dir / "folder"); }},
    {"OutputIsAFifo", {"2:k2"}, "output fifo exists and is not a regular file", "fifo",
     [](const ScratchDir& dir) { ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0); }},
    {"OutputLinksToADevice", {"2:k2"}, "output null exists and is not a regular file", "null",
     [](const ScratchDir& dir) { std::filesystem::create_symlink("/dev/null", dir / "null"); }},
};

// What a folder holds: each entry's type and, for a regular file, its bytes.
using Snapshot = std::map<std::string, std::pair<std::filesystem::file_type, Bytes>>;

Snapshot TakeSnapshot(const ScratchDir& dir) {
  Snapshot entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const auto type = entry.symlink_status().type();
    entries[entry.path().filename().string()] = {
        type, type == std::filesystem::file_type::regular ? ReadFile(entry.path().string()) : Bytes{}};
  }
  return entries;
}

// The names of the entries that appeared, went or changed between two snapshots.
std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : before) {
    const auto it = after.find(name);
    if (it == after.end() || it->second != entry) names.push_back(name);
  }
  for (const auto& [name, entry] : after)
    if (!before.contains(name)) names.push_back(name);
  return names;
}

class PackRefusalTest : public PackCliTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackRefusalTest, ExitsWith2AndLeavesOutputAlone) {
  WriteFile(dir_ / "big", Bytes(static_cast<std::size_t>(kMaxPayload) + 1, 0));
  WriteFile(dir_ / "bigbase", Bytes(static_cast<std::size_t>(kAppendedDataOffset) + 1, 0));
  WriteFile(dir_ / "empty", {});
  WriteFile(dir_ / "out", {'o', 'l', 'd'});
  if (GetParam().Prepare != nullptr) GetParam().Prepare(dir_);
  std::vector<std::string> args = {"--output", GetParam().Output};
  if (std::find(GetParam().Args.begin(), GetParam().Args.end(), "--base") == GetParam().Args.end())
    args.insert(args.end(), {"--base", "base"});
  args.insert(args.end(), GetParam().Args.begin(), GetParam().Args.end());
  const Snapshot before = TakeSnapshot(dir_);

  const Outcome run = Pack(dir_, args);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Err.rfind("quillon-pack: ", 0), 0u) << run.Err;
  EXPECT_NE(run.Err.find(GetParam().MessagePart), std::string::npos) << run.Err;
  // Nothing in the folder changed: no file replaced, written or left behind.
  EXPECT_EQ(Changes(before, TakeSnapshot(dir_)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Refusals, PackRefusalTest, ::testing::ValuesIn(kRefusals),
                         testing_tools::CaseName());

TEST_F(PackCliTest, RefusesMoreThan28Containers) {
  std::vector<std::string> args = {"--output", "out", "--base", "base"};
  args.insert(args.end(), 28, "2:k2");
  ASSERT_EQ(Pack(dir_, args).ExitCode, 0);
  std::filesystem::remove(dir_ / "out");
  args.push_back("2:k2");
  const Outcome run = Pack(dir_, args);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("at most 28"), std::string::npos) << run.Err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

TEST_F(PackCliTest, RefusesWithoutOutputOrIntoAMissingFolder) {
  Outcome run = Pack(dir_, {"--base", "base", "2:k2"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("--output"), std::string::npos) << run.Err;

  run = Pack(dir_, {"--base", "base", "--output", "nofolder/out", "2:k2"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("quillon-pack: cannot create"), std::string::npos) << run.Err;
}

TEST_F(PackCliTest, DefaultBaseIsTheLauncherBesideThePacker) {
  const std::string tools = dir_ / "tools";
  std::filesystem::create_directory(tools);
  std::filesystem::copy_file(kBinDir + "/quillon-pack", tools + "/quillon-pack");
  std::filesystem::permissions(tools + "/quillon-pack", std::filesystem::perms::owner_all);

  Outcome run = RunProgram(dir_, tools + "/quillon-pack", {"--output", "out", "2:k2"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find(tools + "/quillon"), std::string::npos) << run.Err;

  const Bytes launcher(64, 0x4C);
  WriteFile(tools + "/quillon", launcher);
  run = RunProgram(dir_, tools + "/quillon-pack", {"--output", "out", "2:k2"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  pack::BundleOptions options;
  options.Containers = {{2, kind2_}};
  EXPECT_EQ(ReadFile(dir_ / "out"), pack::BuildBundle(launcher, options));
}

class SampleCliTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(SampleCliTest, WritesAPayloadWithTheRequestedDescription) {
  const Outcome run = Sample(dir_, {"--kind", "0", "--length", "0x10000", "--format", "6", "--type",
                                    "291", "--version", "1.23.456", "--date", "7890-12-34",
                                    "--language", "3", "--name", "OWN\\0NOTE\\0", "--seed", "9",
                                    "-o", "p"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  sample::DescriptionLayout layout;
  layout.Format = 6;
  layout.Type = 291;
  layout.Version = "1.23.456";
  layout.Date = "7890-12-34";
  layout.Language = 3;
  layout.Name = std::string("OWN\0NOTE\0", 9);
  EXPECT_EQ(ReadFile(dir_ / "p"), sample::MakePayload(0, 0x10000, layout, 9));
}

TEST_F(SampleCliTest, SealedKindOneImageCarriesItsTagAndTheDescriptionTheDeviceReports) {
  const Outcome run = Sample(dir_, {"--kind", "1", "--length", "1000", "--type", "208", "--seal", "-o", "p"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const Bytes sealed = ReadFile(dir_ / "p");
  ASSERT_EQ(sealed.size(), 1000u);
  // Seven whole blocks in front of the tag are written to the device.
  const std::size_t written = 7 * 128;
  EXPECT_TRUE(std::equal(sealed.end() - 64, sealed.end(), sealed.begin() + written - 64));
  const std::uint32_t tag = sim::FirmwareTag(std::span<const std::uint8_t>(sealed).first(written));
  EXPECT_EQ(sealed[1000 - 68], tag >> 24);
  EXPECT_EQ(sealed[1000 - 65], tag & 0xFFu);
  // Unsealed, the same image differs only there.
  ASSERT_EQ(Sample(dir_, {"--kind", "1", "--length", "1000", "--type", "208", "-o", "q"}).ExitCode, 0);
  const Bytes plain = ReadFile(dir_ / "q");
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + written - 64, sealed.begin()));
  EXPECT_TRUE(std::equal(plain.end() - 64, plain.end(), sealed.end() - 64));
}

TEST_F(SampleCliTest, SealedKindTwoImageCarriesItsTagAndTheDescriptionTheDeviceReports) {
  const Outcome run = Sample(dir_, {"--kind", "2", "--length", "1000", "--type", "88", "--version", "2.07",
                                    "--seal", "-o", "p"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const Bytes sealed = ReadFile(dir_ / "p");
  ASSERT_EQ(sealed.size(), 1000u);
  // One part: its data are the five whole blocks from 256 on.
  EXPECT_EQ(testing_tools::LittleEndian32(sealed, 0), 256u);
  EXPECT_EQ(testing_tools::LittleEndian32(sealed, 4), 5u);
  const std::size_t end = 256 + 5 * 128;

  // A simulated device holding the image as the updater writes it.
  std::string error;
  sim::DeviceMemory device(2, 1004, 0, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(device.Load(sealed, error)) << error;
  // The updater finds it equal: the device's tag is the one in the part's record (stored
  // least significant byte first), and the description it reports is the record's.
  EXPECT_EQ(device.TagAnswer(0), (std::string{static_cast<char>(sealed[11]), static_cast<char>(sealed[10]),
                                              static_cast<char>(sealed[9]), static_cast<char>(sealed[8])}));
  EXPECT_EQ(device.Description(0), std::string(sealed.begin() + 64, sealed.begin() + 128));
  sample::DescriptionLayout layout;
  layout.Type = 88;
  layout.Version = "2.07";
  const auto block = sample::MakeDescriptionBlock(layout);
  EXPECT_EQ(device.Description(0), std::string(block.begin(), block.end()));

  // Unsealed, the same image differs only in the tag and the copy of the description.
  ASSERT_EQ(Sample(dir_, {"--kind", "2", "--length", "1000", "--type", "88", "--version", "2.07", "-o", "q"})
                .ExitCode,
            0);
  const Bytes plain = ReadFile(dir_ / "q");
  ASSERT_EQ(plain.size(), sealed.size());
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < plain.size(); ++i)
    if (plain[i] != sealed[i] && (i < 8 || i >= 12) && (i < end - 64 || i >= end)) differing.push_back(i);
  EXPECT_EQ(differing, std::vector<std::size_t>{});
}

TEST_F(SampleCliTest, WritesALegacyImageWithTheRequestedChecksum) {
  const Outcome run = Sample(dir_, {"--kind", "0", "--length", "32768", "--legacy-checksum", "300",
                                    "-o", "legacy"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const Bytes payload = ReadFile(dir_ / "legacy");
  ASSERT_EQ(payload.size(), 32768u);
  EXPECT_EQ(StuffSum(std::span<const std::uint8_t>(payload).subspan(32768 - 128), 0x9B, 0x45), 300);
  EXPECT_FALSE(payload[0x7FC0] >= 1 && payload[0x7FC0] <= 6);
}

TEST_F(SampleCliTest, EnciphersAResource) {
  const Bytes plain = sample::MakePayload(0, 0x8000, std::nullopt, 4);
  WriteFile(dir_ / "plain", plain);
  const Outcome run = Sample(dir_, {"--encipher-resource", "plain", "-o", "MODUP2.bin"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(ReadFile(dir_ / "MODUP2.bin"), pack::MakeResourceContainer(plain));
}

TEST_F(SampleCliTest, RefusesAnOutputThatIsItsInputOrNoRegularFile) {
  const Bytes plain = sample::MakePayload(0, 0x8000, std::nullopt, 4);
  WriteFile(dir_ / "plain", plain);
  std::filesystem::create_symlink("plain", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> Args;
    const char* MessagePart;
  } cases[] = {
      {{"--encipher-resource", "plain", "-o", "./plain"}, "output ./plain is the same file as the input plain"},
      {{"--encipher-resource", "plain", "-o", "link"}, "output link is the same file as the input plain"},
      {{"--encipher-resource", "plain", "-o", "fifo"}, "output fifo exists and is not a regular file"},
      {{"--kind", "1", "--length", "1000", "-o", "fifo"}, "output fifo exists and is not a regular file"},
  };
  for (const auto& c : cases) {
    const Outcome run = Sample(dir_, c.Args);
    EXPECT_EQ(run.ExitCode, 2) << c.Args.back();
    EXPECT_NE(run.Err.find(c.MessagePart), std::string::npos) << run.Err;
  }
  EXPECT_EQ(ReadFile(dir_ / "plain"), plain);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link"));
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(dir_ / "fifo")));
  EXPECT_EQ(FileNames(dir_), (std::vector<std::string>{"fifo", "link", "plain"}));
}

TEST_F(SampleCliTest, RefusesBadInput) {
  const std::vector<std::vector<std::string>> bad = {
      {"--kind", "0", "--length", "1000", "-o", "x"},
      {"--kind", "3", "--length", "1000", "-o", "x"},
      {"--kind", "1", "--length", "71", "-o", "x"},
      {"--kind", "1", "--length", "16777217", "-o", "x"},
      {"--kind", "1", "--length", "ten", "-o", "x"},
      {"--kind", "1", "--length", "1000"},
      {"--length", "1000", "-o", "x"},
      {"--kind", "1", "--length", "1000", "--version", "1.2", "-o", "x"},
      {"--kind", "1", "--length", "1000", "--format", "6", "--version", "1.23", "-o", "x"},
      {"--kind", "1", "--length", "1000", "--language", "256", "-o", "x"},
      {"--kind", "1", "--length", "1000", "--legacy-checksum", "5", "-o", "x"},
      {"--kind", "0", "--length", "32768", "--legacy-checksum", "65536", "-o", "x"},
      {"--kind", "0", "--length", "32768", "--legacy-checksum", "5", "--format", "5", "-o", "x"},
      {"--kind", "1", "--length", "1000", "--no-description", "--type", "5", "-o", "x"},
      {"--kind", "1", "--length", "1000", "--frobnicate", "-o", "x"},
      {"--kind", "0", "--length", "32768", "--legacy-checksum", "5", "--seal", "-o", "x"},
      {"--kind", "2", "--length", "383", "--seal", "-o", "x"},
      {"--encipher-resource", "absent", "-o", "x"},
  };
  for (const auto& args : bad) {
    const Outcome run = Sample(dir_, args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(run.ExitCode, 2) << line;
    EXPECT_EQ(run.Err.rfind("quillon-sample: ", 0), 0u) << line << "-> " << run.Err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x")) << line;
  }
}

}  // namespace
}  // namespace quillon
