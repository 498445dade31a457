#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/checks.h"
#include "protocol/frame_codec.h"
#include "protocol/memory_link.h"
#include "protocol/frame_test_support.h"

namespace quillon {
namespace {

using testing_frames::Bytes;
using testing_frames::SetupFor;
using testing_frames::Hex;

// Feeds wire bytes to the receive side and returns what it delivered, as hex.
std::string Received(Context& ctx, std::string_view wire) {
  std::string out;
  for (char c : wire) {
    FeedReplyByte(ctx, static_cast<std::uint8_t>(c));
    std::uint8_t b = 0;
    while (TakeReplyByte(ctx, b)) out.push_back(static_cast<char>(b));
  }
  return Hex(out);
}

// Reply of the reader bus: 53, address with the reply bit, 16-bit length, control 04, payload,
// CRC-16 low byte first.
std::string SReply(std::string_view payload) {
  std::string f{"\x53\x85"};
  const std::size_t n = payload.size() + 7;
  f.push_back(static_cast<char>(n & 0xFF));
  f.push_back(static_cast<char>(n >> 8));
  f.push_back('\x04');
  f.append(payload);
  std::uint16_t crc = kCrc16Start;
  for (char c : f) Crc16Step(crc, static_cast<std::uint8_t>(c));
  f.push_back(static_cast<char>(crc & 0xFF));
  f.push_back(static_cast<char>(crc >> 8));
  return f;
}

std::string Vendor() {
  const auto vendor = MakerVendorCode();
  return std::string(vendor.begin(), vendor.end());
}

// One valid reply per de-framed family, with what it delivers and the noise that may precede it.
struct FamilyCase {
  const char* name;
  std::uint16_t type;
  std::string frame;
  std::string delivered;
  std::string noise;
};

std::vector<FamilyCase> FamilyCases() {
  return {
      {"A", 193, BuildFrameA(Bytes("2B 4F 4B"), 0x0102), "4F 4B", Bytes("12 34 FF")},
      {"B", 159, BuildFrameB(Bytes("2B 4F 4B"), 5), "4F 4B", Bytes("12 34 FF")},
      {"C", 190, SReply(Bytes("45 01 02 03")), "45 01 02 03", Bytes("12 34 56 53 05")},
      {"D", 166, BuildFrameD(Bytes("FF 2B 4F 4B")), "4F 4B", Bytes("12 34 FF")},
      {"E", 208, BuildFrameE(Bytes("2B 4F 4B")), "4F 4B", Bytes("FF FF FF")},
      {"F", 24, std::string("\0fl00141A2X", 11), "41", Bytes("30 31 58")},
  };
}

void ReceiverFor(Context& ctx, std::uint16_t type) {
  SetupFor(ctx, type);
  ctx.ExpectFfEcho = true;  // as a programming run starts
}

TEST(FrameReceiveTest, ValidFrameIsDelivered) {
  for (const FamilyCase& c : FamilyCases()) {
    Context ctx;
    ReceiverFor(ctx, c.type);
    EXPECT_EQ(Received(ctx, c.frame), c.delivered) << c.name;
  }
}

TEST(FrameReceiveTest, FrameSplitAcrossCallsIsAssembled) {
  for (const FamilyCase& c : FamilyCases()) {
    for (std::size_t split = 1; split < c.frame.size(); ++split) {
      Context ctx;
    ReceiverFor(ctx, c.type);
      MemoryLink link;
      std::string out;
      std::uint8_t b = 0;
      link.QueueInput(std::string_view{c.frame}.substr(0, split));
      for (std::size_t polls = 0; polls < split; ++polls)
        if (LinkGetByte(ctx, link, b)) out.push_back(static_cast<char>(b));
      EXPECT_EQ(link.PendingInput(), 0u);
      EXPECT_TRUE(out.empty()) << c.name << " split " << split;
      link.QueueInput(std::string_view{c.frame}.substr(split));
      for (int polls = 0; polls < 600; ++polls)
        if (LinkGetByte(ctx, link, b)) out.push_back(static_cast<char>(b));
      EXPECT_EQ(Hex(out), c.delivered) << c.name << " split " << split;
    }
  }
}

TEST(FrameReceiveTest, NoiseBeforeTheFrameIsSkipped) {
  for (const FamilyCase& c : FamilyCases()) {
    Context ctx;
    ReceiverFor(ctx, c.type);
    EXPECT_EQ(Received(ctx, c.noise + c.frame), c.delivered) << c.name;
  }
}

TEST(FrameReceiveTest, DamagedFramesDeliverNothing) {
  for (const FamilyCase& c : FamilyCases()) {
    const std::size_t last = c.frame.size() - 1;
    std::string badCheck = c.frame;
    badCheck[last - 1] = static_cast<char>(badCheck[last - 1] ^ 0x01);
    std::string truncated = c.frame.substr(0, last);
    // One bit off in a payload byte: the check no longer matches.
    std::string badPayload = c.frame;
    badPayload[last - 3] = static_cast<char>(badPayload[last - 3] ^ 0x10);
    for (const std::string& wire : {badCheck, truncated, badPayload}) {
      Context ctx;
    ReceiverFor(ctx, c.type);
      EXPECT_EQ(Received(ctx, wire), "") << c.name << ": " << Hex(wire);
    }
  }
}

TEST(FrameReceiveTest, WrongDeclaredLengthDeliversNothing) {
  struct Case {
    std::uint16_t type;
    std::string wire;
  };
  std::string longerA = BuildFrameA(Bytes("2B 4F 4B"), 0);
  longerA[4] = '\x05';  // one byte more than was sent; a trailing byte completes it
  std::string shorterB = BuildFrameB(Bytes("2B 4F 4B 00"), 0);
  shorterB[3] = '\x04';
  std::string longerD = BuildFrameD(Bytes("FF 2B 4F 4B"));
  longerD[1] = '\x05';
  std::string shorterE = BuildFrameE(Bytes("2B 4F 4B 00"));
  shorterE[4] = '\x04';
  const Case cases[] = {
      {193, longerA + '\x00'},
      {159, shorterB},
      {166, longerD + '\x00'},
      {208, shorterE},
      // A reply longer than 255 bytes never completes.
      {190, Bytes("53 85 00 01 04") + std::string(250, '\x11')},
      // Hex text whose count disagrees with its digits.
      {24, std::string("\0fl00241A2X", 11)},
  };
  for (const Case& c : cases) {
    Context ctx;
    ReceiverFor(ctx, c.type);
    EXPECT_EQ(Received(ctx, c.wire), "") << c.type << ": " << Hex(c.wire);
  }
}

// An A frame (FF FF AH AL L FF payload CH CL) with the given length byte and a check that
// holds over what is actually there, so that only the length can refuse it.
std::string FrameAWithLength(std::string_view msg, std::uint16_t address, std::uint8_t declared) {
  std::string frame = BuildFrameA(msg, address);
  frame[4] = static_cast<char>(declared);
  std::uint16_t check = kAddRotStart;
  for (std::size_t i = 2; i + 2 < frame.size(); ++i) AddRotStep16(check, static_cast<std::uint8_t>(frame[i]));
  frame[frame.size() - 2] = static_cast<char>(check >> 8);
  frame[frame.size() - 1] = static_cast<char>(check & 0xFF);
  return frame;
}

// The A length byte plus 7 is the frame length, counted in a byte: from 0xF9 on it wraps to a
// small number that an unfinished frame already reaches. The frame then is whatever the
// buffer holds, and the length byte must describe exactly that, or the frame is dropped.
TEST(FrameReceiveTest, FamilyALengthByteMustDescribeTheWholeFrame) {
  const std::string msg = Bytes("2B 4F 4B") + std::string(17, '\x11');
  const std::string next = BuildFrameA(Bytes("2B 4F 4B"), 0x00F0);
  for (const std::uint8_t declared : {std::uint8_t{0xF9}, std::uint8_t{0xFF}, std::uint8_t{0x05}}) {
    SCOPED_TRACE(testing::Message() << "length byte " << int{declared});
    // The frame buffer already holds all but the last byte, gathered under the B framing
    // (same FF FF start; its length byte, AL = F0 here, keeps it waiting) when the device
    // type changes to one that answers in A frames.
    const std::string wire = FrameAWithLength(msg, 0x00F0, declared);
    Context ctx;
    ReceiverFor(ctx, 159);
    ASSERT_EQ(Received(ctx, wire.substr(0, wire.size() - 1)), "");
    ASSERT_EQ(ctx.RxFrame, wire.substr(0, wire.size() - 1));
    ReceiverFor(ctx, 193);
    EXPECT_EQ(Received(ctx, wire.substr(wire.size() - 1)), "");
    EXPECT_TRUE(ctx.RxFrame.empty());
    // The next frame is taken as usual.
    EXPECT_EQ(Received(ctx, next), "4F 4B");
  }
  // A reply too long for the frame buffer: its length byte wraps and it delivers nothing,
  // and the frame after it is taken as usual.
  Context ctx;
  ReceiverFor(ctx, 193);
  const std::string longReply = BuildFrameA(Bytes("2B") + std::string(250, '\x11'), 0x0102);
  ASSERT_EQ(static_cast<std::uint8_t>(longReply[4]), 0xFC);
  EXPECT_EQ(Received(ctx, longReply), "");
  EXPECT_EQ(Received(ctx, next), "4F 4B");
}

TEST(FrameReceiveTest, WorkedFramesAsReplies) {
  struct Case {
    std::uint16_t type;
    const char* wire;
    const char* delivered;
  };
  const Case cases[] = {
      {166, "00 02 FF 59 00 00 00 00 49 83 25 85", "2B"},  // one byte after the echo: "+"
      {208, "FF FF 00 00 02 FF 41 6F 70", "2B"},           // one byte, not "+": still "+"
      {193, "FF FF 01 02 02 FF 41 6F B0", ""},             // L = 2: a reply code only
      {159, "FF FF 05 03 81 59 E0", ""},                   // shorter than 8 bytes
  };
  for (const Case& c : cases) {
    Context ctx;
    ReceiverFor(ctx, c.type);
    EXPECT_EQ(Received(ctx, Bytes(c.wire)), c.delivered) << c.type;
  }
}

TEST(FrameReceiveTest, LongerOneByteRuleRepliesSetTheReplyCode) {
  for (std::uint16_t type : {std::uint16_t{166}, std::uint16_t{208}}) {
    Context ctx;
    ReceiverFor(ctx, type);
    const std::string frame = type == 166 ? BuildFrameD(Bytes("FF 7E 01 02")) : BuildFrameE(Bytes("7E 01 02"));
    EXPECT_EQ(Received(ctx, frame), "01 02") << type;
    EXPECT_EQ(ctx.LastReplyCode, 0x7E) << type;
  }
}

TEST(FrameReceiveTest, Crc32RepliesObeyEchoAndPrefix) {
  struct Case {
    bool echo;
    std::uint8_t prefix;
    const char* payload;
    const char* delivered;
  };
  const Case cases[] = {
      {true, 0, "2B 4F 4B", ""},             // no FF echo
      {false, 0, "FF 4F 4B", "4F 4B"},       // without the echo rule FF is the reply code
      {true, 1, "FF E1 FF 2B 4F", "4F"},
      {true, 1, "FF E2 FF 2B 4F", ""},       // wrong prefix
      {true, 2, "FF E2 FF 2B 4F", "4F"},
      {true, 2, "FF E2 2B 4F", ""},          // second echo missing
      {false, 1, "E1 2B 4F", "4F"},
      {true, 0, "FF", ""},                   // nothing left after the echo
  };
  for (const Case& c : cases) {
    Context ctx;
    SetupFor(ctx, 168);
    ctx.ExpectFfEcho = c.echo;
    ctx.ExpectPrefix = c.prefix;
    EXPECT_EQ(Received(ctx, BuildFrameD(Bytes(c.payload))), c.delivered) << c.payload;
    EXPECT_EQ(ctx.ExpectPrefix, 0);
  }
}

TEST(FrameReceiveTest, Crc32RepliesAreWholeWhenServingExpanderFiles) {
  Context ctx;
    ReceiverFor(ctx, 166);
  ctx.Options.Meridan2Expanders = true;
  EXPECT_EQ(Received(ctx, BuildFrameD(Bytes("FF 2B 4F 4B"))), "2B 4F 4B");
}

TEST(FrameReceiveTest, ACrc32FrameBegunTellsWhatItStillNeeds) {
  Context ctx;
  ReceiverFor(ctx, 166);
  ctx.ExpectFfEcho = false;
  ctx.Options.Meridan2Expanders = true;
  const std::string frame = BuildFrameD(std::string(41, '\x5A'));  // 51 bytes
  EXPECT_EQ(ReplyFrameBytesMissing(ctx), 0u);
  FeedReplyByte(ctx, 0x33);  // not the start of a frame
  EXPECT_EQ(ReplyFrameBytesMissing(ctx), 0u);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    FeedReplyByte(ctx, static_cast<std::uint8_t>(frame[i]));
    // After the 00 alone only the shortest frame is known; then the length byte says.
    const std::size_t missing = i == 0 ? 10 : frame.size() - i - 1;
    EXPECT_EQ(ReplyFrameBytesMissing(ctx), missing) << i;
  }
  EXPECT_EQ(ReplyFrameBytesMissing(ctx), 0u);  // delivered
  ReceiverFor(ctx, 193);  // another family does not say
  FeedReplyByte(ctx, 0x00);
  EXPECT_EQ(ReplyFrameBytesMissing(ctx), 0u);
}

TEST(FrameReceiveTest, SRepliesAreMapped) {
  const std::string v = Vendor();
  struct Case {
    std::string payload;
    std::string delivered;
  };
  const Case cases[] = {
      {"@", "2B"},
      {"A\x05", "2D"},
      {"A", ""},
      {"A\x05\x06", ""},
      {"E\x01\x02", "45 01 02"},
      {"\x90" + v + "\x7FY123", "56 31 32 33"},
      {"\x90" + v + "\x7FW12", "31 32 FF"},
      {"\x90" + v + "\x7F+", ""},
      {"\x90" + v + "\x7E" "Y1", ""},       // wrong mark
      {"\x90\x00\x00\x00\x7FY1", ""},      // another maker
      {"\x90" + v, ""},                     // too short
      {"Z", ""},
  };
  for (const Case& c : cases) {
    Context ctx;
    ReceiverFor(ctx, 190);
    EXPECT_EQ(Received(ctx, SReply(c.payload)), c.delivered) << Hex(c.payload);
  }
}

// Hex text reply "\0fl" + digits + check + "X", the check running over the digits; with
// lowerCheck its two digits are written in lower case.
std::string HexText(std::string_view digits, bool lowerCheck = false) {
  std::uint8_t check = kHexSumStart;
  for (char c : digits) HexSumStep(check, static_cast<std::uint8_t>(c));
  std::string checkDigits{HexDigit(static_cast<std::uint8_t>(check >> 4)), HexDigit(check)};
  if (lowerCheck)
    for (char& c : checkDigits) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return std::string("\0fl", 3) + std::string(digits) + checkDigits + "X";
}

// Each refused reply carries the check that is right for its own digits, so that only the
// rule the case is about refuses it.
TEST(FrameReceiveTest, HexTextRepliesNeedUpperCaseDigits) {
  ASSERT_EQ(HexText("00141"), std::string("\0fl00141A2X", 11));  // the worked example
  struct Case {
    std::string wire;
    const char* delivered;
  };
  std::string upperHeader = HexText("00141");
  upperHeader[1] = 'F';
  upperHeader[2] = 'L';
  std::string wrongCheck = HexText("00141");
  wrongCheck[9] = static_cast<char>(wrongCheck[9] + 1);
  const Case cases[] = {
      {HexText("00141"), "41"},
      {HexText("0024142"), "41 42"},
      {HexText("0014A"), "4A"},
      {HexText("0014a"), ""},        // lower-case data digit
      {HexText("00141", true), ""},  // lower-case check digits
      {HexText("00A4142434445464748494A"), "41 42 43 44 45 46 47 48 49 4A"},
      {HexText("00a4142434445464748494A"), ""},  // lower-case count digit
      {upperHeader, ""},             // upper-case header letters
      {wrongCheck, ""},
  };
  for (const Case& c : cases) {
    Context ctx;
    ReceiverFor(ctx, 24);
    EXPECT_EQ(Received(ctx, c.wire), c.delivered) << Hex(c.wire);
  }
}

TEST(FrameReceiveTest, HexTextMatchIsDeliveredOnce) {
  Context ctx;
    ReceiverFor(ctx, 86);
  const std::string frame("\0fl00141A2X", 11);
  EXPECT_EQ(Received(ctx, frame + "X"), "41");
  EXPECT_EQ(Received(ctx, frame), "41");  // the leading 00 starts a new reply
}

TEST(FrameReceiveTest, RawTypesPassBytesThrough) {
  for (std::uint16_t type : {std::uint16_t{1}, std::uint16_t{95}, std::uint16_t{189}, std::uint16_t{310}}) {
    Context ctx;
    ReceiverFor(ctx, type);
    EXPECT_EQ(Received(ctx, Bytes("00 2B FF 41")), "00 2B FF 41") << type;
  }
}

TEST(FrameReceiveTest, FrameBufferStopsAt255Bytes) {
  Context ctx;
    ReceiverFor(ctx, 208);
  Received(ctx, Bytes("00 00 FC FF") + std::string(400, '\x11'));
  EXPECT_EQ(ctx.RxFrame.size(), 255u);
  EXPECT_EQ(ctx.RxCount, 255);
}

TEST(FrameReceiveTest, RingWrapsAround) {
  Context ctx;
    ReceiverFor(ctx, 1);
  std::string wire;
  for (int i = 0; i < 1500; ++i) wire.push_back(static_cast<char>(i & 0xFF));
  std::string out;
  for (char c : wire) {
    FeedReplyByte(ctx, static_cast<std::uint8_t>(c));
    std::uint8_t b = 0;
    ASSERT_TRUE(TakeReplyByte(ctx, b));
    out.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(out, wire);
  EXPECT_EQ(ctx.RxRing.Head, 1500 - 1024);
}

TEST(FrameReceiveTest, ClearReceiveStateEmptiesEveryBuffer) {
  Context ctx;
    ReceiverFor(ctx, 24);
  Received(ctx, std::string("\0fl0", 4));
  PutReplyByte(ctx, 0x41);
  ctx.RxFrame = "x";
  ctx.HidRx.Count = 3;
  ClearReceiveState(ctx);
  std::uint8_t b = 0;
  EXPECT_FALSE(TakeReplyByte(ctx, b));
  EXPECT_TRUE(ctx.RxFrame.empty());
  EXPECT_EQ(ctx.HexRx.Count, 0);
  EXPECT_EQ(ctx.HidRx.Count, 0u);
}

TEST(FrameReceiveTest, UsbLinkReadsTheHidBytes) {
  Context ctx;
  SetupFor(ctx, 159);
  ctx.LinkChoice = 0;  // type 159 over USB
  MemoryLink link;
  link.QueueInput(Bytes("55"));
  ctx.HidRx.Bytes[0] = 0x41;
  ctx.HidRx.Bytes[1] = 0x42;
  ctx.HidRx.Count = 2;
  std::string out;
  std::uint8_t b = 0;
  for (int polls = 0; polls < 4; ++polls)
    if (LinkGetByte(ctx, link, b)) out.push_back(static_cast<char>(b));
  EXPECT_EQ(Hex(out), "41 42");
  EXPECT_EQ(link.PendingInput(), 1u);  // the serial port is not read
  // A read position at the end of the buffer gives nothing but still uses up the count.
  ctx.HidRx.ReadPos = 1023;
  ctx.HidRx.Count = 1;
  EXPECT_FALSE(LinkGetByte(ctx, link, b));
  EXPECT_EQ(ctx.HidRx.Count, 0u);
}

}  // namespace
}  // namespace quillon
