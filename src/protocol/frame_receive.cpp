// The receive side of the device link: incremental de-framing of every family into the reply
// ring, and LinkGetByte. Every received byte is untrusted; a frame whose check, length or
// markers fail is dropped without a trace.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "devices/hid_types.h"
#include "devices/link_offers.h"
#include "core/checks.h"
#include "protocol/frame_codec.h"

namespace quillon {

namespace {

// Wraps to 0 at ReplyRing::kSize, which keeps indices below it.
std::uint16_t NextRingIndex(std::uint16_t i) { return i + 1u >= ReplyRing::kSize ? 0 : static_cast<std::uint16_t>(i + 1u); }

// 1-based byte of the frame being assembled (callers check the length first).
std::uint8_t FrameByte(const Context& ctx, std::size_t position) {
  // Position 1 is RxFrame[0]; there is no bounds check here.
  return static_cast<std::uint8_t>(ctx.RxFrame[position - 1]);
}

void Deliver(Context& ctx, std::string_view bytes) {
  for (char c : bytes) PutReplyByte(ctx, static_cast<std::uint8_t>(c));
}

// Synchronisation of the FF FF frames: the frame must begin with exactly two FF bytes.
void SyncOnDoubleFf(Context& ctx) {
  // Drops leading bytes until the frame starts with FF FF and then a non-FF, or until too few
  // bytes remain to decide. For example, FF FF FF 05 loses one FF, and 12 FF loses the 12.
  std::string& f = ctx.RxFrame;
  for (;;) {
    const bool twoFf = f.size() >= 2 && f[0] == '\xFF' && f[1] == '\xFF';
    const bool threeFf = f.size() >= 3 && twoFf && f[2] == '\xFF';
    if ((!twoFf && f.size() >= 2) || threeFf) {
      f.erase(0, 1);
    } else {
      return;
    }
  }
}

// Add-and-rotate check over bytes [first, last] (1-based) compared with the two bytes after.
bool AddRotCheckHolds(const Context& ctx, std::size_t first, std::size_t last) {
  // Runs AddRotStep16 from kAddRotStart over the range. The high byte of the result must follow
  // the range, then the low byte.
  std::uint16_t check = kAddRotStart;
  for (std::size_t i = first; i <= last; ++i) AddRotStep16(check, FrameByte(ctx, i));
  return FrameByte(ctx, last + 1) == ((check >> 8) & 0xFFu) && FrameByte(ctx, last + 2) == (check & 0xFFu);
}

void DeframeA(Context& ctx) {
  SyncOnDoubleFf(ctx);
  const std::size_t len = ctx.RxFrame.size();
  // Byte 5 is the length L; a whole frame has L + 7 bytes.
  if (len < 7) return;
  const std::uint8_t declared = FrameByte(ctx, 5);
  std::uint8_t need = declared;
  IncByte(need, 7);
  if (len < need) return;
  // The declared length must also describe this frame: a length that wraps past a byte would
  // point beyond it.
  const bool valid = declared >= 3 && std::size_t{declared} + 7 == len && AddRotCheckHolds(ctx, 3, len - 2) &&
                     FrameByte(ctx, 6) == 0xFF;
  // The first payload byte is not delivered. For example, with L = 5 the payload sits at offsets 6
  // to 9 of a 12-byte frame, and offsets 7 to 9 are delivered.
  if (valid) Deliver(ctx, std::string_view{ctx.RxFrame}.substr(7, std::size_t{declared} - 2));
  // A frame that is complete, valid or not, is cleared so that the next byte starts a new search.
  ctx.RxFrame.clear();
}

void DeframeB(Context& ctx) {
  SyncOnDoubleFf(ctx);
  const std::size_t len = ctx.RxFrame.size();
  if (len < 6) return;
  // Byte 4 is L; a whole frame has L + 4 bytes, wrapped as a byte.
  std::uint8_t need = FrameByte(ctx, 4);
  IncByte(need, 4);
  if (len < need) return;
  std::uint8_t sum = 0;
  // The byte sum of all but the last byte, wrapping at 256, must equal the last byte.
  for (std::size_t i = 1; i < len; ++i) IncByte(sum, FrameByte(ctx, i));
  // Only frames of eight bytes or more are delivered, from offset 6 up to the sum byte. For
  // example, a 9-byte frame delivers offsets 6 and 7.
  if (len >= 8 && sum == FrameByte(ctx, len)) Deliver(ctx, std::string_view{ctx.RxFrame}.substr(6, len - 7));
  ctx.RxFrame.clear();
}

// Maps the payload of an S reply to what the callers expect.
std::string MapSReply(std::string_view r) {
  // A lone @ becomes +, any two-byte reply starting with A becomes -, and a reply starting with E
  // passes unchanged.
  if (r == "@") return "+";
  if (r.size() == 2 && r[0] == 'A') return "-";
  if (!r.empty() && r[0] == 'E') return std::string{r};
  const auto vendor = MakerVendorCode();
  // The header 0x90, vendor code, 0x7F is stripped. A sixth byte Y puts V in front, and W adds FF
  // at the end. Any other reply maps to an empty string, and an empty string delivers nothing.
  if (r.size() >= 6 && static_cast<std::uint8_t>(r[0]) == 0x90 && static_cast<std::uint8_t>(r[1]) == vendor[0] &&
      static_cast<std::uint8_t>(r[2]) == vendor[1] && static_cast<std::uint8_t>(r[3]) == vendor[2] &&
      static_cast<std::uint8_t>(r[4]) == 0x7F) {
    std::string out;
    if (r[5] == 'Y') out.push_back('V');
    out.append(r.substr(6));
    if (r[5] == 'W') out.push_back('\xFF');
    return out;
  }
  return {};
}

void DeframeC(Context& ctx) {
  // The loop after this drops bytes until the frame starts with 0x53 followed by a byte with its
  // top bit set, but it only acts while seven or more bytes are held.
  std::string& f = ctx.RxFrame;
  while (f.size() >= 7 && (f[0] != '\x53' || (static_cast<std::uint8_t>(f[1]) & 0x80u) == 0)) f.erase(0, 1);
  const std::size_t len = f.size();
  if (len < 7) return;
  // Bytes 3 and 4 give the whole frame length, low byte first, with no byte wrap. For example, 0A
  // 00 means 10 bytes.
  const std::size_t need = std::size_t{FrameByte(ctx, 3)} + 256u * FrameByte(ctx, 4);
  if (len < need) return;
  std::uint16_t crc = kCrc16Start;
  for (std::size_t i = 1; i <= len - 2; ++i) Crc16Step(crc, FrameByte(ctx, i));
  // The CRC-16 covers all but the last two bytes and is stored low byte first. The reply between
  // the five header bytes and the CRC goes through MapSReply.
  if (len >= 8 && FrameByte(ctx, len - 1) == (crc & 0xFFu) && FrameByte(ctx, len) == ((crc >> 8) & 0xFFu))
    Deliver(ctx, MapSReply(std::string_view{f}.substr(5, len - 7)));
  f.clear();
}

// Removes a leading byte from r; false (r to be discarded) when r does not begin with it.
bool StripLeading(std::string_view& r, char mark) {
  if (r.empty() || r[0] != mark) return false;
  r.remove_prefix(1);
  return true;
}

// Payload handling of the CRC-32 replies: FF echo, E1/E2 prefix, then the one-byte rule.
void TakeDReply(Context& ctx, std::string_view r) {
  // ExpectPrefix is consumed whatever this reply turns out to be, so a later reply is not checked
  // against it.
  const std::uint8_t prefix = ctx.ExpectPrefix;
  ctx.ExpectPrefix = 0;
  // With ExpectFfEcho set, the reply must start with FF. Modes 1 and 2 also need E1 or E2 and then
  // a further FF. For example, mode 1 with echo strips FF E1 FF.
  if (ctx.ExpectFfEcho && !StripLeading(r, '\xFF')) return;
  if (prefix == 1 || prefix == 2) {
    if (!StripLeading(r, prefix == 1 ? '\xE1' : '\xE2')) return;
    if (ctx.ExpectFfEcho && !StripLeading(r, '\xFF')) return;
  }
  if (r.empty()) return;
  // A one-byte answer is reported as + whatever its value.
  if (r.size() == 1) {
    Deliver(ctx, "+");
    return;
  }
  const std::uint16_t type = ctx.FirmwareImage.DeviceType;
  // When Meridan2 expanders are offered and selected, the answer is delivered whole. Otherwise its
  // first byte goes to LastReplyCode and only the rest is delivered.
  if (Meridan2ExpandersOffered(type) && ctx.Options.Meridan2Expanders) {
    Deliver(ctx, r);
    return;
  }
  ctx.LastReplyCode = static_cast<std::uint8_t>(r[0]);
  Deliver(ctx, r.substr(1));
}

void DeframeD(Context& ctx) {
  // Bytes that come before a 00 start byte are dropped.
  std::string& f = ctx.RxFrame;
  while (!f.empty() && f[0] != '\0') f.erase(0, 1);
  const std::size_t len = f.size();
  if (len < 11) return;
  // A whole frame is L + 10 bytes, where L is byte 2. For example, L = 3 needs 13 bytes. The
  // CRC-32 covers everything except its own four bytes and is stored most significant byte first.
  if (len < std::size_t{FrameByte(ctx, 2)} + 10) return;
  std::uint32_t crc = kCrc32Start;
  for (std::size_t i = 1; i <= len - 4; ++i) Crc32Step(crc, FrameByte(ctx, i));
  bool valid = true;
  for (std::size_t k = 0; k < 4; ++k)
    if (FrameByte(ctx, len - 3 + k) != ((crc >> (24 - 8 * k)) & 0xFFu)) valid = false;
  if (valid) {
    // The payload is the L bytes that follow 00 and L.
    const std::string r = f.substr(2, len - 10);
    TakeDReply(ctx, r);
  }
  f.clear();
}

void DeframeE(Context& ctx) {
  // Every leading FF is dropped, so assembly starts at the first non-FF byte.
  std::string& f = ctx.RxFrame;
  while (!f.empty() && f[0] == '\xFF') f.erase(0, 1);
  const std::size_t len = f.size();
  if (len < 7) return;
  // Byte 3 is L, one more than the payload. The rest of the frame is two address bytes, L, FF, the
  // payload and two check bytes, L + 5 in all.
  if (len < std::size_t{FrameByte(ctx, 3)} + 5) return;
  if (AddRotCheckHolds(ctx, 1, len - 2) && FrameByte(ctx, 4) == 0xFF) {
    // len is at least 7, so r holds at least one byte. One byte means +; otherwise the first byte
    // goes to LastReplyCode.
    const std::string r = f.substr(4, len - 6);
    if (r.size() == 1) {
      Deliver(ctx, "+");
    } else {
      ctx.LastReplyCode = static_cast<std::uint8_t>(r[0]);
      Deliver(ctx, std::string_view{r}.substr(1));
    }
  }
  f.clear();
}

void AppendToFrame(Context& ctx, std::uint8_t b) {
  // RxCount counts assembled bytes and stops at 255.
  if (ctx.RxCount < 255) IncByte(ctx.RxCount, 1);
  // A frame that fills the buffer loses further bytes.
  if (ctx.RxFrame.size() < kFrameMax) ctx.RxFrame.push_back(static_cast<char>(b));
}

void DeframeF(Context& ctx, std::uint8_t b) {
  HexReplyBuffer& hex = ctx.HexRx;
  // A 00 byte always starts a new text, even in the middle of one. Bytes past kSize are ignored.
  if (b == 0) hex.Count = 0;
  if (hex.Count < HexReplyBuffer::kSize) {
    hex.Bytes[hex.Count] = b;
    IncWord(hex.Count, 1);
  }
  const std::size_t count = hex.Count;
  // The text is tested after every byte. Nine bytes is the shortest form: 00, f, l, three length
  // digits, two check digits and X.
  if (count < 9) return;
  const std::string_view text{reinterpret_cast<const char*>(hex.Bytes.data()), count};
  if (text[0] != '\0' || text[1] != 'f' || text[2] != 'l' || text[count - 1] != 'X') return;
  std::uint16_t n = 0;
  // Three hex digits give the payload length n, and the total must be exactly 2n + 9. For example,
  // n = 2 needs 13 bytes.
  if (!ParseHex16(text.substr(3, 3), n)) return;
  if (count != 2u * n + 9u) return;
  std::string payload;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t v = 0;
    if (!ParseHex16(text.substr(6 + 2 * i, 2), v)) return;
    payload.push_back(static_cast<char>(v));
  }
  std::uint8_t check = kHexSumStart;
  // The check covers the length and payload digits, but not the two check digits or X.
  for (std::size_t i = 3; i < count - 3; ++i) HexSumStep(check, static_cast<std::uint8_t>(text[i]));
  std::uint16_t sent = 0;
  if (!ParseHex16(text.substr(count - 3, 2), sent) || sent != check) return;
  // Count is not reset here. Further bytes fail the exact-length test until a 00 starts a new
  // text.
  Deliver(ctx, payload);
}

}  // namespace

// The ring holds kSize - 1 unread bytes. One more makes Head meet Tail, and the ring then reads as
// empty.
void PutReplyByte(Context& ctx, std::uint8_t b) {
  ReplyRing& ring = ctx.RxRing;
  ring.Bytes[ring.Head % ReplyRing::kSize] = b;
  ring.Head = NextRingIndex(ring.Head);
}

bool TakeReplyByte(Context& ctx, std::uint8_t& b) {
  ReplyRing& ring = ctx.RxRing;
  // Head equal to Tail means the ring is empty.
  if (ring.Head == ring.Tail) return false;
  b = ring.Bytes[ring.Tail % ReplyRing::kSize];
  ring.Tail = NextRingIndex(ring.Tail);
  return true;
}

void FeedReplyByte(Context& ctx, std::uint8_t b) {
  // The family is looked up for every byte, so a change of device type or options takes effect at
  // once. F has its own text buffer and None goes straight to the ring. A to E share RxFrame and
  // try to complete a frame after every byte.
  const FrameFamily family = ReplyFamily(ctx);
  switch (family) {
    case FrameFamily::F: DeframeF(ctx, b); return;
    case FrameFamily::None: PutReplyByte(ctx, b); return;
    default: break;
  }
  AppendToFrame(ctx, b);
  switch (family) {
    case FrameFamily::A: DeframeA(ctx); break;
    case FrameFamily::B: DeframeB(ctx); break;
    case FrameFamily::C: DeframeC(ctx); break;
    case FrameFamily::D: DeframeD(ctx); break;
    case FrameFamily::E: DeframeE(ctx); break;
    default: break;
  }
}

bool LinkGetByte(Context& ctx, SerialLink& link, std::uint8_t& b) {
  if (HidLinkActive(ctx)) {
    // Over HID the port is not read. Count holds the unread bytes and ReadPos the next index.
    HidReplyBuffer& hid = ctx.HidRx;
    if (hid.Count == 0) return false;
    DecLong(hid.Count, 1);
    if (hid.ReadPos >= 1023) return false;
    b = hid.Bytes[hid.ReadPos];
    IncLong(hid.ReadPos, 1);
    return true;
  }
  std::uint8_t received = 0;
  // At most one port byte per call goes through the de-framer. A completed frame can make several
  // ring bytes available at once, and a partial one makes none.
  if (link.RSread(received)) FeedReplyByte(ctx, received);
  return TakeReplyByte(ctx, b);
}

std::size_t ReplyFrameBytesMissing(const Context& ctx) {
  // Only family D over the serial port reports anything. For example, 00 05 plus three more bytes
  // gives 15 - 5 = 10. With only 00 held, the shortest frame of 11 is assumed, which also gives
  // 10.
  if (ReplyFamily(ctx) != FrameFamily::D || HidLinkActive(ctx)) return 0;
  const std::string& f = ctx.RxFrame;
  if (f.empty() || f[0] != '\0') return 0;
  // 00, the length byte, the payload, four zero bytes and the four check bytes.
  const std::size_t whole = f.size() >= 2 ? std::size_t{static_cast<std::uint8_t>(f[1])} + 10 : 11;
  return whole > f.size() ? whole - f.size() : 0;
}

void ClearReceiveState(Context& ctx) {
  // The ring indices are zeroed too, so unread reply bytes are dropped. LastReplyCode,
  // ExpectPrefix and PendingHeader are left as they are.
  ctx.RxFrame.clear();
  ctx.RxCount = 0;
  ctx.RxRing.Head = 0;
  ctx.RxRing.Tail = 0;
  ctx.HexRx.Count = 0;
  ctx.HidRx.ReadPos = 0;
  ctx.HidRx.Count = 0;
}

}  // namespace quillon
