// The send side of the device link: frame builders of every family, SendFrame, and the
// stuffed frame with its scrambler.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/checks.h"
#include "devices/frame_families.h"
#include "protocol/frame_codec.h"

namespace quillon {

namespace {

char Byte(std::uint32_t v) { return static_cast<char>(static_cast<std::uint8_t>(v & 0xFFu)); }
std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Every builder and SendStuffedFrame cut messages to kFrameMax (255) bytes.
std::string_view CutMessage(std::string_view msg) { return msg.substr(0, std::min(msg.size(), kFrameMax)); }

// Length byte of n bytes plus extra, wrapping as a byte does.
char LengthByte(std::size_t n, std::uint32_t extra) {
  // For example, n = 255 with extra 2 gives 1.
  std::uint8_t v = static_cast<std::uint8_t>(n & 0xFFu);
  IncByte(v, extra);
  return static_cast<char>(v);
}

void AppendHigh16(std::string& out, std::uint16_t v) {
  out.push_back(Byte(v >> 8));
  out.push_back(Byte(v));
}

// Frame FF FF AH AL L FF m.. CH CL, the check running over AH .. mn.
std::string BuildAddRotFrame(std::string_view msg, std::uint16_t address) {
  msg = CutMessage(msg);
  // The two FF bytes are left out of the check, which starts at the address high byte.
  std::string frame{"\xFF\xFF"};
  AppendHigh16(frame, address);
  // The length byte is payload + 1, which makes the whole frame L + 7 bytes, as DeframeA expects.
  frame.push_back(LengthByte(msg.size(), 1));
  frame.push_back('\xFF');
  frame.append(msg);
  std::uint16_t check = kAddRotStart;
  for (std::size_t i = 2; i < frame.size(); ++i) AddRotStep16(check, At(frame, i));
  AppendHigh16(frame, check);
  return frame;
}

}  // namespace

std::string BuildFrameA(std::string_view msg, std::uint16_t address) { return BuildAddRotFrame(msg, address); }

std::string BuildFrameE(std::string_view msg) { return BuildAddRotFrame(msg, 0); }

std::string BuildFrameB(std::string_view msg, std::uint16_t address) {
  msg = CutMessage(msg);
  std::string frame{"\xFF\xFF"};
  // Addresses above 255 go out as 0.
  frame.push_back(address <= 255 ? Byte(address) : '\0');
  // The length byte is payload + 2. The closing sum covers every earlier byte, both FFs included.
  frame.push_back(LengthByte(msg.size(), 2));
  frame.push_back('\x81');
  frame.append(msg);
  std::uint8_t sum = 0;
  for (char c : frame) IncByte(sum, static_cast<std::uint8_t>(c));
  frame.push_back(static_cast<char>(sum));
  return frame;
}

std::string BuildFrameC(Context& ctx, std::string_view msg) {
  msg = CutMessage(msg);
  // The explicit size keeps the leading 00. A pending header takes the place of both the vendor
  // block and the message, and it is used only once.
  std::string body{"\x00\x04", 2};
  if (!ctx.PendingHeader.empty()) {
    body.append(ctx.PendingHeader);
    ctx.PendingHeader.clear();
  } else {
    body.push_back('\x80');
    for (std::uint8_t v : MakerVendorCode()) body.push_back(static_cast<char>(v));
    // The mark is 7F for bus addresses below 127 or device type 225, and FF otherwise.
    const bool shortMark = ctx.BusAddress < 127 || ctx.FirmwareImage.DeviceType == 225;
    body.push_back(shortMark ? '\x7F' : '\xFF');
    body.append(msg);
  }
  std::string frame{"\xFF\x53"};
  // The address goes out with its top bit cleared. The length byte is body + 5, wrapped as a byte.
  frame.push_back(Byte(ctx.BusAddress & 0x7Fu));
  frame.push_back(LengthByte(body.size(), 5));
  frame.append(body);
  std::uint16_t crc = kCrc16Start;
  // The CRC-16 skips the leading FF and covers 53 through the last body byte. It is appended low
  // byte first.
  for (std::size_t i = 1; i < frame.size(); ++i) Crc16Step(crc, At(frame, i));
  frame.push_back(Byte(crc));
  frame.push_back(Byte(crc >> 8));
  return frame;
}

std::string BuildFrameD(std::string_view msg) {
  msg = CutMessage(msg);
  // The frame is 00, the length, the message, four zero bytes, then a CRC-32 over all of those,
  // most significant byte first. This is the layout DeframeD checks.
  std::string frame{"\x00", 1};
  frame.push_back(LengthByte(msg.size(), 0));
  frame.append(msg);
  frame.append(4, '\0');
  std::uint32_t crc = kCrc32Start;
  for (char c : frame) Crc32Step(crc, static_cast<std::uint8_t>(c));
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(Byte(crc >> shift));
  return frame;
}

std::string BuildFrameF(std::string_view msg) {
  msg = CutMessage(msg);
  // A 0 and HexByte of the length form the length field, followed by HexByte of each message byte.
  // The check covers only this text.
  std::string text = "0" + HexByte(static_cast<std::uint8_t>(msg.size()));
  for (char c : msg) text += HexByte(static_cast<std::uint8_t>(c));
  std::uint8_t check = kHexSumStart;
  for (char c : text) HexSumStep(check, static_cast<std::uint8_t>(c));
  // The explicit size of 4 keeps the leading 00 in front of FLW.
  std::string frame{"\x00" "FLW", 4};
  frame += text;
  frame += HexByte(check);
  frame.push_back('X');
  return frame;
}

std::string BuildFrameH(std::string_view msg, std::uint16_t deviceType) {
  msg = CutMessage(msg);
  std::string payload;
  // The payload is the type's mark byte followed by the message. The length field is message + 3,
  // high byte first, and VgCheck of the payload closes the frame.
  payload.push_back(static_cast<char>(FamilyHMark(deviceType)));
  payload.append(msg);
  std::string frame{"VG"};
  AppendHigh16(frame, static_cast<std::uint16_t>(msg.size() + 3));
  frame += payload;
  AppendHigh16(frame, VgCheck(payload));
  return frame;
}

std::string BuildFrame(Context& ctx, std::string_view msg) {
  std::string frame;
  // Families F and H return their frames as built. The other families, and the unchanged message
  // for None, go through ShortString.
  switch (SendFamily(ctx)) {
    case FrameFamily::A: frame = BuildFrameA(msg, ctx.BusAddress); break;
    case FrameFamily::B: frame = BuildFrameB(msg, ctx.BusAddress); break;
    case FrameFamily::C: frame = BuildFrameC(ctx, msg); break;
    case FrameFamily::D: frame = BuildFrameD(msg); break;
    case FrameFamily::E: frame = BuildFrameE(msg); break;
    // Streamed byte by byte: not cut.
    case FrameFamily::F: return BuildFrameF(msg);
    case FrameFamily::H: return BuildFrameH(msg, ctx.FirmwareImage.DeviceType);
    default: frame = std::string{msg}; break;
  }
  return ShortString(frame);
}

void SendFrame(Context& ctx, SerialLink& link, std::string_view msg, std::uint16_t splitDelayMs) {
  const FrameFamily family = SendFamily(ctx);
  const std::string frame = BuildFrame(ctx, msg);
  switch (family) {
    case FrameFamily::A:
    case FrameFamily::B:
    case FrameFamily::C:
    case FrameFamily::D:
    case FrameFamily::E: {
      // Whatever arrived before this command is no reply to it.
      std::uint8_t discarded = 0;
      // The drain goes through LinkGetByte, so bytes still buffered at the port are de-framed into
      // the ring and taken out. Clearing RxFrame and RxCount then keeps a half frame from joining
      // the reply.
      while (LinkGetByte(ctx, link, discarded)) {
      }
      ctx.RxFrame.clear();
      ctx.RxCount = 0;
      break;
    }
    case FrameFamily::F:
    case FrameFamily::H:
      // F and H go into the port's queue one byte at a time and are then flushed. splitDelayMs
      // does not apply to them.
      for (char c : frame) link.RSadd(std::string_view{&c, 1});
      link.RSflush();
      return;
    default: break;
  }
  if (splitDelayMs == 0 || frame.empty()) {
    link.RSwrite(frame);
    return;
  }
  const std::string_view view{frame};
  // For example, a 10-byte frame with splitDelayMs 50 writes 9 bytes, calls RSclear(50), then
  // writes the last byte.
  link.RSwrite(view.substr(0, view.size() - 1));
  link.RSclear(splitDelayMs);
  link.RSwrite(view.substr(view.size() - 1));
}

void SendStuffedFrame(Context& ctx, SerialLink& link, std::string_view cmd, std::uint8_t mode) {
  cmd = CutMessage(cmd);
  // Three 00 bytes lead the frame unstuffed. Every 00 that emit writes is followed by U (0x55), so
  // the 00 69 end mark cannot occur inside the data.
  std::string out{"\x00\x00\x00", 3};
  const auto emit = [&out](std::uint8_t v) {
    out.push_back(static_cast<char>(v));
    if (v == 0) out.push_back('U');
  };
  // The check starts from 0x31 and 0xF7. It runs over the plain bytes, including the length byte,
  // not over the scrambled ones.
  std::uint8_t s0 = 0x31;
  std::uint8_t s1 = 0xF7;
  for (std::size_t i = 0; i <= cmd.size(); ++i) {
    const std::uint8_t plain = i == 0 ? static_cast<std::uint8_t>(cmd.size()) : At(cmd, i - 1);
    // The length byte goes out unscrambled. Message and check bytes pass through ScrambleByte in
    // the order they are sent.
    emit(i == 0 ? plain : ScrambleByte(ctx, plain));
    StuffSumStep(s0, s1, plain);
    // A chunk is sent once the output passes 248 bytes. One step adds at most two bytes, so no
    // chunk exceeds 250.
    if (out.size() > kStuffedChunk) {
      SendFrame(ctx, link, out, 0);
      out.clear();
    }
  }
  const std::uint8_t check0 = s0;
  const std::uint8_t check1 = s1;
  emit(ScrambleByte(ctx, check0));
  emit(ScrambleByte(ctx, check1));
  // The end mark 00 i is appended without stuffing.
  out.append(std::string_view{"\x00i", 2});
  // In mode 1 the finished frame, with E1 in front, becomes the command of a second stuffed frame
  // sent in mode 0. A command that already starts with E1 is not wrapped.
  if (mode == 1 && (cmd.empty() || At(cmd, 0) != 0xE1)) {
    SendStuffedFrame(ctx, link, ShortString("\xE1" + out), 0);
    return;
  }
  SendFrame(ctx, link, out, 0);
}

void SendCommandFrames(Context& ctx, SerialLink& link, std::string_view cmd, std::uint8_t mode) {
  switch (CommandFamily(ctx)) {
    case FrameFamily::D: {
      // Family D puts FF in front of the command, and FF E1 or FF E2 in front of that for modes 1
      // and 2. ExpectPrefix records the mode so that TakeDReply strips the matching bytes.
      std::string msg = "\xFF" + std::string{cmd};
      if (mode == 1) msg.insert(0, "\xFF\xE1");
      if (mode == 2) msg.insert(0, "\xFF\xE2");
      SendFrame(ctx, link, ShortString(msg), 0);
      ctx.ExpectPrefix = mode <= 2 ? mode : 0;
      return;
    }
    case FrameFamily::G: SendStuffedFrame(ctx, link, cmd, mode); return;
    // A, B, C, E and the unframed types go straight to SendFrame, and mode is not used for them.
    default: SendFrame(ctx, link, cmd, 0); return;
  }
}

}  // namespace quillon
