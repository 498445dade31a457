// Whole runs against the simulated boot loaders: entry, identification, the checks, the write
// and the finishing stage.
#include "run_test_support.h"

#include "protocol/isp.h"
#include "sim/device_memory.h"

namespace quillon {
namespace {

using run_test::RunBench;

struct Image {
  std::uint8_t Kind;
  std::vector<std::uint8_t> Payload;
};

// A described payload whose block checks and tag agree with what the simulated device answers.
Image SealedImage(std::uint8_t kind, std::uint16_t type, const std::string& version, std::size_t length) {
  Image image{kind, test::DescribedPayload(kind, type, version, length)};
  std::string error;
  EXPECT_TRUE(sim::SealImage(image.Payload, kind, error)) << error;
  return image;
}

// A two-part image of parts of the given number of blocks each: the header records (each
// with its part's description) and a spare block, then the parts' data one after the other.
Image PartsImage(std::uint16_t type, const std::string& version, std::size_t parts, std::uint8_t blocks,
                 std::uint8_t fill) {
  const std::size_t first = 128 * (parts + 1);
  const std::size_t partBytes = std::size_t{blocks} * 128;
  Image image{2, std::vector<std::uint8_t>(first + parts * partBytes, 0)};
  for (std::size_t i = first; i < image.Payload.size(); ++i) image.Payload[i] = static_cast<std::uint8_t>(i * fill + 3);
  sample::DescriptionLayout layout;
  layout.Format = 5;
  layout.Type = type;
  layout.Version = version;
  layout.Date = "2024-01-15";
  layout.Language = 1;
  const auto description = sample::MakeDescriptionBlock(layout);
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t offset = first + p * partBytes;
    image.Payload[p * 128] = static_cast<std::uint8_t>(offset & 0xFF);
    image.Payload[p * 128 + 1] = static_cast<std::uint8_t>(offset >> 8);
    image.Payload[p * 128 + 4] = blocks;
    std::copy(description.begin(), description.end(), image.Payload.begin() + static_cast<std::ptrdiff_t>(p * 128 + 64));
  }
  std::string error;
  EXPECT_TRUE(sim::SealImage(image.Payload, 2, error)) << error;
  return image;
}

Image KindTwoImage(std::uint16_t type, const std::string& version) { return PartsImage(type, version, 1, 32, 7); }

sim::DeviceSetup Holding(std::uint16_t type, const Image& image, const std::string& ispVersion = "1.05") {
  sim::DeviceSetup setup;
  setup.DeviceType = type;
  setup.IspVersion = ispVersion;
  setup.Firmware = image.Payload;
  setup.ContainerKind = image.Kind;
  return setup;
}

TEST(RunIdentification, LegacyFirmwareInTheDeviceIsRecognisedByItsChecksum) {
  // A 32 KiB image without description, known by the checksum of its last 128 bytes.
  Image image{0, sample::MakePayload(0, 0x8000, std::nullopt, 81)};
  ASSERT_TRUE(sample::ForceLegacyChecksum(image.Payload, 300));  // build 5.37, 12 MHz
  RunBench bench({{0, image.Payload}});
  // The image does not name its device: the operator chooses it at every load (at the
  // start, and when the run reads the firmware).
  bench.H.Dialogs.Choices = {ChoiceResult{true, 81}, ChoiceResult{true, 81}, ChoiceResult{true, 81}};
  bench.Load();
  ASSERT_EQ(bench.Ctx.FirmwareImage.DeviceType, 81);
  sim::DeviceSetup device = Holding(81, image);
  device.IdentifyForm = 'v';  // an old module that names no type
  bench.Connect(device);
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 5u) << bench.Board.Text();
  EXPECT_NE(bench.Board.Text().find("Firmware version in hardware | 5.37 12MHz"), std::string::npos)
      << bench.Board.Text();
  EXPECT_TRUE(bench.Board.Has("Comparing | the same"));
}

TEST(RunIdentification, DeviceHoldingTheFilesFirmwareEndsWithFive) {
  struct Case {
    std::uint16_t Type;
    std::uint8_t Kind;
    std::size_t Length;
    std::string IspVersion;
  };
  // Module 1.06 reads the description of a 32 KiB image with "W" (1.05 would identify it by
  // its legacy checksum only).
  for (const Case& c : {Case{81, 1, 4096, "1.05"}, Case{88, 1, 8192, "1.05"}, Case{81, 0, 0x8000, "1.06"},
                        Case{81, 0, 0x63C8 - 4, "1.05"}, Case{88, 2, 8192, "1.05"}, Case{210, 1, 4096, "1.05"}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " kind " << int{c.Kind});
    const Image image = c.Kind == 2 ? KindTwoImage(c.Type, "2.05") : SealedImage(c.Kind, c.Type, "2.05", c.Length);
    RunBench bench({{c.Kind, image.Payload}}, {"1", "AUTO"});
    bench.Unattended(false);
    bench.Connect(Holding(c.Type, image, c.IspVersion));
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode, 5u) << bench.Board.Text();
    EXPECT_TRUE(bench.Board.Has("Comparing | the same")) << bench.Board.Text();
    EXPECT_TRUE(bench.Board.Has("Restarting | ok")) << bench.Board.Text();
    EXPECT_NE(bench.Board.LastStatus(), "?");
    EXPECT_TRUE(bench.H.Dialogs.Messages.empty());
  }
}


// A run over a kind-1 image of type 81 against a device set up by the caller.
struct Type81Run {
  Image File;
  RunBench Bench;
  Type81Run(const std::string& fileVersion, std::vector<std::string> arguments = {})
      : File(SealedImage(1, 81, fileVersion, 4096)), Bench({{1, File.Payload}}, std::move(arguments)) {}
};

TEST(RunIdentification, ATypeConflictRestartsTheDeviceAndEndsWithThree) {
  Type81Run run("2.05");
  sim::DeviceSetup device = Holding(81, run.File);
  device.IspModuleType = 88;  // the boot loader says it is another device
  run.Bench.Connect(device);
  run.Bench.Click();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u);
  EXPECT_TRUE(run.Bench.Board.Has(" | Versions conflict !!!")) << run.Bench.Board.Text();
  EXPECT_TRUE(run.Bench.Board.Has("Restarting | ok"));
  EXPECT_EQ(run.Bench.Device->Stats().Commands.at("0xF4"), 1);
  EXPECT_EQ(run.Bench.Device->Stats().Erases, 0);
}

TEST(RunIdentification, AModuleThatDoesNotIdentifyEndsWithThree) {
  // When does the first identification request reach a device? A first run finds out.
  std::uint64_t firstQueryMs = 0;
  {
    Type81Run probe("2.05");
    probe.Bench.Connect(Holding(81, probe.File));
    probe.Bench.Click();
    for (const sim::LogEntry& entry : probe.Bench.Device->Log()) {
      if (entry.Text.rfind("command Y", 0) == 0) {
        firstQueryMs = entry.AtUs / 1000;
        break;
      }
    }
    ASSERT_GT(firstQueryMs, 0u);
  }
  Type81Run run("2.05");
  sim::DeviceSetup device = Holding(81, run.File);
  device.Faults.SilentFromMs = firstQueryMs;  // from then on the module says nothing
  device.Faults.SilentForMs = 1000000;
  run.Bench.Connect(device);
  run.Bench.Click();
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 3u);
  EXPECT_TRUE(run.Bench.Board.Has("ISP module version | ?")) << run.Bench.Board.Text();
  EXPECT_EQ(run.Bench.Board.LastStatus(), "?");
}

TEST(RunIdentification, UnattendedUpdateAsksNothingAndWritesTheDevice) {
  Type81Run run("2.05", {"1", "AUTO"});
  sim::DeviceSetup device = Holding(81, SealedImage(1, 81, "2.06", 4096));  // newer in the device
  run.Bench.Connect(device);
  run.Bench.Unattended(false);
  run.Bench.Click();
  EXPECT_TRUE(run.Bench.H.Dialogs.Messages.empty());
  EXPECT_EQ(run.Bench.Ctx.ExitCode, 6u) << run.Bench.Board.Text();
  EXPECT_TRUE(run.Bench.Board.Has(" | firmware successfully updated")) << run.Bench.Board.Text();
  EXPECT_EQ(run.Bench.Device->Stats().Erases, 1);
  const std::vector<std::uint8_t>& memory = run.Bench.Device->Memory();
  const std::size_t written = (run.File.Payload.size() + 4 - 72) / 128 * 128;
  ASSERT_GE(memory.size(), written);
  EXPECT_TRUE(std::equal(run.File.Payload.begin(), run.File.Payload.begin() + static_cast<std::ptrdiff_t>(written),
                         memory.begin()));
}

TEST(RunIdentification, RegionFloorAndPresetLetter) {
  struct Case {
    std::string FileVersion;
    std::uint32_t ExitCode;
    bool Refused;
  };
  for (const Case& c : {Case{"2.01", 3, true}, Case{"2.05", 0x5705, false}}) {
    SCOPED_TRACE(c.FileVersion);
    Type81Run run(c.FileVersion);
    sim::DeviceSetup device = Holding(81, run.File, "5.00");
    device.Region = 'W';
    run.Bench.Connect(device);
    run.Bench.Click();
    EXPECT_EQ(run.Bench.Ctx.ExitCode, c.ExitCode) << run.Bench.Board.Text();
    EXPECT_TRUE(run.Bench.Board.Has("ISP module version | 5.00 / 0100000000000000 = W")) << run.Bench.Board.Text();
    EXPECT_EQ(run.Bench.Board.Text().find("can not be downgraded below version 2.02") != std::string::npos, c.Refused);
  }
}

TEST(RunIdentification, StopInAnyWaitEndsWithAQuestionMark) {
  // A whole run takes this long; it is stopped at moments spread over it (entry,
  // identification, versions, comparison, restart).
  std::uint64_t wholeRunMs = 0;
  {
    Type81Run probe("2.05");
    probe.Bench.Connect(Holding(81, probe.File));
    probe.Bench.Click();
    ASSERT_EQ(probe.Bench.Ctx.ExitCode, 5u);
    wholeRunMs = probe.Bench.NowMs();
  }
  for (int tenth = 1; tenth <= 9; ++tenth) {
    const auto at = static_cast<std::uint32_t>(wholeRunMs * static_cast<std::uint64_t>(tenth) / 10);
    SCOPED_TRACE(at);
    Type81Run run("2.05");
    run.Bench.Connect(Holding(81, run.File));
    run.Bench.Clock.After(at, [&] { IspStop(run.Bench.Ctx); });
    run.Bench.Click();
    // The stop ends the wait it comes in and with it the run, which is not tried again with
    // another firmware; the window is given back once, ready for the next run.
    EXPECT_LE(run.Bench.NowMs(), at + 100u);
    EXPECT_EQ(run.Bench.Window.Disables, 1);
    EXPECT_EQ(run.Bench.Window.Enables, 1);
    EXPECT_FALSE(run.Bench.Ctx.StopRequested);
    EXPECT_EQ(run.Bench.Board.LastStatus(), "?") << run.Bench.Board.Text();
    EXPECT_NE(run.Bench.Ctx.ExitCode & 0xFF, 5u);
  }
}


TEST(RunIdentification, AWriteTheDeviceNeverConfirmsEndsAfterTheThirdWrite) {
  // Type 28 confirms a write by a second pass. The device reports the description it finds
  // in the last 64 bytes written; this file carries the old firmware's description there, so
  // the device keeps reporting 2.01 and the second pass never finds the new firmware.
  const Image old = SealedImage(1, 28, "2.01", 4096);
  Image file = SealedImage(1, 28, "2.07", 4096);
  const std::size_t written = (file.Payload.size() - 68) / 128 * 128;
  std::copy(old.Payload.end() - 64, old.Payload.end(), file.Payload.begin() + static_cast<std::ptrdiff_t>(written - 64));
  // The tag still matches what is written, so the write verifies.
  const std::uint32_t tag = sim::FirmwareTag(std::span<const std::uint8_t>(file.Payload).first(written));
  for (std::size_t i = 0; i < 4; ++i) file.Payload[file.Payload.size() - 68 + i] = static_cast<std::uint8_t>(tag >> (24 - 8 * i));
  run_test::RunBench bench({{1, file.Payload}}, {"1", "AUTO"});
  bench.Unattended(false);
  bench.Connect(Holding(28, old));
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 4u) << bench.Board.Text();
  EXPECT_EQ(bench.Device->Stats().Commands.count("0xF4") ? bench.Device->Stats().Commands.at("0xF4") : 0, 3);
  EXPECT_EQ(bench.Device->Stats().BlocksWritten, 3 * 31);
  EXPECT_TRUE(bench.Board.Has(" | ERROR")) << bench.Board.Text();
  EXPECT_EQ(bench.Board.LastStatus(), "?");
}


TEST(RunFinishing, SerialNumberIsReadAndOnRequestWritten) {
  struct Case {
    std::vector<std::string> Arguments;
    std::uint32_t InDevice;
    std::vector<std::optional<std::string>> Typed;  // answers to the serial-number box
    std::string Shown;
    std::uint32_t Afterwards;
  };
  const Case cases[] = {
      {{}, 1234, {}, "SN = 1234", 1234},
      {{"1", "AUTO", "SetSN=4321"}, 1234, {}, "SN = 4321", 4321},
      {{}, 0, {std::string{"x"}, std::string{"77"}}, "SN = 77", 77},  // invalid in the device: asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    const Image image = SealedImage(1, 28, "2.05", 4096);
    run_test::RunBench bench({{1, image.Payload}}, c.Arguments);
    sim::DeviceSetup device = Holding(28, image);
    device.SerialNumber = c.InDevice;
    bench.Connect(device);
    for (const auto& typed : c.Typed) bench.H.Dialogs.TextReplies.push_back(typed);
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode, 5u) << bench.Board.Text();
    EXPECT_NE(bench.Board.Text().find(c.Shown), std::string::npos) << bench.Board.Text();
    EXPECT_EQ(bench.H.Dialogs.TextPrompts.size(), c.Typed.size());
    EXPECT_NE(bench.Device->SummaryJson().find("\"serial_number\": " + std::to_string(c.Afterwards)), std::string::npos);
  }
}


TEST(RunUpdate, SerialNumberDeviceIsWrittenConfirmedBySecondPassAndReportsItsNumber) {
  const Image file = SealedImage(0, 28, "2.07", 0x8000);
  run_test::RunBench bench({{0, file.Payload}}, {"1", "AUTO"});
  bench.Unattended(false);
  sim::DeviceSetup device = Holding(28, SealedImage(0, 28, "2.01", 0x8000), "1.06");
  device.SerialNumber = 4242;
  bench.Connect(device);
  bench.Click();
  EXPECT_EQ(bench.Ctx.ExitCode, 6u) << bench.Board.Text();
  EXPECT_NE(bench.Board.Text().find("SN = 4242"), std::string::npos) << bench.Board.Text();
  EXPECT_TRUE(bench.Board.Has(" | firmware successfully updated")) << bench.Board.Text();
  // Type 28 writes from block 24 on; the blocks in front belong to its boot loader.
  const std::vector<std::uint8_t>& memory = bench.Device->Memory();
  ASSERT_GE(memory.size(), file.Payload.size());
  EXPECT_TRUE(std::equal(file.Payload.begin() + 24 * 128, file.Payload.end(), memory.begin() + 24 * 128));
}


TEST(RunUpdate, WholeUpdatesOfEachKindAndEntryFamily) {
  struct Case {
    std::uint16_t Type;
    std::uint8_t Kind;
    std::size_t Length;
    std::string IspVersion;
  };
  const Case cases[] = {
      {81, 0, 0x8000, "1.06"},       // 32 KiB, two-byte addresses, module below 5.00 ("k", "#")
      {88, 0, 0x63C8 - 4, "5.00"},   // a size class with a check table, three-byte addresses, 0x8B and 0x83
      {88, 1, 8192, "1.05"},         // kind 1: tag comparison
      {88, 2, 0, "1.05"},            // kind 2, one part
      {210, 1, 4096, "1.05"},        // identification-polling family
      {208, 1, 4096, "1.05"},        // the same family, confirmed by a second pass
      {81, 0, 0x2188B - 4, "5.00"},  // from block 20; blocks 1024 on at device address 0x4000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " kind " << int{c.Kind});
    const Image file = c.Kind == 2 ? KindTwoImage(c.Type, "2.07") : SealedImage(c.Kind, c.Type, "2.07", c.Length);
    const Image old = c.Kind == 2 ? KindTwoImage(c.Type, "2.01") : SealedImage(c.Kind, c.Type, "2.01", c.Length);
    run_test::RunBench bench({{c.Kind, file.Payload}}, {"1", "AUTO"});
    bench.Unattended(false);
    bench.Connect(Holding(c.Type, old, c.IspVersion));
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode, 6u) << bench.Board.Text();
    EXPECT_TRUE(bench.H.Dialogs.Messages.empty());
    // What the device holds now: the written part of the image.
    std::size_t from = 0;
    std::size_t count = file.Payload.size();
    if (c.Kind == 1) count = (file.Payload.size() + 4 - 72) / 128 * 128;
    if (c.Kind == 2) from = 256;
    if (c.Length == 0x63C8 - 4) count = 193 * 128;  // the class's blocks; its check table is not written
    if (c.Length == 0x2188B - 4) {
      from = 20 * 128;  // the blocks in front belong to the boot loader
      count = 1040 * 128;
    }
    // The memory holds image block i at i * 128; a kind-2 part's data from its start.
    const std::size_t at = c.Kind == 2 ? 0 : from;
    const std::vector<std::uint8_t>& memory = bench.Device->Memory();
    ASSERT_GE(memory.size(), at + count - from);
    EXPECT_TRUE(std::equal(file.Payload.begin() + static_cast<std::ptrdiff_t>(from),
                           file.Payload.begin() + static_cast<std::ptrdiff_t>(count),
                           memory.begin() + static_cast<std::ptrdiff_t>(at)));
  }
}

TEST(RunUpdate, TwoPartImageIsWrittenPartByPart) {
  // Type 28's second memory part lies behind its boot loader, reached through routed frames.
  const Image file = PartsImage(28, "2.07", 2, 16, 7);
  run_test::RunBench bench({{2, file.Payload}}, {"1", "AUTO"});
  bench.Unattended(false);
  sim::DeviceSetup device = Holding(28, PartsImage(28, "2.01", 2, 16, 3));
  device.SerialNumber = 77;
  bench.Connect(device);
  bench.Click();
  // Written part by part, each part restarted, and confirmed part by part by the second pass.
  EXPECT_EQ(bench.Ctx.ExitCode, 6u) << bench.Board.Text();
  for (const char* line : {"Writing to memory 1/2 | ok", "Verifying 2/2 | ok", "Comparing 1/2 | the same",
                           "Comparing 2/2 | the same", "SN = 77"})
    EXPECT_TRUE(bench.Board.Text().find(line) != std::string::npos) << line << "\n" << bench.Board.Text();
  EXPECT_EQ(bench.Device->Stats().BlocksWritten, 32);
  // Each part's data in its own memory.
  const std::vector<std::uint8_t>& memory = bench.Device->Memory();
  const std::size_t second = bench.Device->MainMemorySize();
  ASSERT_GE(memory.size(), second + 16 * 128);
  EXPECT_TRUE(std::equal(file.Payload.begin() + 384, file.Payload.begin() + 384 + 16 * 128, memory.begin()));
  EXPECT_TRUE(std::equal(file.Payload.begin() + 384 + 16 * 128, file.Payload.end(),
                         memory.begin() + static_cast<std::ptrdiff_t>(second)));
}

TEST(RunUpdate, AFaultyMemoryCellEndsTheUpdateAfterThreeAttempts) {
  // A cell that reads 0x00 after the erase fails every blank check (the next attempt starts
  // without a status; the fourth ends the run); a cell stuck at 0xFF under a byte of the image
  // fails every verification ("ERROR" three times). Either way the run ends with exit code 4,
  // and nothing is reported as updated.
  const Image file = SealedImage(0, 81, "2.07", 0x8000);
  constexpr std::size_t kCell = 4096 + 5;
  ASSERT_NE(file.Payload[kCell], 0xFF);
  struct Case {
    std::uint8_t Stuck;
    const char* Stage;       // the stage that fails, three times
    const char* Failed;      // its line after each failed attempt but the last
    const char* Last;        // and after the last
    const char* Ending;      // the board's last line
    int BlankChecks;
  };
  for (const Case& c : {Case{0x00, "Blank checking", "Blank checking", "Blank checking | ?", "Blank checking | ?", 3},
                        Case{0xFF, "Verifying", "Verifying | ERROR", "Verifying | ERROR", " | ?", 3}}) {
    SCOPED_TRACE(c.Stage);
    run_test::RunBench bench({{0, file.Payload}}, {"1", "AUTO"});
    bench.Unattended(false);
    sim::DeviceSetup device = Holding(81, SealedImage(0, 81, "2.01", 0x8000), "1.06");
    device.Faults.StuckCellAt = static_cast<int>(kCell);
    device.Faults.StuckValue = c.Stuck;
    bench.Connect(device);
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode, 4u) << bench.Board.Text();
    std::vector<std::string> stage;
    for (const std::string& line : bench.Board.Lines) {
      if (line.rfind(c.Stage, 0) == 0) stage.push_back(line);
    }
    EXPECT_EQ(stage, (std::vector<std::string>{c.Failed, c.Failed, c.Last})) << bench.Board.Text();
    EXPECT_EQ(bench.Board.Lines.back(), c.Ending);
    EXPECT_EQ(bench.Device->Stats().Commands.at("0x95"), c.BlankChecks);
    EXPECT_EQ(bench.Board.Text().find("firmware successfully updated"), std::string::npos);
  }
}

TEST(RunUpdate, APartDeclinedAsOlderPassesOverTheNextPartWithoutAQuestion) {
  const Image file = PartsImage(28, "2.01", 2, 16, 7);
  const Image held = PartsImage(28, "2.07", 2, 16, 3);
  run_test::RunBench bench({{2, file.Payload}});
  sim::DeviceSetup device = Holding(28, held);
  device.SerialNumber = 77;
  bench.Connect(device);
  bench.H.Dialogs.Replies.push_back(BoxReply::No);
  bench.Click();
  ASSERT_EQ(bench.H.Dialogs.Messages.size(), 1u) << bench.Board.Text();
  EXPECT_EQ(bench.H.Dialogs.Messages[0], "Firmware version in file is older than in device.\n\nContinue ?");
  // The second part is neither identified nor written; both parts are restarted.
  EXPECT_EQ(bench.Device->Stats().BlocksWritten, 0);
  EXPECT_EQ(bench.Device->Stats().Commands.at("W"), 1);
  EXPECT_EQ(bench.Device->Stats().Commands.at("0xF4"), 2);
  EXPECT_TRUE(bench.Board.Has("Restarting | ok")) << bench.Board.Text();
  // Nothing was updated: the run does not report success, and each memory part still holds
  // the device's own firmware.
  EXPECT_EQ(bench.Ctx.ExitCode, 3u) << bench.Board.Text();
  EXPECT_EQ(bench.Board.LastStatus(), "?");
  EXPECT_EQ(bench.Board.Text().find("firmware successfully updated"), std::string::npos);
  const std::vector<std::uint8_t>& memory = bench.Device->Memory();
  const std::size_t second = bench.Device->MainMemorySize();
  ASSERT_GE(memory.size(), second + 16 * 128);
  EXPECT_TRUE(std::equal(held.Payload.begin() + 384, held.Payload.begin() + 384 + 16 * 128, memory.begin()));
  EXPECT_TRUE(std::equal(held.Payload.begin() + 384 + 16 * 128, held.Payload.end(),
                         memory.begin() + static_cast<std::ptrdiff_t>(second)));
}

// The device holds the file's image, but its option registers are not what the image
// prescribes: the run updates it, writing the registers with the image, instead of reporting
// it as the same. With the registers as prescribed it is the same.
TEST(RunUpdate, SameImageWithOtherOptionRegistersIsUpdated) {
  constexpr std::size_t kLength = 0x2188B - 4;    // an 8-bit class with paired option bytes
  constexpr std::size_t kOptionValues = 0x21880;  // where its image keeps the seven values
  const Image file = SealedImage(0, 81, "2.07", kLength);
  std::vector<std::uint8_t> asPrescribed{0xAA};  // protected, then the image's values
  asPrescribed.insert(asPrescribed.end(), file.Payload.begin() + kOptionValues,
                      file.Payload.begin() + kOptionValues + 7);
  std::vector<std::uint8_t> unprotected = asPrescribed;
  unprotected[0] = 0x00;
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> Registers;  // empty: a fresh chip
    bool Updated;
    std::vector<std::string> Written;  // what the device notes of its option registers
  };
  const Case cases[] = {
      {"fresh chip", {}, true, {"protection written", "option bytes written"}},
      {"values as prescribed, not protected", unprotected, true, {"protection written"}},
      {"registers as prescribed", asPrescribed, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    run_test::RunBench bench({{0, file.Payload}}, {"1", "AUTO"});
    bench.Unattended(false);
    sim::DeviceSetup device = Holding(81, file, "5.00");
    device.OptionBytes = c.Registers;
    bench.Connect(device);
    bench.Click();
    EXPECT_TRUE(bench.Board.Has("Comparing | the same")) << bench.Board.Text();
    EXPECT_EQ(bench.Board.Has("Option registers | need update"), c.Updated) << bench.Board.Text();
    EXPECT_EQ(bench.Ctx.ExitCode, c.Updated ? 6u : 5u) << bench.Board.Text();
    EXPECT_EQ(bench.Device->Stats().Erases, c.Updated ? 1 : 0);
    std::vector<std::string> written;
    for (const sim::LogEntry& entry : bench.Device->Log()) {
      if (entry.Text == "protection written" || entry.Text == "option bytes written") written.push_back(entry.Text);
    }
    EXPECT_EQ(written, c.Written);
    // The device holds the image (from block 20 on; the blocks in front are its boot loader).
    const std::vector<std::uint8_t>& memory = bench.Device->Memory();
    ASSERT_GE(memory.size(), std::size_t{1040 * 128});
    EXPECT_TRUE(std::equal(file.Payload.begin() + 20 * 128, file.Payload.begin() + 1040 * 128,
                           memory.begin() + 20 * 128));
  }
}

// A kind-2 part record whose data would lie past the end of the image buffer: the write is
// refused before a block is read, and the run ends without writing or verifying anything.
TEST(RunUpdate, APartRecordPointingPastTheImageEndsTheRun) {
  struct Case {
    const char* Name;
    std::uint32_t DataOffset;
  };
  const Case cases[] = {
      {"last blocks past the end", static_cast<std::uint32_t>(ImageBuffer::size() - 16 * 128)},
      {"far past the end", 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Image file = KindTwoImage(88, "2.07");
    for (std::size_t k = 0; k < 4; ++k) file.Payload[k] = static_cast<std::uint8_t>(c.DataOffset >> (8 * k));
    run_test::RunBench bench({{2, file.Payload}}, {"1", "AUTO"});
    bench.Unattended(false);
    bench.Connect(Holding(88, KindTwoImage(88, "2.01")));
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode, 4u) << bench.Board.Text();
    EXPECT_TRUE(bench.Board.Has("Programming | ERROR")) << bench.Board.Text();
    EXPECT_EQ(bench.Board.Text().find("Verifying"), std::string::npos) << bench.Board.Text();
    EXPECT_EQ(bench.Board.LastStatus(), "?");
    EXPECT_EQ(bench.Device->Stats().Erases, 1);  // no further attempt
    EXPECT_EQ(bench.Device->Stats().BlocksWritten, 0);
  }
}

}  // namespace
}  // namespace quillon
