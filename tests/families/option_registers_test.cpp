// The option-register check against simulated chips of every option family.
#include "families/option_registers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/status_board.h"
#include "firmware/container.h"
#include "sim/sim_test_support.h"

namespace quillon {
namespace {

using sim::DeviceSetup;
using sim_test::SimBench;
using Bytes8 = std::vector<std::uint8_t>;
using Events = std::vector<std::string>;

// Lines and statuses in the order they reach the board.
class EventBoard final : public StatusBoard {
 public:
  Events Seen;
  void Clear() override {}
  void AddLine(std::string_view text) override { Seen.push_back("line " + std::string(text)); }
  void ReplaceLine(std::string_view) override {}
  void AppendLine(std::string_view) override {}
  void ShowStatus(std::string_view text, int width, std::uint8_t attribute) override {
    Seen.push_back("status " + std::string(text) + "/" + std::to_string(width) + "/" + std::to_string(attribute));
  }
  void ShowProgress(std::int32_t, std::int32_t, std::int32_t) override {}
};

const std::string kTitle = "line Option registers";
const std::string kOk = "status ok/4/0";
const std::string kProtected = "status protected/4/0";
const std::string kWritten = "status written/4/0";
const std::string kBlank = "line ";

// A stuffed-frame device of type 81 whose memory and option registers belong to the size
// class, entered into its boot loader, with the host's image of that class.
struct OptionBench : SimBench {
  EventBoard Shown;

  OptionBench(ImageSizeClass sizeClass, Bytes8 chip, std::string ispVersion = "1.05")
      : SimBench(SetupOf(sizeClass, std::move(chip), std::move(ispVersion))) {
    Ctx.Board = &Shown;
    Ctx.FirmwareImage.SizeClass = sizeClass;
    Ctx.FirmwareImage.ContainerLength = static_cast<std::int32_t>(sizeClass);
    if (EnterStuffedBootLoader().empty()) throw std::runtime_error("the boot loader was not entered");
  }

  static DeviceSetup SetupOf(ImageSizeClass sizeClass, Bytes8 chip, std::string ispVersion) {
    DeviceSetup s;
    s.DeviceType = 81;
    s.ContainerLength = static_cast<std::int32_t>(sizeClass);
    s.OptionBytes = std::move(chip);
    s.IspVersion = std::move(ispVersion);
    return s;
  }

  void SetImage(std::size_t offset, const Bytes8& bytes) {
    std::copy(bytes.begin(), bytes.end(), Ctx.FirmwareImage.Bytes.data() + offset);
    Ctx.FirmwareImage.Bytes.NoteWritten(offset + bytes.size());
  }
  bool DeviceNoted(std::string_view text) const {
    const auto& log = Device->Log();
    return std::any_of(log.begin(), log.end(), [text](const sim::LogEntry& e) { return e.Text == text; });
  }
  int Commands(const std::string& name) const {
    const auto& c = Device->Stats().Commands;
    const auto it = c.find(name);
    return it == c.end() ? 0 : it->second;
  }
};

// 8-bit parts: protection byte, then the option bytes (each with its complement in the
// paired classes). Image values start at the class's offset.
TEST(OptionRegistersByteParts, ProtectWriteAndCompare) {
  const Bytes8 image{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const Bytes8 sameAsImage{0xAA, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  struct Case {
    const char* Name;
    ImageSizeClass Class;
    std::size_t Offset;
    Bytes8 Chip;
    bool Write;
    std::uint8_t Result;
    Events Expected;
    bool Written;
  } cases[] = {
      {"fresh paired chip after programming", ImageSizeClass::C886B, 0x8860, {0x00, 0, 0, 0, 0, 0, 0, 0}, true, 1,
       {kTitle, kProtected, kBlank, kWritten, kBlank, kOk}, true},
      {"first option byte must shrink", ImageSizeClass::C2188B, 0x21880, {0x00, 0x05, 0, 0, 0, 0, 0, 0}, true, 3,
       {kTitle, kProtected, kBlank, kWritten, kBlank}, true},
      {"protected before the call: not written", ImageSizeClass::C19CCB, 0x19CC0, {0xAA, 0x02, 0, 0, 0, 0, 0, 0},
       true, 1, {kTitle, "status ERROR/4/9"}, false},
      {"mismatch while not writing", ImageSizeClass::C203EB, 0x203E0, {0xAA, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0},
       false, 2, {kTitle}, false},
      {"unprotected while not writing", ImageSizeClass::C2104B, 0x21040, {0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
       false, 2, {kTitle}, false},
      {"protected and equal", ImageSizeClass::C214B, 0x2140, sameAsImage, false, 1, {kTitle, kOk}, false},
      {"five pairs compared", ImageSizeClass::C194B, 0x1940, {0xAA, 0x02, 0x11, 0x22, 0x33, 0x44, 0x99, 0x99}, false, 1,
       {kTitle, kOk}, false},
      {"single-byte chip, first option byte kept", ImageSizeClass::C844B, 0x8440, {0xAA, 0x02, 0, 0, 0, 0, 0, 0}, true, 1,
       {kTitle, kProtected, kBlank, kWritten, kBlank, kOk}, true},
      {"single bytes protected and equal", ImageSizeClass::C1084B, 0x10840, {0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
       false, 1, {kTitle, kOk}, false},
      {"single bytes unprotected while not writing", ImageSizeClass::C1084B, 0x10840, sameAsImage, false, 2, {kTitle},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OptionBench bench(c.Class, c.Chip);
    bench.SetImage(c.Offset, image);
    EXPECT_TRUE(HasOptionRegisters(bench.Ctx));
    EXPECT_EQ(checkOptionRegisters(bench.Ctx, c.Write), c.Result);
    EXPECT_FALSE(bench.Ctx.TimedOut);
    EXPECT_EQ(bench.Shown.Seen, c.Expected);
    EXPECT_EQ(bench.DeviceNoted("option bytes written"), c.Written);
    const std::vector<std::string> asked{"Programming must restart in order to unprotect device."};
    EXPECT_EQ(bench.H.Dialogs.Messages, c.Result == 3 ? asked : std::vector<std::string>{});
    if (c.Result == 1 && c.Written) {
      // The chip now holds what the image prescribes, protected.
      bench.Shown.Seen.clear();
      EXPECT_EQ(checkOptionRegisters(bench.Ctx, false), 1);
      EXPECT_EQ(bench.Shown.Seen, (Events{kTitle, kOk}));
    }
  }
}

TEST(OptionRegistersByteParts, RememberedAnswerTakesTheRestartNotice) {
  OptionBench bench(ImageSizeClass::C886B, {0x00, 0x05, 0, 0, 0, 0, 0, 0});
  bench.SetImage(0x8860, {0x02, 0, 0, 0, 0, 0, 0});
  bench.Ctx.RunState.RememberedYes.Options = 1;
  EXPECT_EQ(checkOptionRegisters(bench.Ctx, true), 3);
  EXPECT_TRUE(bench.H.Dialogs.Messages.empty());
  EXPECT_EQ(bench.Ctx.RunState.RememberedYes.Options, 0);
}

TEST(OptionRegistersByteParts, UncomparedTypeShowsQuestionMark) {
  OptionBench bench(ImageSizeClass::C886B, {});
  bench.Ctx.FirmwareImage.DeviceType = 161;
  EXPECT_FALSE(HasOptionRegisters(bench.Ctx));
  EXPECT_EQ(checkOptionRegisters(bench.Ctx, false), 0);
  EXPECT_EQ(bench.Shown.Seen, (Events{kTitle, "status ?/4/0"}));
  EXPECT_EQ(bench.Commands("5"), 0);
}

TEST(OptionRegistersByteParts, UnreadableRegistersGiveUpAfterThreeReads) {
  // The chip answers with the shorter single-byte layout the image's class does not expect.
  DeviceSetup setup = OptionBench::SetupOf(ImageSizeClass::C844B, {}, "1.05");
  SimBench bench(setup);
  EventBoard shown;
  bench.Ctx.Board = &shown;
  bench.Ctx.FirmwareImage.SizeClass = ImageSizeClass::C886B;
  ASSERT_FALSE(bench.EnterStuffedBootLoader().empty());
  EXPECT_EQ(checkOptionRegisters(bench.Ctx, true), 2);
  EXPECT_EQ(shown.Seen, (Events{kTitle}));
  EXPECT_FALSE(bench.Ctx.TimedOut);
  const auto& commands = bench.Device->Stats().Commands;
  ASSERT_EQ(commands.count("5"), 1u);
  EXPECT_EQ(commands.at("5"), 3);
}

// 32-bit parts read with 0xA0 (boot loaders from 2.00) or 0xB1 (older, two bytes).
TEST(OptionRegistersThreeBytes, ReadAndWriteByBootLoaderVersion) {
  struct Case {
    const char* Name;
    ImageSizeClass Class;
    const char* Version;  // as the device reports it and as the run keeps it
    const char* RunVersion;
    Bytes8 Chip;
    bool KeysAlreadySent;
    bool Write;
    std::uint8_t Result;
    Events Expected;
    int KeyCommands;
    std::uint8_t Afterwards;  // a check without writing afterwards
  } cases[] = {
      {"newer loader, fresh chip", ImageSizeClass::CD6C4, "2.00", "200", {0x00, 0xFF, 0xFF}, false, true, 1,
       {kTitle, kProtected, kBlank, kOk}, 2, 1},
      {"older loader, fresh chip", ImageSizeClass::C3FF44, "1.05", "105", {0x00, 0xFF, 0xFF}, false, true, 1,
       {kTitle, kProtected, kBlank, kOk}, 2, 1},
      {"keys sent earlier in the run", ImageSizeClass::C3FF44, "2.05", "205", {0x01, 0xF8, 0xF8}, true, true, 1,
       {kTitle, kProtected, kBlank, kOk}, 0, 1},
      {"mismatch while not writing", ImageSizeClass::CD6C4, "2.00", "200", {0x00, 0xFF, 0xFF}, false, false, 2,
       {kTitle}, 0, 2},
      {"older loader, set", ImageSizeClass::C3FF44, "1.05", "105", {0x01, 0x00, 0xFC}, false, false, 1,
       {kTitle, kOk}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OptionBench bench(c.Class, c.Chip, c.Version);
    bench.Ctx.RunState.IspModuleVersion = c.RunVersion;
    bench.Ctx.RunState.FlashKeysSent = c.KeysAlreadySent;
    EXPECT_TRUE(HasOptionRegisters(bench.Ctx));
    EXPECT_EQ(checkOptionRegisters(bench.Ctx, c.Write), c.Result);
    EXPECT_EQ(bench.Shown.Seen, c.Expected);
    EXPECT_EQ(bench.Commands("0xCC"), c.KeyCommands);
    EXPECT_EQ(bench.Ctx.RunState.FlashKeysSent, c.KeysAlreadySent || c.KeyCommands > 0);
    EXPECT_EQ(checkOptionRegisters(bench.Ctx, false), c.Afterwards);
    EXPECT_EQ(bench.Device->Stats().Anomalies.size(), 0u);
  }
}

// A jig programs one device after another in one program instance: the keys sent in one run
// say nothing about the next device, so once the run start has cleared the flag they go again.
TEST(OptionRegistersThreeBytes, KeysAreSentAgainInTheNextRun) {
  const Bytes8 freshChip{0x00, 0xFF, 0xFF};
  OptionBench bench(ImageSizeClass::C3FF44, freshChip, "1.05");
  bench.Ctx.RunState.IspModuleVersion = "105";
  ASSERT_EQ(checkOptionRegisters(bench.Ctx, true), 1);
  ASSERT_EQ(bench.Commands("0xCC"), 2);

  // The next device on the line, and the next run's start.
  std::string error;
  std::unique_ptr<sim::SimDevice> next =
      sim::MakeSimDevice(OptionBench::SetupOf(ImageSizeClass::C3FF44, freshChip, "1.05"), error);
  ASSERT_NE(next, nullptr) << error;
  bench.Wire.Attach(next.get());
  bench.Device = std::move(next);
  bench.Ctx.RunState.FlashKeysSent = false;
  ASSERT_FALSE(bench.EnterStuffedBootLoader().empty());

  bench.Shown.Seen.clear();
  EXPECT_EQ(checkOptionRegisters(bench.Ctx, true), 1);
  EXPECT_EQ(bench.Shown.Seen, (Events{kTitle, kProtected, kBlank, kOk}));
  EXPECT_EQ(bench.Commands("0xCC"), 2);
  EXPECT_TRUE(bench.Ctx.RunState.FlashKeysSent);
  EXPECT_EQ(bench.Device->Stats().Anomalies.size(), 0u);
}

// A chip of a size class, what it reports, and what the check does with it.
struct ChipCase {
  const char* Name;
  ImageSizeClass Class;
  Bytes8 Chip;
  bool Write;
  std::uint8_t Result;
  Events Expected;
};

// 32-bit parts whose six option bytes are written in one request, followed by a restart.
TEST(OptionRegistersSixBytes, PassOrWriteAndRestart) {
  const Bytes8 set{0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC};
  const ChipCase cases[] = {
      {"already set: passes without writing", ImageSizeClass::C185CC8, set, true, 1, {kTitle, kOk}},
      {"fresh chip: written, restarting", ImageSizeClass::C3FFC8, {}, true, 4, {kTitle, kProtected, "line Restarting"}},
      {"mismatch while not writing", ImageSizeClass::C143E44, {}, false, 2, {kTitle}},
  };
  for (const ChipCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OptionBench bench(c.Class, c.Chip);
    EXPECT_EQ(checkOptionRegisters(bench.Ctx, c.Write), c.Result);
    EXPECT_EQ(bench.Shown.Seen, c.Expected);
    EXPECT_EQ(bench.Ctx.RunState.RestartMode, c.Result == 4);
    // The write request is not answered: give the line time to carry it.
    bench.Read(64, 500);
    EXPECT_EQ(bench.DeviceNoted("option bytes written"), c.Result == 4);
    EXPECT_EQ(bench.Device->Stats().Anomalies.size(), 0u);
  }
}

// 32-bit parts that only report read-out protection.
TEST(OptionRegistersProtectionOnly, ProtectWhenDenied) {
  const ChipCase cases[] = {
      {"fresh chip", ImageSizeClass::CE80C4, {0x00}, true, 1, {kTitle, kProtected, kBlank, kOk}},
      {"unprotected while not writing", ImageSizeClass::C20BE44, {0x00}, false, 2, {kTitle}},
      {"protected", ImageSizeClass::C100C44, {0x01}, false, 1, {kTitle, kOk}},
  };
  for (const ChipCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OptionBench bench(c.Class, c.Chip);
    EXPECT_EQ(checkOptionRegisters(bench.Ctx, c.Write), c.Result);
    EXPECT_EQ(bench.Shown.Seen, c.Expected);
    EXPECT_EQ(bench.DeviceNoted("read-out protection set"), c.Write && c.Result == 1);
    EXPECT_EQ(bench.Device->Stats().Anomalies.size(), 0u);
  }
}

// Which devices have registers to check; those without are left alone entirely.
TEST(OptionRegisters, DevicesWithoutRegisters) {
  struct Case {
    ImageSizeClass Class;
    std::uint16_t Type;
    bool Has;
  } cases[] = {
      {ImageSizeClass::C886B, 28, false},    {ImageSizeClass::C844B, 38, false},
      {ImageSizeClass::CD6C4, 101, false},   {ImageSizeClass::C3FF44, 176, false},
      {ImageSizeClass::C3FFC8, 256, false},  {ImageSizeClass::C185CC8, 304, false},
      {ImageSizeClass::C143E44, 300, true},  {ImageSizeClass::CE80C4, 225, false},
      {ImageSizeClass::C20BE44, 296, false}, {ImageSizeClass::C104EC4, 300, true},
      {ImageSizeClass::C103E44, 81, true},   {ImageSizeClass::C1084B, 81, true},
      {ImageSizeClass::C100CC4, 81, false},  {ImageSizeClass::C1E004, 81, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<std::int32_t>(c.Class)) + " type " + std::to_string(c.Type));
    test::Harness h;
    EventBoard shown;
    h.Ctx.Board = &shown;
    h.Ctx.FirmwareImage.SizeClass = c.Class;
    h.Ctx.FirmwareImage.DeviceType = c.Type;
    EXPECT_EQ(HasOptionRegisters(h.Ctx), c.Has);
    // Without a link, a device without registers must not be talked to.
    if (!c.Has) {
      EXPECT_EQ(checkOptionRegisters(h.Ctx, true), 0);
      EXPECT_TRUE(shown.Seen.empty());
    }
  }
}

}  // namespace
}  // namespace quillon
