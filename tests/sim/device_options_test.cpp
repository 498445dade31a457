// The device options of the simulator's command line.
#include <gtest/gtest.h>

#include "devices/shared_device_data.h"
#include "sim/device_profiles.h"
#include "sim/sim_device.h"
#include "core/helpers.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using sim::DeviceSetup;

// One parse takes every kind of argument form: separate values, "=value", flags, hex numbers, a
// leading-dot fraction and a colon-separated pair.
TEST(DeviceOptions, ReadIntoTheSetup) {
  DeviceSetup s;
  std::string error;
  ASSERT_TRUE(sim::ParseDeviceOptions(
      {"--type", "81", "--isp-version=5.02", "--isp-type", "0x123", "--identify-form", "short", "--kind", "1",
       "--length", "0x20004", "--serial", "4711", "--region", "G", "--options", "05AE82", "--start-in-app",
       "--boot-window", "900", "--restart-silent=50", "--power-on-after", "1500", "--announce", "hello", "--erase-ms", "10", "--blank-check-ms", "20", "--prompt-every-ms", "30",
       "--write-us", "0", "--reply-delay-us", "150", "--drop", "0.25",
       "--corrupt", ".5", "--noise", "1", "--silent", "100:2000", "--reset-at-write", "3",
       "--disconnect-at-write=7", "--slow-ack", "40", "--seed", "99"},
      s, error))
      << error;
  EXPECT_EQ(s.DeviceType, 81);
  EXPECT_EQ(s.IspVersion, "5.02");
  EXPECT_EQ(s.IspModuleType, 0x123);
  // The word "short" is stored as the character '-'.
  EXPECT_EQ(s.IdentifyForm, '-');
  EXPECT_EQ(s.ContainerKind, 1);
  // The "0x" prefix is read as hex: 0x20004 is 131076.
  EXPECT_EQ(s.ContainerLength, 0x20004);
  EXPECT_EQ(s.SerialNumber, 4711u);
  EXPECT_EQ(s.Region, 'G');
  // The text "05AE82" is read two hex digits at a time into three bytes.
  EXPECT_EQ(s.OptionBytes, (std::vector<std::uint8_t>{0x05, 0xAE, 0x82}));
  EXPECT_TRUE(s.StartInApplication);
  EXPECT_EQ(s.BootWindowMs, 900u);
  // The "=50" form gives the same result as a separate value.
  EXPECT_EQ(s.RestartSilentMs, 50u);
  EXPECT_EQ(s.PowerOnAfterMs, 1500u);
  EXPECT_EQ(s.RestartAnnounce, "hello");
  EXPECT_EQ(s.EraseMs, 10u);
  EXPECT_EQ(s.BlankCheckMs, 20u);
  EXPECT_EQ(s.PromptEveryMs, 30u);
  EXPECT_EQ(s.WriteUs, 0u);
  EXPECT_EQ(s.ReplyDelayUs, 150u);
  EXPECT_DOUBLE_EQ(s.Faults.DropRate, 0.25);
  // ".5" is accepted without a leading zero.
  EXPECT_DOUBLE_EQ(s.Faults.CorruptRate, 0.5);
  EXPECT_DOUBLE_EQ(s.Faults.NoiseRate, 1.0);
  // "100:2000" splits at the colon into the start of the silent period and how long it lasts.
  EXPECT_EQ(s.Faults.SilentFromMs, 100u);
  EXPECT_EQ(s.Faults.SilentForMs, 2000u);
  EXPECT_EQ(s.Faults.ResetAtWrite, 3);
  EXPECT_EQ(s.Faults.DisconnectAtWrite, 7);
  EXPECT_EQ(s.Faults.SlowAckMs, 40u);
  EXPECT_EQ(s.Faults.Seed, 99u);

  // Sixteen hex digits go into RegionBytes as eight bytes, while a single letter, as above, goes
  // into Region.
  ASSERT_TRUE(sim::ParseDeviceOptions({"--region", "00000000F8FF7F00"}, s, error)) << error;
  EXPECT_EQ(s.RegionBytes, (std::vector<std::uint8_t>{0, 0, 0, 0, 0xF8, 0xFF, 0x7F, 0}));
  // A family-H device on a direct connection, and the bytes before its first challenge.
  EXPECT_FALSE(s.DirectConnection);
  // The same setup is parsed into again, so values from the earlier parses can still be present.
  ASSERT_TRUE(sim::ParseDeviceOptions({"--type", "95", "--direct", "--challenge-lead=xxISP"}, s, error)) << error;
  EXPECT_TRUE(s.DirectConnection);
  EXPECT_EQ(s.ChallengeLead, "xxISP");
}

// How long the port stays away after a restart depends on the device type unless --vanish-ms gives
// it directly.
TEST(DeviceOptions, VanishingPortsAndSelfUpdatingDevices) {
  DeviceSetup s;
  s.DeviceType = 43;
  // Type 43 gets kUsbVanishMs before any option is given.
  EXPECT_EQ(sim::VanishMsOf(s), sim::kUsbVanishMs);  // a USB-serial type vanishes by default
  std::string error;
  ASSERT_TRUE(sim::ParseDeviceOptions({"--vanish-ms", "900", "--return-as=/tmp/ports/COM12", "--flap", "3",
                                       "--copy-ms=7000", "--reset-text", "fixed"},
                                      s, error))
      << error;
  EXPECT_EQ(sim::VanishMsOf(s), 900u);
  EXPECT_EQ(s.ReturnAs, "/tmp/ports/COM12");
  EXPECT_EQ(s.Flaps, 3u);
  // --copy-ms writes the same field as --restart-silent, so of the two the one parsed last
  // decides, as the next parse shows with 20.
  EXPECT_EQ(s.RestartSilentMs, 7000u);
  // "fixed" and "guard" are names for stored texts, not hex.
  EXPECT_EQ(s.ResetText, device_data::kFixedResetText);
  EXPECT_FALSE(s.NeverReturn);
  // "--vanish-ms=0" is accepted, so zero is inside the allowed range.
  ASSERT_TRUE(sim::ParseDeviceOptions({"--vanish-ms=0", "--never-return", "--restart-silent", "20", "--reset-text",
                                       "guard", "--return-as", "COM2"},
                                      s, error))
      << error;
  EXPECT_EQ(sim::VanishMsOf(s), 0u);
  EXPECT_TRUE(s.NeverReturn);
  EXPECT_EQ(s.RestartSilentMs, 20u);
  EXPECT_EQ(s.ResetText, device_data::kGuardRequest);
  EXPECT_EQ(s.ReturnAs, "COM2");
  ASSERT_TRUE(sim::ParseDeviceOptions({"--reset-text", "FE0102"}, s, error)) << error;
  // Any other value is read as hex digits: "FE0102" becomes three bytes.
  EXPECT_EQ(s.ResetText, std::string("\xFE\x01\x02", 3));

  DeviceSetup other;
  other.DeviceType = 81;
  EXPECT_EQ(sim::VanishMsOf(other), 0u);  // any other type keeps its port
}

// Each case needs parsing to fail and the error text to contain the given part of the message.
TEST(DeviceOptions, RefuseBadOptionsWithAMessage) {
  struct Case {
    std::vector<std::string> Args;
    // Limits seen in the cases: rates outside 0 to 1, vanish times above 3600000 ms, more than 100
    // flaps, a prompt interval of zero and a 14-digit region are all refused.
    std::string Message;
  } cases[] = {
      {{"--colour"}, "unknown option --colour"},
      {{"--type"}, "needs a value"},
      {{"--type", "70000"}, "bad value"},
      {{"--start-in-app=1"}, "takes no value"},
      {{"--drop", "1.5"}, "bad value"},
      {{"--drop", "-0.1"}, "bad value"},
      {{"--silent", "100"}, "bad value"},
      {{"--silent", "100:x"}, "bad value"},
      {{"--region", "Q"}, "bad value"},
      {{"--region", "00000000F8FF7F"}, "bad value"},
      {{"--kind", "3"}, "bad value"},
      {{"--identify-form", "Z"}, "bad value"},
      {{"--reset-at-write", "-1"}, "bad value"},
      {{"--prompt-every-ms", "0"}, "bad value"},
      {{"--firmware", "/nonexistent/quillon/payload.bin"}, "cannot open"},
      {{"--vanish-ms", "soon"}, "bad value"},
      {{"--vanish-ms", "3600001"}, "0 .. 3600000 ms"},
      {{"--copy-ms", "-5"}, "bad value"},
      {{"--never-return=1"}, "takes no value"},
      {{"--return-as", "COM0"}, "a port name COM1 .. COM256"},
      {{"--return-as", "/tmp/ports/"}, "a port name COM1 .. COM256"},
      {{"--flap", "101"}, "0 .. 100"},
      {{"--reset-text", "F"}, "hex bytes, fixed or guard"},
  };
  for (const Case& c : cases) {
    // A fresh setup for each case, so one failure cannot affect the next.
    DeviceSetup s;
    std::string error;
    EXPECT_FALSE(sim::ParseDeviceOptions(c.Args, s, error)) << c.Message;
    EXPECT_NE(error.find(c.Message), std::string::npos) << error;
  }
}

TEST(DeviceOptions, TheFirmwareFileBecomesTheMemory) {
  test::ScratchDir dir;
  // A 0x10000-byte payload written to a scratch file, so the path option has a real file to load.
  const test::Bytes payload = sample::MakePayload(0, 0x10000, std::nullopt, 3);
  test::WriteFile(dir / "payload.bin", payload);
  DeviceSetup s;
  std::string error;
  ASSERT_TRUE(sim::ParseDeviceOptions({"--type=81", "--firmware", dir / "payload.bin"}, s, error)) << error;
  const auto device = sim::MakeSimDevice(s, error);
  ASSERT_NE(device, nullptr) << error;
  // The device's memory must be the file's bytes, unchanged.
  EXPECT_EQ(device->Memory(), payload);
  // The summary must contain the hex text of the memory's digest.
  EXPECT_NE(device->SummaryJson().find(HexText(sim::MemoryDigest(payload), 8)), std::string::npos);
}

// Each known type must appear on the line of its own entry kind in the families text.
TEST(DeviceProfiles, EntryFamiliesListEveryKnownTypeUnderWhatItsApplicationDoes) {
  const std::string text(sim::EntryFamiliesText());
  // Every known type once, on the line of its entry family.
  std::string known(sim::KnownTypesText());
  std::size_t listed = 0;
  for (std::size_t at = 0; at < known.size();) {
    const std::size_t comma = known.find(", ", at);
    // Takes the text up to the next ", ", or the rest of the string after the last comma.
    const std::string number = known.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? known.size() : comma + 2;
    const std::uint16_t type = static_cast<std::uint16_t>(std::stoi(number));
    const sim::DeviceProfile* profile = sim::FindProfile(type);
    ASSERT_NE(profile, nullptr) << number;
    const std::string head = "  " + std::string(sim::EntryKindText(profile->Entry)) + ": ";
    const std::size_t line = text.find(head);
    ASSERT_NE(line, std::string::npos) << head;
    const std::size_t from = line + head.size();
    // The list is wrapped as ", 29, 30, 37, 42," so that searching for ", 3," cannot match inside
    // 30 or 37.
    const std::string types = ", " + text.substr(from, text.find('\n', from) - from) + ",";
    EXPECT_NE(types.find(", " + number + ","), std::string::npos) << number << " in " << types;
    ++listed;
  }
  // Guards against an empty or cut-short list of known types passing with few checks.
  EXPECT_GT(listed, 100u);
  // One line per family: no family heading twice.
  for (const char* family : {"GSM module, entry string and count byte: ", "string and acknowledge: ", "enciphered handshake: "})
    EXPECT_EQ(text.find(family), text.rfind(family)) << family;
  EXPECT_NE(text.find("  GSM module, entry string and count byte: 29, 30, 37, 42\n"), std::string::npos) << text;
}

TEST(DeviceOptions, UsageHasALinePerOption) {
  // A newline is put in front so the first option line matches the same "\n  " pattern as the
  // rest, and the space after the name keeps "--silent" from matching a longer option name.
  const std::string usage = "\n" + sim::DeviceOptionsUsage();
  for (const char* name : {"--type", "--isp-version", "--firmware", "--kind", "--length", "--serial", "--region",
                           "--drop", "--corrupt", "--noise", "--silent", "--reset-at-write", "--disconnect-at-write",
                           "--slow-ack", "--seed", "--vanish-ms", "--never-return", "--return-as", "--flap",
                           "--copy-ms", "--restart-silent", "--reset-text"})
    EXPECT_NE(usage.find(std::string("\n  ") + name + " "), std::string::npos) << name;
}

}  // namespace
}  // namespace quillon
