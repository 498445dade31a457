// The hex text framing of types 24 and 86 from the device's side: the reader judges the
// updater's frames as the device's firmware does, the device's frames reach the updater's
// de-framer, and a simulated device takes nothing but good frames.
#include <gtest/gtest.h>

#include <cctype>

#include "core/checks.h"
#include "devices/shared_device_data.h"
#include "protocol/memory_link.h"
#include "sim/hex_text_link.h"
#include "sim_test_support.h"

namespace quillon {
namespace {

using sim::FrameEvent;
using sim::HexTextReader;
using namespace std::string_literals;

struct Fed {
  std::vector<FrameEvent> Events;  // every event but None, in order
  std::vector<std::string> Payloads;
};

Fed FeedText(HexTextReader& reader, std::string_view bytes) {
  Fed fed;
  for (char c : bytes) {
    const FrameEvent e = reader.Feed(static_cast<std::uint8_t>(c));
    if (e == FrameEvent::None) continue;
    fed.Events.push_back(e);
    if (e == FrameEvent::Frame) fed.Payloads.push_back(reader.Payload());
  }
  return fed;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A frame of the updater's mark and the given digits, with check digits that hold for the
// digits as they are: only what the digits are can make the device refuse it.
std::string WithCheck(std::string_view digits) {
  std::uint8_t sum = kHexSumStart;
  for (char c : digits) HexSumStep(sum, static_cast<std::uint8_t>(c));
  return "\0FLW"s + std::string(digits) + HexByte(sum) + "X";
}

TEST(HexTextReader, JudgesEachFrameAsTheDevicesFirmwareDoes) {
  // 41 as the updater frames it: NUL, "FLW", count 001, data 41, check A2, "X".
  const std::string worked = "\0FLW00141A2X"s;
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<FrameEvent> Events;
    std::vector<std::string> Payloads;
  } cases[] = {
      {"worked example", worked, {FrameEvent::Frame}, {"A"}},
      {"the updater's own frame", BuildFrameF("Q\xF6\x00"s), {FrameEvent::Frame}, {"Q\xF6\x00"s}},
      {"an empty frame", BuildFrameF(""), {FrameEvent::Frame}, {""}},
      {"noise before the frame", "x?\xFF"s + worked, {FrameEvent::Frame}, {"A"}},
      {"check digits one off", "\0FLW00141A3X"s, {FrameEvent::BadCheck}, {}},
      {"data digits swapped", "\0FLW00114A2X"s, {FrameEvent::BadCheck}, {}},
      {"lower-case check digit", "\0FLW00141a2X"s, {FrameEvent::Broken}, {}},
      {"upper-case data digits", WithCheck("001AB"), {FrameEvent::Frame}, {"\xAB"}},
      {"lower-case data digits", WithCheck("001ab"), {FrameEvent::Broken}, {}},
      {"lower-case count digit", "\0FLW00a"s, {FrameEvent::Broken}, {}},
      {"lower-case mark", "\0flw00141A2X"s, {FrameEvent::Broken}, {}},
      {"the device's own mark", "\0fl00141A2X"s, {FrameEvent::Broken}, {}},
      {"no end mark", "\0FLW00141A2Y"s, {FrameEvent::Broken}, {}},
      {"count beyond one frame", WithCheck("100" + std::string(2 * 256, '0')), {FrameEvent::Broken}, {}},
      {"cut short by the next frame", "\0FLW0014"s + worked, {FrameEvent::Broken, FrameEvent::Frame}, {"A"}},
      {"a bad frame leaves the next one whole", "\0FLW00141A3X"s + worked, {FrameEvent::BadCheck, FrameEvent::Frame}, {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HexTextReader reader;
    const Fed fed = FeedText(reader, c.Bytes);
    EXPECT_EQ(fed.Events, c.Events);
    EXPECT_EQ(fed.Payloads, c.Payloads);
    EXPECT_FALSE(reader.InFrame());
  }
}

TEST(HexTextReader, UnwrapsTheUpdatersStuffedCommandsWholeAcrossChunks) {
  // A stuffed frame that grows past one chunk goes out in several text frames.
  struct Case {
    std::string Cmd;
    bool Chunked;  // its stuffed frame outgrows one chunk
  } cases[] = {{"Y"s, false}, {"\x00\x00\x55"s, false}, {std::string(255, 'x'), true}, {std::string(200, '\0'), true}};
  for (const auto& [cmd, chunked] : cases) {
    SCOPED_TRACE(cmd.size());
    test::Harness h;
    h.Ctx.FirmwareImage.DeviceType = 24;
    h.Ctx.LinkChoice = 1;
    MemoryLink link;
    SendStuffedFrame(h.Ctx, link, cmd, 0);
    HexTextReader text;
    const Fed fed = FeedText(text, link.Written());
    sim::StuffedFrameReader stuffed;
    sim::Descrambler plain;
    std::vector<std::string> commands;
    for (FrameEvent e : fed.Events) EXPECT_EQ(e, FrameEvent::Frame);
    for (const std::string& payload : fed.Payloads) {
      for (char c : payload) {
        if (stuffed.Feed(static_cast<std::uint8_t>(c), plain) == FrameEvent::Frame) commands.push_back(stuffed.Payload());
      }
    }
    EXPECT_EQ(fed.Payloads.size() > 1, chunked);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], cmd);
  }
}

TEST(HexTextFrames, ReachTheUpdaterAsTheDeviceSentThem) {
  // "?" as the device frames it: NUL, "fl", count 001, data 3F, check C8, "X".
  EXPECT_EQ(sim::HexTextFrames("?"), "\0fl0013FC8X"s);
  EXPECT_EQ(sim::HexTextFrames(""), "");
  for (const std::string& bytes : {"?"s, "+"s, "\x00\xFF\x00"s, std::string(255, '\x5A'), std::string(700, '\x01')}) {
    SCOPED_TRACE(bytes.size());
    test::Harness h;
    h.Ctx.FirmwareImage.DeviceType = 24;
    h.Ctx.LinkChoice = 1;
    for (char c : sim::HexTextFrames(bytes)) FeedReplyByte(h.Ctx, static_cast<std::uint8_t>(c));
    std::string got;
    std::uint8_t b = 0;
    while (TakeReplyByte(h.Ctx, b)) got.push_back(static_cast<char>(b));
    EXPECT_EQ(got, bytes);
  }
}

sim::DeviceSetup InApplication(std::uint16_t type) {
  sim::DeviceSetup s;
  s.DeviceType = type;
  s.StartInApplication = true;
  return s;
}

int Anomalies(const sim::SimDevice& device, const std::string& kind) {
  const auto it = device.Stats().Anomalies.find(kind);
  return it == device.Stats().Anomalies.end() ? 0 : it->second;
}

bool Noted(const sim::SimDevice& device, std::string_view text) {
  for (const sim::LogEntry& entry : device.Log())
    if (entry.Text.find(text) != std::string::npos) return true;
  return false;
}

TEST(HexTextDevice, ItsApplicationTakesTheRequestOnlyInAGoodFrame) {
  const std::string request{device_data::FamilyFRequest()};
  const std::string good = BuildFrameF(request);
  std::string digits = "0" + HexByte(static_cast<std::uint8_t>(request.size()));
  for (char c : request) digits += HexByte(static_cast<std::uint8_t>(c));
  ASSERT_EQ(WithCheck(digits), good);
  ASSERT_NE(Lower(digits), digits);
  std::string badCheck = good;
  badCheck[badCheck.size() - 2] = badCheck[badCheck.size() - 2] == '0' ? '1' : '0';
  struct Case {
    const char* Name;
    std::string Bytes;
    bool HandsOver;
    const char* Anomaly;  // logged once; nullptr: none at all
  } cases[] = {
      {"good frame", good, true, nullptr},
      {"bad check digit", badCheck, false, "bad_check"},
      {"lower-case digits, check digits that hold for them", WithCheck(Lower(digits)), false, "broken_frame"},
      {"the request without its frame", request, false, nullptr},
  };
  for (const int type : {24, 86}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << type << " " << c.Name);
      sim_test::SimBench bench(InApplication(static_cast<std::uint16_t>(type)));
      bench.Wire.RSwrite(c.Bytes);
      EXPECT_EQ(bench.Read(1, 1000), c.HandsOver ? "?" : "");
      EXPECT_EQ(Noted(*bench.Device, "hands over"), c.HandsOver);
      if (c.Anomaly != nullptr) {
        EXPECT_EQ(Anomalies(*bench.Device, c.Anomaly), 1);
        EXPECT_EQ(bench.Device->Stats().Anomalies.size(), 1u);
      } else {
        EXPECT_TRUE(bench.Device->Stats().Anomalies.empty());
      }
    }
  }
}

TEST(HexTextDevice, ItsBootLoaderAnnouncesItselfUntilItsFirstFrameAndTakesOnlyGoodOnes) {
  sim::DeviceSetup setup;
  setup.DeviceType = 24;
  sim_test::SimBench bench(setup);
  EXPECT_EQ(bench.Device->BootLine().Bps, 57600);
  // Started at power-on, it says "?" again and again.
  EXPECT_EQ(bench.Read(3, 3000), "???");

  // The identification request "Y" as a stuffed frame (00 00 00 01 59 3A B0 00 69) in a text
  // frame whose check digits are wrong: dropped, unanswered.
  const std::string inner = "\0\0\0\x01\x59\x3A\xB0\0\x69"s;
  std::string bad = BuildFrameF(inner);
  bad[bad.size() - 3] = bad[bad.size() - 3] == 'F' ? 'E' : 'F';
  bench.Wire.RSclear(0);
  bench.Wire.RSwrite(bad);
  bench.Wire.RSclear(300);
  ClearReceiveState(bench.Ctx);
  EXPECT_EQ(Anomalies(*bench.Device, "bad_check"), 1);
  EXPECT_EQ(bench.Device->Stats().Commands.count("Y"), 0u);

  // The same request in a good frame is answered; the announcements have stopped.
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false));
  EXPECT_EQ(typeWord, 24);
  EXPECT_EQ(bench.Read(1, 2000), "");
  EXPECT_EQ(Anomalies(*bench.Device, "bad_check"), 1);
}

}  // namespace
}  // namespace quillon
