/*
 * Decodes the device's side of three link framings and builds the matching frames for the other
 * side. StuffedFrameReader takes line bytes one at a time: it waits for three zero bytes, then
 * collects the unstuffed body until 00 69. Its Complete step then runs everything after the length
 * byte through the Descrambler, whose key moves on with each byte, and CheckBody verifies the two
 * running check bytes. FfFrameReader and VgFrameReader buffer bytes until their declared length
 * has arrived, then compare a 16-bit check. Each reader returns one FrameEvent per byte and keeps
 * the last good message, so callers read Payload() right after a Frame event.
 */
#include "sim/device_link.h"

#include "core/helpers.h"
#include "core/settings.h"
#include "core/checks.h"

namespace quillon::sim {
namespace {

// Start values of the stuffed frame's two check bytes.
constexpr std::uint8_t kCheckStart0 = 0x31;
constexpr std::uint8_t kCheckStart1 = 0xF7;
// A stuffed frame never holds more than its length byte, 255 message bytes and two checks;
// anything longer is noise that lost its end marker.
constexpr std::size_t kLongestBody = 1 + 255 + 2;

// Reads byte i as unsigned, so bytes above 0x7F compare correctly with byte constants instead of
// as negative chars.
std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Index 0 is the lowest byte: key 0x11223344 with index 3 gives 0x11.
std::uint8_t KeyByte(std::uint32_t key, int index) {
  return static_cast<std::uint8_t>((key >> (8 * index)) & 0xFFu);
}

// Checks a frame body (length byte, message, two check bytes; all plain) and extracts the
// message.
bool CheckBody(std::string_view body, std::string& payload) {
  // The shortest body is a zero length byte followed by its two check bytes.
  if (body.size() < 3) return false;
  const std::size_t n = At(body, 0);
  // The size must match the length byte exactly: with n = 2 the body is 5 bytes.
  if (body.size() != n + 3) return false;
  std::uint8_t s0 = kCheckStart0;
  std::uint8_t s1 = kCheckStart1;
  // The sum covers the length byte and the message (indexes 0 to n), never the check bytes, which
  // must then equal s0 and s1 in that order.
  for (std::size_t i = 0; i <= n; ++i) StuffSumStep(s0, s1, At(body, i));
  if (At(body, n + 1) != s0 || At(body, n + 2) != s1) return false;
  payload.assign(body.substr(1, n));
  return true;
}

}  // namespace

// Undoes four layers from the highest key byte down: a step with byte 3, XOR with byte 2, a step
// with byte 1, XOR with byte 0.
std::uint8_t Descrambler::Plain(std::uint8_t wire) {
  if (!on_) return wire;
  std::uint8_t b = wire;
  DecByte(b, KeyByte(key_, 3));
  b = static_cast<std::uint8_t>(b ^ KeyByte(key_, 2));
  DecByte(b, KeyByte(key_, 1));
  b = static_cast<std::uint8_t>(b ^ KeyByte(key_, 0));
  // The next key is built from the complemented key, the step constant, a left rotation by 3 and
  // the plain byte. Because of that, one lost or extra byte puts every later byte out of step.
  std::uint32_t k = ~key_;
  IncLong(k, settings::kScrambleKeyStep);
  k = (k << 3) | (k >> 29);
  IncLong(k, b);
  key_ = k;
  return b;
}

// Clears only the reception state; payload_ keeps the last good message, so Payload() stays valid
// after Complete resets.
void StuffedFrameReader::Reset() {
  inBody_ = false;
  afterZero_ = false;
  zeros_ = 0;
  body_.clear();
}

// Outside a frame, counts consecutive zero bytes; any nonzero byte starts the count again.
FrameEvent StuffedFrameReader::Feed(std::uint8_t b, Descrambler& descrambler) {
  if (!inBody_) {
    if (b != 0) {
      zeros_ = 0;
      return FrameEvent::None;
    }
    if (++zeros_ >= 3) {
      inBody_ = true;
      afterZero_ = false;
      body_.clear();
    }
    return FrameEvent::None;
  }
  // Inside a frame a 00 is an escape, and the next byte decides: 00 55 stands for a 00 data byte,
  // and 00 69 ends the frame.
  if (afterZero_) {
    afterZero_ = false;
    if (b == 0x55) {
      body_.push_back('\0');
    } else if (b == 0x69) {
      return Complete(descrambler);
    } else {
      // A 00 that is neither stuffing nor the end: the frame is lost. Two zeros may already
      // be the start of the next frame.
      const bool zero = b == 0;
      Reset();
      // For example 00 00 inside a body: both zeros count towards the next opening, so one more 00
      // starts a new frame.
      zeros_ = zero ? 2 : 0;
      return FrameEvent::Broken;
    }
  } else if (b == 0) {
    afterZero_ = true;
  } else {
    body_.push_back(static_cast<char>(b));
  }
  // The limit is tested after each stored byte, so at most kLongestBody + 1 bytes are held before
  // the frame is dropped.
  if (body_.size() > kLongestBody) {
    Reset();
    return FrameEvent::Broken;
  }
  return FrameEvent::None;
}

// Copies the body and resets first, so the reader is ready for the next frame whatever the check
// says. The descrambler key still moves on even when the check fails.
FrameEvent StuffedFrameReader::Complete(Descrambler& descrambler) {
  std::string plain = body_;
  Reset();
  // The length byte travels plain; everything after it is descrambled in order, which moves
  // the key on exactly as the sender's did.
  for (std::size_t i = 1; i < plain.size(); ++i)
    plain[i] = static_cast<char>(descrambler.Plain(At(plain, i)));
  return CheckBody(plain, payload_) ? FrameEvent::Frame : FrameEvent::BadCheck;
}

// A fresh Descrambler is never keyed, so the bytes pass through it unchanged. Bytes outside
// frames, such as leading noise, are skipped.
bool DecodeStuffedFrame(std::string_view bytes, std::string& payload) {
  StuffedFrameReader reader;
  Descrambler plain;
  bool found = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const FrameEvent event = reader.Feed(At(bytes, i), plain);
    if (event == FrameEvent::Frame) {
      // A second good frame, a bad check or a broken frame makes the whole input fail.
      if (found) return false;
      found = true;
      payload = reader.Payload();
    } else if (event != FrameEvent::None) {
      return false;
    }
  }
  // A partial frame left at the end also fails, for example three zeros after the good frame.
  return found && !reader.InFrame();
}

// Drops leading bytes until the buffer starts with 00 00 (or with a single 00 still waiting for
// its partner), so the FF FF marks themselves are discarded.
FrameEvent FfFrameReader::Feed(std::uint8_t b) {
  frame_.push_back(static_cast<char>(b));
  // Synchronise on the address 00 00 behind the FF marks.
  for (;;) {
    if (frame_.empty()) return FrameEvent::None;
    if (At(frame_, 0) != 0) {
      frame_.erase(0, 1);
      continue;
    }
    if (frame_.size() >= 2 && At(frame_, 1) != 0) {
      frame_.erase(0, 1);
      continue;
    }
    break;
  }
  const std::size_t len = frame_.size();
  if (len < 7) return FrameEvent::None;
  const std::size_t declared = At(frame_, 2);
  // Completion needs the declared length plus five bytes (address 2, length, FF, checks 2); with L
  // = 4 the frame completes at 9 bytes.
  if (len < declared + 5) return FrameEvent::None;
  std::uint16_t check = kAddRotStart;
  // The check covers everything from the address up to the check bytes, the same bytes FfFrame
  // sums from index 2.
  for (std::size_t i = 0; i + 2 < len; ++i) AddRotStep16(check, At(frame_, i));
  const bool ok = declared >= 1 && At(frame_, 3) == 0xFF && At(frame_, len - 2) == (check >> 8) &&
                  At(frame_, len - 1) == (check & 0xFFu);
  if (ok) payload_ = frame_.substr(4, len - 6);
  // Good or bad, a complete frame empties the buffer; the reader does not resynchronise inside a
  // rejected frame.
  frame_.clear();
  return ok ? FrameEvent::Frame : FrameEvent::BadCheck;
}

namespace {
// The longest message a "VG" frame carries: the updater cuts its frames at 255 bytes.
constexpr std::size_t kLongestVgMessage = 255;
}  // namespace

// Bytes that arrive before a 'V' go straight to outside.
FrameEvent VgFrameReader::Feed(std::uint8_t b, std::string& outside) {
  if (frame_.empty()) {
    if (b == 'V') {
      frame_.push_back('V');
    } else {
      outside.push_back(static_cast<char>(b));
    }
    return FrameEvent::None;
  }
  if (frame_.size() == 1 && b != 'G') {
    // A lone "V": it and this byte stand outside (this one may start the next frame).
    outside.push_back('V');
    frame_.clear();
    // The byte is fed again, so "V V G" works: the first V goes outside and the second V starts
    // the frame.
    return Feed(b, outside);
  }
  frame_.push_back(static_cast<char>(b));
  if (frame_.size() < 4) return FrameEvent::None;
  // The length is big-endian and counts the mark, the message and the two checks: a 5-byte message
  // gives 8, and the frame is complete at 12 bytes.
  const std::size_t declared = (std::size_t{At(frame_, 2)} << 8) | At(frame_, 3);
  // Broken is returned as soon as the fourth byte shows an impossible length; 3 is the smallest
  // length, a mark with no message.
  if (declared < 3 || declared > kLongestVgMessage + 3) {
    frame_.clear();
    return FrameEvent::Broken;
  }
  if (frame_.size() < 4 + declared) return FrameEvent::None;
  // The body is the mark plus the message, which is the declared length minus the two check bytes.
  const std::string_view body = std::string_view(frame_).substr(4, declared - 2);
  const std::uint16_t check = VgCheck(body);
  const bool ok = At(body, 0) == mark_ && At(frame_, frame_.size() - 2) == (check >> 8) &&
                  At(frame_, frame_.size() - 1) == (check & 0xFFu);
  if (ok) payload_ = std::string(body.substr(1));
  frame_.clear();
  return ok ? FrameEvent::Frame : FrameEvent::BadCheck;
}

// The check covers the mark and the message, the same span VgFrameReader checks.
std::string VgFrame(std::string_view message, std::uint8_t mark) {
  std::string body(1, static_cast<char>(mark));
  body.append(message);
  const std::size_t length = message.size() + 3;
  std::string frame{"VG"};
  frame.push_back(static_cast<char>((length >> 8) & 0xFFu));
  frame.push_back(static_cast<char>(length & 0xFFu));
  frame += body;
  const std::uint16_t check = VgCheck(body);
  frame.push_back(static_cast<char>(check >> 8));
  frame.push_back(static_cast<char>(check & 0xFFu));
  return frame;
}

std::string FfFrame(std::string_view reply, std::uint16_t address) {
  // The reply is cut to 254 bytes so that its length plus one still fits the single length byte
  // (254 + 1 = 255).
  reply = reply.substr(0, std::min<std::size_t>(reply.size(), 254));
  std::string frame{"\xFF\xFF", 2};
  frame.push_back(static_cast<char>(address >> 8));
  frame.push_back(static_cast<char>(address & 0xFFu));
  frame.push_back(static_cast<char>(reply.size() + 1));
  frame.push_back('\xFF');
  frame.append(reply);
  std::uint16_t check = kAddRotStart;
  // Summing starts after FF FF, matching FfFrameReader, which drops the marks before it checks.
  for (std::size_t i = 2; i < frame.size(); ++i) AddRotStep16(check, At(frame, i));
  frame.push_back(static_cast<char>(check >> 8));
  frame.push_back(static_cast<char>(check & 0xFFu));
  return frame;
}

// For example, the bytes FF 02 give 01.
std::uint8_t ByteSum(std::string_view bytes) {
  std::uint8_t sum = 0;
  for (char c : bytes) IncByte(sum, static_cast<std::uint8_t>(c));
  return sum;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // The backslash is escaped as well, so the output stays unambiguous: an input backslash prints
    // as \x5C.
    if (b >= 0x20 && b < 0x7F && c != '\\') {
      out.push_back(c);
    } else {
      out += "\\x" + HexText(b, 2);
    }
  }
  return out;
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 0x20 || b >= 0x7F) {
      out += "\\u00" + HexText(b, 2);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace quillon::sim
