// The device-link transactions on the virtual clock against a scripted device.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "frame_test_support.h"
#include "isp_test_support.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

using isp_test::WireBench;
using testing_frames::Bytes;

// A scrambled boot-loader type of the stuffed-frame family, and one that reads plain bytes.
constexpr std::uint16_t kScrambledType = 81;
constexpr std::uint16_t kPlainType = 28;

// A "Y" identification reply with its sum: version text, then the 16-bit type.
std::string YReply(const std::string& version, std::uint16_t type) {
  // Builds the reply from "Y", the version text and the type word, high byte first. For type
  // 0x0051 that appends 0x00 and then 0x51. The sum byte is folded over every byte before it with
  // IncByte and appended last.
  std::string r = "Y" + version;
  r.push_back(static_cast<char>(type >> 8));
  r.push_back(static_cast<char>(type & 0xFF));
  std::uint8_t sum = 0;
  for (char c : r) IncByte(sum, static_cast<std::uint8_t>(c));
  r.push_back(static_cast<char>(sum));
  return r;
}

// A pause longer than 100 ms is charged as 100 ms, so the 5000 ms jump takes the countdown from
// 3000 to 2900. The later 40 ms step is charged in full, giving 2860, and neither step sets
// TimedOut.
TEST(IspTick, ChargesAtMostOneHundredMillisecondsForALongPause) {
  WireBench bench(kPlainType);
  bench.Ctx.Countdown = 3000;
  bench.Clock.Advance(5000);  // a modal question was open
  IspTick(bench.Ctx);
  EXPECT_EQ(bench.Ctx.Countdown, 2900u);
  bench.Clock.Advance(40);
  IspTick(bench.Ctx);
  EXPECT_EQ(bench.Ctx.Countdown, 2860u);
  EXPECT_FALSE(bench.Ctx.TimedOut);
}

// A 50 ms charge against a countdown of 30 would pass zero. Instead the countdown is held at 1 and
// TimedOut is set.
TEST(IspTick, RunningOutHoldsTheCountdownAtOneAndTimesOut) {
  WireBench bench(kPlainType);
  bench.Ctx.Countdown = 30;
  bench.Clock.Advance(50);
  IspTick(bench.Ctx);
  EXPECT_EQ(bench.Ctx.Countdown, 1u);
  EXPECT_TRUE(bench.Ctx.TimedOut);
}

// The 500 ms delay must not time out even though only 100 ms remain. The countdown ends at 120,
// and the delay lasts at least 500 ms but at most one idle slice longer.
TEST(IspDelay, RaisesALowCountdownSoTheDelayDoesNotTimeOut) {
  WireBench bench(kPlainType);
  bench.Ctx.Countdown = 100;
  const std::uint32_t start = bench.NowMs();
  IspDelay(bench.Ctx, 500, true);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  EXPECT_EQ(bench.Ctx.Countdown, 120u);
  EXPECT_GE(bench.NowMs() - start, 500u);
  EXPECT_LT(bench.NowMs() - start, 500u + kIdleSliceMs + 1);
}

// Each setting gets a fresh bench. The device sends "abc" before the delay starts. With draining,
// RSread afterwards finds no byte; without draining, a byte is still waiting.
TEST(IspDelay, DrainingReadsTheInputAndNotDrainingLeavesIt) {
  for (const bool drain : {true, false}) {
    WireBench bench(kPlainType);
    bench.Wire.DeviceSend("abc", bench.Clock.NowUs());
    IspDelay(bench.Ctx, 200, drain);
    std::uint8_t b = 0;
    EXPECT_EQ(bench.Wire.RSread(b), !drain) << drain;
  }
}

// Stop is scheduled at 1000 ms of virtual time. The 10000 ms delay must end within one idle slice
// after it, with both TimedOut and StopRequested set.
TEST(IspDelay, StopEndsItAtTheNextTick) {
  WireBench bench(kPlainType);
  bench.Clock.After(1000, [&] { IspStop(bench.Ctx); });
  IspDelay(bench.Ctx, 10000, true);
  EXPECT_TRUE(bench.Ctx.TimedOut);
  EXPECT_TRUE(bench.Ctx.StopRequested);
  EXPECT_LE(bench.NowMs(), 1000u + kIdleSliceMs);
}

// A single "+" reply ends the command after one frame. The sequence "C" shows that no
// resynchronisation key went out, and no dialog was shown.
TEST(IspCommand, AcknowledgedAtOnce) {
  WireBench bench(kPlainType);
  bench.Device.OnCommand = [](std::size_t, const std::string&) { return std::string{"+"}; };
  IspCommand(bench.Ctx, "k", false, 0);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  EXPECT_EQ(bench.Device.Sequence, "C");
  ASSERT_EQ(bench.Device.Commands.size(), 1u);
  EXPECT_EQ(bench.Device.Commands[0], "k");
  EXPECT_TRUE(bench.H.Dialogs.Messages.empty());
}

// A device that refuses every command: four attempts, a resynchronisation before each
// repeat, then the question; class C images list the bytes received.
TEST(IspCommand, FourRefusalsThenTheQuestion) {
  struct Case {
    ImageSizeClass SizeClass;
    std::string Question;
  };
  // The second size class is passed as a raw cast. Its question lists four received bytes, one for
  // each refused attempt.
  const Case cases[] = {
      {ImageSizeClass::None, "Error - try again ?"},
      {static_cast<ImageSizeClass>(0x194B), "Error - try again ?\n\nErrors: 0x2D 0x2D 0x2D 0x2D"},
  };
  for (const Case& c : cases) {
    // A scrambled type makes the retries resynchronise, which a plain type would not.
    WireBench bench(kScrambledType);
    bench.Ctx.FirmwareImage.SizeClass = c.SizeClass;
    bench.Device.OnCommand = [](std::size_t, const std::string&) { return std::string{"-"}; };
    // Answering No to the question ends the command. It leaves TimedOut and StopRequested set and
    // the countdown at zero.
    bench.H.Dialogs.Replies = {BoxReply::No};
    IspCommand(bench.Ctx, "k", false, 0);
    EXPECT_EQ(bench.Device.Sequence, "CKCKCKC");
    // Three resynchronisations, one between each pair of commands, give nine patterns, three per
    // resynchronisation.
    EXPECT_EQ(bench.Device.SyncPatterns(), 9u);
    ASSERT_EQ(bench.H.Dialogs.Messages.size(), 1u);
    EXPECT_EQ(bench.H.Dialogs.Messages[0], c.Question);
    EXPECT_TRUE(bench.Ctx.TimedOut);
    EXPECT_TRUE(bench.Ctx.StopRequested);
    EXPECT_EQ(bench.Ctx.Countdown, 0u);
  }
}

// The first command is refused and the second acknowledged, so exactly one key goes out. The
// expected key is the seed advanced once by kResyncKeyStep through IncLong.
TEST(IspCommand, ResyncKeysFollowTheScramblerSeed) {
  WireBench bench(kScrambledType);
  bench.Ctx.ScrambleSeed = 0x01020304;
  bench.Device.OnCommand = [](std::size_t n, const std::string&) { return std::string{n == 0 ? "-" : "+"}; };
  IspCommand(bench.Ctx, "k", false, 0);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  ASSERT_EQ(bench.Device.Keys.size(), 1u);
  std::uint32_t expected = 0x01020304;
  IncLong(expected, settings::kResyncKeyStep);
  std::string key;
  // The key is sent low byte first: with shift 0 the lowest byte of expected is pushed before the
  // higher ones.
  for (int shift = 0; shift < 32; shift += 8) key.push_back(static_cast<char>((expected >> shift) & 0xFF));
  EXPECT_EQ(bench.Device.Keys[0], key);
  EXPECT_TRUE(bench.Ctx.ScramblerOn);
}

// The first question is answered Yes, and that answer is reused for the second, third and fourth
// questions without a dialog. The fifth question takes No, so only two messages appear.
TEST(IspCommand, AYesIsRememberedForThreeMoreQuestions) {
  WireBench bench(kPlainType);
  bench.Device.OnCommand = [](std::size_t, const std::string&) { return std::string{"-"}; };
  bench.H.Dialogs.Replies = {BoxReply::Yes, BoxReply::No};
  IspCommand(bench.Ctx, "k", false, 0);
  // Five rounds of four attempts; the operator was asked after the first and the fifth.
  EXPECT_EQ(bench.Device.Commands.size(), 20u);
  EXPECT_EQ(bench.H.Dialogs.Messages.size(), 2u);
  EXPECT_TRUE(bench.Ctx.StopRequested);
}

// The reply "\x01" is not an acknowledgement, so the first four attempts fail and raise one
// question, answered Yes. The fifth attempt is acknowledged, and RetryAutoYes stays at 3 because
// no later question used it up.
TEST(IspCommand, AnAcknowledgementAfterAYesEndsTheCommand) {
  WireBench bench(kPlainType);
  bench.Device.OnCommand = [](std::size_t n, const std::string&) { return std::string{n < 4 ? "\x01" : "+"}; };
  bench.H.Dialogs.Replies = {BoxReply::Yes};
  IspCommand(bench.Ctx, "k", false, 0);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  EXPECT_EQ(bench.Device.Commands.size(), 5u);
  EXPECT_EQ(bench.Ctx.RetryAutoYes, 3u);
}

// With the long wait, stop at 7000 ms must end the command within one idle slice. Only one command
// frame went out, no resynchronisation or question followed, and progress was shown during the
// wait.
TEST(IspCommand, StopDuringALongWaitEndsWithinATickWithoutRetryOrQuestion) {
  WireBench bench(kScrambledType);
  bench.Ctx.FirmwareImage.SizeClass = static_cast<ImageSizeClass>(0x80004);  // 60 s erase
  bench.Clock.After(7000, [&] { IspStop(bench.Ctx); });
  IspCommand(bench.Ctx, "k", true, 0);
  EXPECT_TRUE(bench.Ctx.TimedOut);
  EXPECT_LE(bench.NowMs(), 7000u + kIdleSliceMs);
  EXPECT_EQ(bench.Device.Sequence, "C");
  EXPECT_TRUE(bench.H.Dialogs.Messages.empty());
  EXPECT_GT(bench.Board.Progress, 0);
}

// No OnCommand is set, so the device never answers, and the one question is answered No.
TEST(IspCommand, SilenceWaitsTheTimeOutLessTheListeningMargin) {
  WireBench bench(kPlainType);
  bench.H.Dialogs.Replies = {BoxReply::No};
  IspCommand(bench.Ctx, "k", false, 0);
  // Four attempts of 1200 ms, each ending when less than 200 ms remain.
  EXPECT_GE(bench.NowMs(), 4u * 1000u);
  EXPECT_LT(bench.NowMs(), 4u * 1000u + 200u);
  EXPECT_EQ(bench.Device.Commands.size(), 4u);
}

// Each row sets the size class, container kind, device type, memory part and erase-size byte, then
// checks the timeout for the given wait mode. For example, size class 0x63C8 yields 20000 only
// with a long wait and 1200 without. Size class 0x80004 yields 60000 at kind 0, but 18000 at kind
// 1 and 4000 at kind 1 with type 212.
TEST(CommandTimeout, ChainAndOverrides) {
  struct Case {
    std::int32_t Length;
    std::uint8_t Kind;
    std::uint16_t Type;
    std::uint8_t Part;
    std::uint8_t EraseSize;
    bool LongWait;
    std::uint32_t Expected;
  };
  const Case cases[] = {
      {0, 0, 81, 0, 0, false, 1200},         {0, 0, 81, 0, 0, true, 1200},
      {0x63C8, 0, 81, 0, 0, true, 20000},    {0x63C8, 0, 81, 0, 0, false, 1200},
      {0x1354B4, 0, 81, 0, 0, true, 30000},  {0x214B, 0, 81, 0, 0, true, 10000},
      {0x80004, 0, 81, 0, 0, true, 60000},   {0x7004, 0, 81, 0, 0, false, 3000},
      {0xE004, 0, 81, 0, 0, true, 60000},    {0x80004, 1, 81, 0, 0, true, 18000},
      {0x7004, 2, 81, 0, 0, false, 3000},    {0, 0, 166, 0, 10, true, 20000},
      {0, 0, 167, 0, 0, true, 512000},       {0, 0, 168, 2, 0, true, 15000},
      {0x80004, 1, 212, 0, 0, true, 4000},   {0, 0, 251, 0, 0, false, 1200},
  };
  for (const Case& c : cases) {
    Context ctx;
    ctx.FirmwareImage.SizeClass = static_cast<ImageSizeClass>(c.Length);
    ctx.FirmwareImage.ContainerKind = c.Kind;
    ctx.FirmwareImage.DeviceType = c.Type;
    ctx.RunState.MemoryPart = c.Part;
    ctx.RunState.EraseSizeByte = c.EraseSize;
    // The failure message prints the size class in hex, then restores decimal for the device type.
    EXPECT_EQ(CommandTimeout(ctx, c.LongWait), c.Expected) << std::hex << c.Length << " type " << std::dec << c.Type;
  }
}

// Type 166 with container kind 2 takes memory part 2 as ExpectPrefix. A running keep-alive counter
// at 30 restarts at 1.
TEST(IspSend, RestartsTheKeepAliveAndTakesTheMemoryPartOfTwoPartImages) {
  WireBench bench(166);
  bench.Ctx.KeepAliveCounter = 30;
  bench.Ctx.FirmwareImage.ContainerKind = 2;
  bench.Ctx.RunState.MemoryPart = 2;
  IspSend(bench.Ctx, "k", 0);
  EXPECT_EQ(bench.Ctx.KeepAliveCounter, 1u);
  EXPECT_EQ(bench.Ctx.ExpectPrefix, 2u);
  // A counter of zero stays zero after a send.
  bench.Ctx.KeepAliveCounter = 0;  // off stays off
  IspSend(bench.Ctx, "k", 0);
  EXPECT_EQ(bench.Ctx.KeepAliveCounter, 0u);
}

// With LinkChoice 0 on type 131, nothing is written to the serial wire and the HID receive count
// is reset from 7 to 0.
TEST(IspSend, UsbDevicesGetNothingOnTheSerialPort) {
  WireBench bench(131);
  bench.Ctx.LinkChoice = 0;  // the device's own link: USB
  bench.Ctx.HidRx.Count = 7;
  IspSend(bench.Ctx, "Y", 0);
  EXPECT_TRUE(bench.Wire.HostSent().empty());
  EXPECT_EQ(bench.Ctx.HidRx.Count, 0u);
  EXPECT_TRUE(PlainLinkType(bench.Ctx));
}

TEST(IspResync, PlainTypesSendNothingAndLeaveTheScramblerOff) {
  WireBench bench(kPlainType);
  IspResync(bench.Ctx);
  EXPECT_FALSE(bench.Ctx.ScramblerOn);
  EXPECT_TRUE(bench.Wire.HostSent().empty());
}

// An empty ResyncAnswer means the device never answers a key. Four tries give four keys and twelve
// patterns, and each try advances the seed once by kResyncKeyStep.
TEST(IspResync, GivesUpAfterFourUnansweredTries) {
  WireBench bench(kScrambledType);
  bench.Device.ResyncAnswer = "";
  const std::uint32_t seed = bench.Ctx.ScrambleSeed;
  IspResync(bench.Ctx);
  EXPECT_EQ(bench.Device.Keys.size(), 4u);
  EXPECT_EQ(bench.Device.SyncPatterns(), 12u);
  EXPECT_TRUE(bench.Ctx.ScramblerOn);
  std::uint32_t expected = seed;
  for (int i = 0; i < 4; ++i) IncLong(expected, settings::kResyncKeyStep);
  EXPECT_EQ(bench.Ctx.ScrambleSeed, expected);
}

TEST(ClassifyIdentifyReply, Forms) {
  struct Case {
    std::string In;
    IdentifyReply Expected;
    std::string After;  // the buffer after classification when it changes
  };
  // The type 0x0051 matches kScrambledType, which the cases below use as the device type.
  const std::string y = YReply("1.05", 0x0051);
  std::string badSum = y;
  // Raising the final byte by one breaks the sum while the length stays the same.
  badSum.back() = static_cast<char>(badSum.back() + 1);
  const std::string v = Bytes("56 35 2E 30 30 01 02 5A 33 A5 CC");
  // Bytes 7 and 8 are followed by their complements; either pair may be broken.
  const std::string vBad = Bytes("56 35 2E 30 30 01 02 5A 33 A4 CC");
  const std::string vBadSecond = Bytes("56 35 2E 30 30 01 02 5A 33 A5 CD");
  // A valid short form has its first byte rewritten to 2D. A valid V form has its last four bytes
  // replaced by 00 00 FF FF, and any other case leaves the buffer unchanged.
  const Case cases[] = {
      {Bytes("31 30 33 94"), IdentifyReply::Valid, Bytes("2D 30 33 94")},
      {y, IdentifyReply::Valid, ""},
      {y.substr(0, 7), IdentifyReply::Incomplete, ""},
      {badSum, IdentifyReply::Invalid, ""},
      {v, IdentifyReply::Valid, Bytes("56 35 2E 30 30 01 02 00 00 FF FF")},
      {vBad, IdentifyReply::Invalid, ""},
      {vBadSecond, IdentifyReply::Invalid, ""},
      {"Wx.05\x01" + std::string(1, static_cast<char>('W' + 'x' + '.' + '0' + '5' + 1)), IdentifyReply::Invalid, ""},
      {"v1.0", IdentifyReply::Incomplete, ""},
      {"zzzzzzzz", IdentifyReply::Incomplete, ""},
  };
  for (const Case& c : cases) {
    Context ctx;
    ctx.FirmwareImage.DeviceType = kScrambledType;
    ctx.LinkChoice = 1;
    std::string buffer = c.In;
    EXPECT_EQ(ClassifyIdentifyReply(ctx, buffer), c.Expected) << SpacedHex(c.In);
    // An empty After means the buffer must come back unchanged.
    EXPECT_EQ(buffer, c.After.empty() ? c.In : c.After) << SpacedHex(c.In);
  }
}

// The replies run a, b, a, a, a. Acceptance needs three equal replies in a row, so five commands
// go out. The Y form yields its type word 0x51 and an extra byte of 0xFF.
TEST(IspIdentify, NeedsThreeEqualRepliesInARow) {
  WireBench bench(kPlainType);
  const std::string a = YReply("1.05", 0x0051);
  const std::string b = YReply("1.06", 0x0051);
  // a, b, a, a, a: the different reply restarts the count.
  bench.Device.OnCommand = [&](std::size_t n, const std::string&) { return n == 1 ? b : a; };
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false));
  EXPECT_EQ(bench.Device.Commands.size(), 5u);
  EXPECT_EQ(reply, a);
  EXPECT_EQ(typeWord, 0x51);
  EXPECT_EQ(extra, 0xFF);
}

// The short form is returned with its first byte rewritten to 2D, and it carries no type word.
TEST(IspIdentify, ShortFormIsReturnedWithItsDash) {
  WireBench bench(kPlainType);
  bench.Device.OnCommand = [&](std::size_t, const std::string&) { return Bytes("31 30 33 94"); };
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false));
  EXPECT_EQ(reply, Bytes("2D 30 33 94"));
  EXPECT_EQ(typeWord, 0);
}

// The L reply carries its sum like YReply. Its type word is reported as 131, Type156Seen is set,
// and the trailing 07 comes back as the extra byte.
TEST(IspIdentify, TypeWordsOfTheReplyForms) {
  std::string l = "L1.00" + Bytes("00 9C 07");  // type 156 reads as 131
  std::uint8_t sum = 0;
  for (char c : l) IncByte(sum, static_cast<std::uint8_t>(c));
  l.push_back(static_cast<char>(sum));
  WireBench bench(kPlainType);
  bench.Device.OnCommand = [&](std::size_t, const std::string&) { return l; };
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 0, 0, 0, false));
  EXPECT_EQ(typeWord, 131);
  EXPECT_TRUE(bench.Ctx.Type156Seen);
  EXPECT_EQ(extra, 7);
}

// A silent device gets five commands here. IspIdentify then returns false without setting
// TimedOut.
TEST(IspIdentify, SilentDeviceUsesUpItsTries) {
  WireBench bench(kPlainType);
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  EXPECT_FALSE(IspIdentify(bench.Ctx, reply, typeWord, extra, 5, 1, 0, false));
  EXPECT_EQ(bench.Device.Commands.size(), 5u);
  EXPECT_FALSE(bench.Ctx.TimedOut);
}

// The device listens at 115200 while the port was opened at 4800. After the failed round, wait
// mode reopens the port at 115200, making two opens, and the reply is read at the new rate.
TEST(IspIdentify, WaitModeReopensThePortAt115200AfterAFailedRound) {
  WireBench bench(kPlainType);
  bench.Wire.SetDeviceLine({115200, 'N'});  // the device listens faster than the port was opened
  bench.Device.OnCommand = [](std::size_t, const std::string&) { return YReply("2.00", 0x001C); };
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  ASSERT_TRUE(IspIdentify(bench.Ctx, reply, typeWord, extra, 1, 1, 0, true));
  EXPECT_EQ(bench.Wire.Opens(), 2);
  EXPECT_EQ(bench.Wire.OpenBaud(), 115200);
  EXPECT_EQ(typeWord, 0x1C);
}

// In wait mode a silent device keeps the retries going, with more than ten port opens. Only the
// stop at 30000 ms ends it, within 100 ms.
TEST(IspIdentify, WaitModeEndsOnlyWithStop) {
  WireBench bench(kPlainType);
  bench.Clock.After(30000, [&] { IspStop(bench.Ctx); });
  std::string reply;
  std::uint16_t typeWord = 0;
  std::uint8_t extra = 0;
  EXPECT_FALSE(IspIdentify(bench.Ctx, reply, typeWord, extra, 1, 1, 0, true));
  EXPECT_GE(bench.NowMs(), 30000u);
  EXPECT_LT(bench.NowMs(), 30000u + 100u);
  EXPECT_GT(bench.Wire.Opens(), 10);
}

// Either FullAuto or OperatorAbsent alone makes wait mode give up after kUnattendedWaitLimitMs,
// with TimedOut set. It ends within 2000 ms past that limit.
TEST(IspIdentify, WaitModeOfAJigGivesUpAfterTheUnattendedLimit) {
  for (const bool fullAuto : {true, false}) {
    WireBench bench(kPlainType);
    bench.Ctx.FullAuto = fullAuto;
    bench.Ctx.OperatorAbsent = !fullAuto;
    std::string reply;
    std::uint16_t typeWord = 0;
    std::uint8_t extra = 0;
    EXPECT_FALSE(IspIdentify(bench.Ctx, reply, typeWord, extra, 1, 1, 0, true));
    EXPECT_TRUE(bench.Ctx.TimedOut);
    EXPECT_GE(bench.NowMs(), kUnattendedWaitLimitMs);
    EXPECT_LT(bench.NowMs(), kUnattendedWaitLimitMs + 2000u);
  }
}

// After the noise, 800 quiet milliseconds end the flush before 900 ms. The receive ring head is
// reset from 5 to 0.
TEST(LinkFlush, EndsAfterEightHundredQuietMilliseconds) {
  WireBench bench(kPlainType);
  bench.Wire.DeviceSend("noise", bench.Clock.NowUs());
  bench.Ctx.RxRing.Head = 5;
  LinkFlush(bench.Ctx);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  EXPECT_GE(bench.NowMs(), 800u);
  EXPECT_LT(bench.NowMs(), 900u);
  EXPECT_EQ(bench.Ctx.RxRing.Head, 0);
}

TEST(LinkFlush, AChatteringDeviceKeepsItGoingUntilStop) {
  WireBench bench(kPlainType);
  // The device sends a byte every 300 ms, which never leaves 800 quiet milliseconds, so only the
  // stop at 20000 ms ends the flush.
  bench.Clock.After(0, [&] { bench.Wire.DeviceSend("x", bench.Clock.NowUs()); }, 300);
  bench.Clock.After(20000, [&] { IspStop(bench.Ctx); });
  LinkFlush(bench.Ctx);
  EXPECT_TRUE(bench.Ctx.TimedOut);
  EXPECT_GE(bench.NowMs(), 20000u);
}

// Type 34 is in the speed table. Without slow mode, one command is acknowledged, the board shows
// one line and an "ok" status, and the port is reopened at 115200. With slow mode nothing is sent
// and the port stays at 4800.
TEST(SpeedUpAfterEntry, SwitchesTheTypesOfTheTableUnlessSlowMode) {
  for (const bool slow : {false, true}) {
    WireBench bench(34);  // its boot loader takes 115200 bit/s
    bench.Ctx.Options.SlowMode = slow;
    // The device acknowledges at the old rate, then switches.
    bench.Device.OnCommand = [&](std::size_t, const std::string&) {
      // The line switches 20 ms after the acknowledgement, so the "+" still reaches the host at
      // 4800.
      bench.Clock.After(20, [&] { bench.Wire.SetDeviceLine({115200, 'N'}); });
      return std::string{"+"};
    };
    SpeedUpAfterEntry(bench.Ctx);
    EXPECT_FALSE(bench.Ctx.TimedOut);
    if (slow) {
      EXPECT_TRUE(bench.Device.Commands.empty());
      EXPECT_TRUE(bench.Board.Lines.empty());
      EXPECT_EQ(bench.Wire.OpenBaud(), 4800);
    } else {
      ASSERT_EQ(bench.Device.Commands.size(), 1u);
      EXPECT_EQ(bench.Device.Commands[0], Bytes("3A 0B 08"));
      ASSERT_EQ(bench.Board.Lines.size(), 1u);
      EXPECT_EQ(bench.Board.Lines[0], "Setting up RS 115200 bps");
      EXPECT_EQ(bench.Board.Statuses, std::vector<std::string>{"ok"});
      EXPECT_EQ(bench.Wire.OpenBaud(), 115200);
    }
  }
}

// The plain type is not in the table, so nothing is sent and the port stays at 4800.
TEST(SpeedUpAfterEntry, TypesOutsideTheTableKeepTheirRate) {
  WireBench bench(kPlainType);
  SpeedUpAfterEntry(bench.Ctx);
  EXPECT_TRUE(bench.Wire.HostSent().empty());
  EXPECT_EQ(bench.Wire.OpenBaud(), 4800);
}

// KeepAliveTick runs every 100 ms, and a counter of 1 arms it. After 4500 quiet milliseconds it
// sends one "Y", which ends the 20000 ms delay early, before 4800 ms, and without a timeout.
TEST(KeepAlive, SendsYAfterFourAndAHalfQuietSecondsAndEndsTheWait) {
  WireBench bench(kPlainType);
  IspKeepAliveLink link(bench.Ctx);
  bench.Clock.After(100, [&] { KeepAliveTick(bench.Ctx, link); }, 100);
  bench.Ctx.KeepAliveCounter = 1;
  IspDelay(bench.Ctx, 20000, true);
  EXPECT_FALSE(bench.Ctx.TimedOut);
  ASSERT_EQ(bench.Device.Commands.size(), 1u);
  EXPECT_EQ(bench.Device.Commands[0], "Y");
  EXPECT_GE(bench.NowMs(), 4500u);
  EXPECT_LT(bench.NowMs(), 4800u);
}

}  // namespace
}  // namespace quillon
