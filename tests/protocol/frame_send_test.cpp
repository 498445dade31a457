/*
 * Checks the bytes that SendCommandFrames and SendFrame write to a MemoryLink for a range of
 * device types, bus addresses and modes. Each test builds a Context, sets it up with SetupFor and
 * compares the captured output, as spaced hex, with worked frames. The tests cover the CRC and
 * mark byte of S frames, a pending header that is used once, the hex-text and VG builders, the
 * options that change framing, frames nested inside another frame, the scrambler, long commands
 * sent in chunks, replies dropped before a send, and a split delay before the last byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "core/checks.h"
#include "protocol/frame_codec.h"
#include "protocol/memory_link.h"
#include "protocol/frame_test_support.h"

namespace quillon {
namespace {

using testing_frames::Bytes;
using testing_frames::SetupFor;
using testing_frames::Hex;

// The S-frame expectation is built from the maker's vendor code, so the test holds whatever bytes
// that code has.
std::string VendorHex() {
  const auto vendor = MakerVendorCode();
  return Hex(std::string(vendor.begin(), vendor.end()));
}

// What a command puts on the wire, scrambler off.
std::string Wire(Context& ctx, std::string_view cmdHex, std::uint8_t mode = 0) {
  // A fresh link on each call means the returned text holds only this command's bytes. The context
  // is not fresh, so PendingHeader, ExpectPrefix and the scrambler key carry over from one call to
  // the next.
  MemoryLink link;
  SendCommandFrames(ctx, link, Bytes(cmdHex), mode);
  return Hex(link.Written());
}

TEST(FrameSendTest, WorkedCommandFrames) {
  struct Case {
    std::uint16_t type;
    std::uint16_t address;
    const char* cmd;
    const char* wire;
  };
  // In the address-300 row the address byte is 00 instead of 05 and the check byte changes with
  // it. Type 310 writes the command bytes without any framing.
  const Case cases[] = {
      {193, 0x0102, "41", "FF FF 01 02 02 FF 41 6F B0"},            // A
      {159, 5, "59", "FF FF 05 03 81 59 E0"},                       // B
      {166, 0, "59", "00 02 FF 59 00 00 00 00 49 83 25 85"},        // D, mode 0 adds the FF
      {208, 0, "41", "FF FF 00 00 02 FF 41 6F 70"},                 // E
      {1, 0, "59", "00 00 00 01 59 3A B0 00 69"},                   // G
      {159, 300, "59", "FF FF 00 03 81 59 DB"},                     // B: no room for the address
      {310, 0, "59 41", "59 41"},                                   // no framing at all
  };
  // A new Context for each row keeps state from an earlier row out of the next one.
  for (const Case& c : cases) {
    Context ctx;
    SetupFor(ctx, c.type, c.address);
    EXPECT_EQ(Wire(ctx, c.cmd), c.wire) << "type " << c.type;
  }
}

TEST(FrameSendTest, WorkedSFrameCarriesTheVendorCodeAndItsCrc) {
  Context ctx;
    SetupFor(ctx, 190, 5);
  const std::string wire = Wire(ctx, "59");
  // The compare length is 3 × 12 characters because each byte takes two hex digits and a space.
  // Nine fixed bytes plus the vendor code make up these 12 body bytes.
  EXPECT_EQ(wire.substr(0, 3 * 12), "FF 53 05 0D 00 04 80 " + VendorHex() + " 7F 59 ");
  // The CRC runs from 53 to the last body byte and is sent low byte first.
  const std::string bytes = Bytes(wire);
  // The 14 bytes are 12 body bytes and two CRC bytes.
  ASSERT_EQ(bytes.size(), 14u);
  std::uint16_t crc = kCrc16Start;
  // The loop starts at index 1, so the leading FF is left out of the CRC and bytes 1 to 11 are fed
  // in.
  for (std::size_t i = 1; i < 12; ++i) Crc16Step(crc, static_cast<std::uint8_t>(bytes[i]));
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[12]), crc & 0xFF);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[13]), crc >> 8);
}

TEST(FrameSendTest, SFrameMarkByteDependsOnAddressAndType) {
  struct Case {
    std::uint16_t type;
    std::uint16_t address;
    const char* addressByte;
    const char* mark;
  };
  // The address bytes agree with keeping only the low seven bits: 200 = 0xC8 gives 0x48, and 0x85
  // gives 05.
  const Case cases[] = {{190, 126, "7E", "7F"}, {190, 127, "7F", "FF"}, {225, 200, "48", "7F"}, {217, 0x85, "05", "FF"}};
  for (const Case& c : cases) {
    Context ctx;
    SetupFor(ctx, c.type, c.address);
    const std::string wire = Wire(ctx, "59");
    // Offset 6 in the hex text is byte 2, and offset 30 is byte 10, the byte that held 7F in the
    // worked S frame.
    EXPECT_EQ(wire.substr(6, 2), c.addressByte) << c.type << "/" << c.address;
    EXPECT_EQ(wire.substr(3 * 10, 2), c.mark) << c.type << "/" << c.address;
  }
}

TEST(FrameSendTest, PendingHeaderReplacesTheBodyOnce) {
  Context ctx;
    SetupFor(ctx, 190, 5);
  // The header replaces the 80 and the vendor bytes, so the length byte drops from 0D to 09 and
  // the frame from 14 bytes to 10.
  ctx.PendingHeader = Bytes("61 00");
  const std::string first = Wire(ctx, "59");
  EXPECT_EQ(first.substr(0, 3 * 7 - 1), "FF 53 05 09 00 04 61");
  EXPECT_EQ(Bytes(first).size(), 10u);
  EXPECT_TRUE(ctx.PendingHeader.empty());
  // Byte 6 of the second frame is 80 again, which shows the header was used by one send only.
  EXPECT_EQ(Wire(ctx, "59").substr(3 * 6, 2), "80");
}

TEST(FrameSendTest, HexTextAndVgFramesOfTheWorkedMessage) {
  // These are the same bytes that SendFrame writes for types 24 and 95 in the next test.
  EXPECT_EQ(Hex(BuildFrameF(Bytes("41"))), "00 46 4C 57 30 30 31 34 31 41 32 58");
  EXPECT_EQ(Hex(BuildFrameH(Bytes("41"), 95)), "56 47 00 04 03 41 FF 71");
  // Type 94 differs from type 95 in byte 4 (01 instead of 03).
  EXPECT_EQ(Hex(BuildFrameH(Bytes("41"), 94)).substr(0, 3 * 5), "56 47 00 04 01 ");
}

// SendFrame chooses its wrapper from the type. For type 1 it writes the bytes as given, while
// SendCommandFrames puts type 1 in a stuffed frame (row G).
TEST(FrameSendTest, SendFrameWrapsByType) {
  struct Case {
    std::uint16_t type;
    bool direct;
    const char* wire;
  };
  const Case cases[] = {
      {24, false, "00 46 4C 57 30 30 31 34 31 41 32 58"},
      {95, false, "56 47 00 04 03 41 FF 71"},
      {95, true, "41"},  // direct connection: unframed
      {1, false, "41"},
  };
  for (const Case& c : cases) {
    Context ctx;
    SetupFor(ctx, c.type);
    // DirectConnection turns off the VG wrapper, so type 95 sends 41 as it is.
    ctx.Options.DirectConnection = c.direct;
    MemoryLink link;
    SendFrame(ctx, link, Bytes("41"), 0);
    EXPECT_EQ(Hex(link.Written()), c.wire) << c.type;
  }
}

TEST(FrameSendTest, Type199FollowsTheRs485Option) {
  Context ctx;
    SetupFor(ctx, 199, 0x0102);
  ctx.PresentTypes.Set(199);
  // By default type 199 gets the stuffed frame of row G.
  const std::string stuffed = Wire(ctx, "41");
  EXPECT_EQ(stuffed.substr(0, 3 * 5 - 1), "00 00 00 01 41");
  EXPECT_EQ(stuffed.substr(stuffed.size() - 5), "00 69");
  ctx.Options.UseRs485 = true;
  // With UseRs485 set, type 199 writes exactly the frame of row A (type 193 at 0x0102).
  EXPECT_EQ(Wire(ctx, "41"), "FF FF 01 02 02 FF 41 6F B0");
}

TEST(FrameSendTest, Crc32FamilyPrefixesByModeAndRecordsIt) {
  for (std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{2}}) {
    Context ctx;
    SetupFor(ctx, 167);
    const std::string wire = Wire(ctx, "59", mode);
    // Compared with mode 0 (row D: 00 02 FF 59), the mode byte E1 or E2 goes before the FF and the
    // length byte rises to 04.
    EXPECT_EQ(wire.substr(0, 3 * 6 - 1), mode == 1 ? "00 04 FF E1 FF 59" : "00 04 FF E2 FF 59");
    EXPECT_EQ(ctx.ExpectPrefix, mode);
  }
}

TEST(FrameSendTest, StuffedFrameInModeOneTravelsInsideASecondFrame) {
  Context ctx;
    SetupFor(ctx, 1);
  // Inner frame 00 00 00 01 59 3A B0 00 69 behind E1 is the outer message; its zero bytes
  // are stuffed.
  const std::string wire = Wire(ctx, "59", 1);
  // The outer length 0A is 10: E1 plus the nine-byte inner frame. Each 00 of the inner frame is
  // followed by 55.
  EXPECT_EQ(wire.substr(0, 3 * 8 - 1), "00 00 00 0A E1 00 55 00");
  EXPECT_EQ(wire.substr(wire.size() - 5), "00 69");
  // A command that already starts with E1 is not wrapped again.
  EXPECT_EQ(Wire(ctx, "E1", 1).substr(0, 3 * 5 - 1), "00 00 00 01 E1");
}

TEST(FrameSendTest, ScrambledZeroIsStuffed) {
  Context ctx;
    SetupFor(ctx, 1);
  ctx.ScramblerOn = true;
  ctx.ScrambleSeed = 0x00000059;  // 59 XOR 59 = 00, the other key bytes are 0
  const std::string wire = Wire(ctx, "59");
  // The scrambled data byte 00 is stuffed as 00 55 like any other zero, while the trailer stays 00
  // 69.
  EXPECT_EQ(wire.substr(0, 3 * 6 - 1), "00 00 00 01 00 55");
  EXPECT_EQ(wire.substr(wire.size() - 5), "00 69");
}

TEST(FrameSendTest, ScramblerMixesTheKeyBytesAndMovesTheKeyOn) {
  Context ctx;
  EXPECT_EQ(ScrambleByte(ctx, 0x10), 0x10);  // off: unchanged
  ctx.ScramblerOn = true;
  ctx.ScrambleSeed = 0x04030201;
  // Worked: 0x10^0x01 = 0x11, +0x02 = 0x13, ^0x03 = 0x10, +0x04 = 0x14.
  EXPECT_EQ(ScrambleByte(ctx, 0x10), 0x14);  // ((10^01)+02)^03)+04
  // The next key is the complemented seed plus kScrambleKeyStep, rotated left by 3, plus the plain
  // input byte 0x10.
  std::uint32_t k = ~0x04030201u + settings::kScrambleKeyStep;
  k = ((k << 3) | (k >> 29)) + 0x10u;
  EXPECT_EQ(ctx.ScrambleSeed, k);
}

TEST(FrameSendTest, LongStuffedCommandGoesOutInChunks) {
  Context ctx;
    SetupFor(ctx, 1);
  MemoryLink link;
  // No byte of 0x11 is zero, so nothing is stuffed and the whole command fits one frame with
  // length byte FF.
  const std::string cmd(255, '\x11');
  SendCommandFrames(ctx, link, cmd, 0);
  const std::string& wire = link.Written();
  // 3 start bytes + length byte + 255 data bytes + 2 check bytes + 00 69; nothing stuffed.
  EXPECT_EQ(wire.size(), 3u + 1u + 255u + 2u + 2u);
  EXPECT_EQ(Hex(wire.substr(0, 4)), "00 00 00 FF");
  EXPECT_EQ(Hex(wire.substr(wire.size() - 2)), "00 69");
}

TEST(FrameSendTest, HexTextFramesOfLongCommandsWrapEachChunk) {
  Context ctx;
    SetupFor(ctx, 86);
  MemoryLink link;
  SendCommandFrames(ctx, link, std::string(255, '\x11'), 0);
  const std::string& wire = link.Written();
  // First chunk: 249 stuffed bytes as hex text; the rest follows in a second frame.
  EXPECT_EQ(wire.substr(0, 7), std::string("\0FLW0F9", 7));
  const std::size_t second = wire.find(std::string("\0FLW", 4), 1);
  ASSERT_NE(second, std::string::npos);
  // The second frame starts at 508: 4 start bytes, 3 count characters (0F9 = 249), 498 hex
  // characters and 3 closing bytes.
  EXPECT_EQ(second, 4u + 3u + 2u * 249u + 3u);
  EXPECT_EQ(wire.back(), 'X');
}

TEST(FrameSendTest, BinaryFamiliesDiscardPendingRepliesFirst) {
  Context ctx;
  SetupFor(ctx, 208);
  MemoryLink link;
  // Two queued reply bytes and a partly received frame stand for replies left over from earlier.
  PutReplyByte(ctx, 0x2B);
  PutReplyByte(ctx, 0x2D);
  ctx.RxFrame = Bytes("00 00 05");
  ctx.RxCount = 3;
  SendFrame(ctx, link, Bytes("41"), 0);
  std::uint8_t b = 0;
  // Sending a type-208 frame empties the reply queue and resets RxFrame and RxCount.
  EXPECT_FALSE(TakeReplyByte(ctx, b));
  EXPECT_TRUE(ctx.RxFrame.empty());
  EXPECT_EQ(ctx.RxCount, 0);
  // Stuffed frames leave unread replies alone.
  SetupFor(ctx, 1);
  PutReplyByte(ctx, 0x2B);
  SendFrame(ctx, link, Bytes("41"), 0);
  EXPECT_TRUE(TakeReplyByte(ctx, b));
}

TEST(FrameSendTest, SplitDelayHoldsBackTheLastByte) {
  Context ctx;
    SetupFor(ctx, 208);
  MemoryLink link;
  // The split delay is given as 30 ms.
  SendFrame(ctx, link, Bytes("41"), 30);
  ASSERT_EQ(link.Clears().size(), 1u);
  EXPECT_EQ(link.Clears().front().Ms, 30);
  // The clear is recorded after 8 of the 9 frame bytes, so only the last byte waits for the delay.
  // The full frame still matches row E.
  EXPECT_EQ(link.Clears().front().WrittenBefore, 8u);
  EXPECT_EQ(Hex(link.Written()), "FF FF 00 00 02 FF 41 6F 70");
}

}  // namespace
}  // namespace quillon
