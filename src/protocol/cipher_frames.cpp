/*
 * Seals and finds the enciphered handshake frames, and sends or receives one over the run's link.
 * SealCipherFrame builds the plain body, takes a CRC over the length bytes and body, enciphers the
 * body and puts the clear header in front. CipherFrameReader moves through header, length and body
 * stages one byte at a time, then deciphers and checks the CRC. sendCipherFrame and
 * receiveCipherFrame tie these to the run's random generator, the settings keys, the link and the
 * countdown.
 */
#include "protocol/cipher_frames.h"

#include <algorithm>

#include "core/checks.h"
#include "core/settings.h"
#include "core/stage_helpers.h"
#include "link/serial_link.h"
#include "protocol/frame_codec.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

// Four FF bytes are sent, but the reader needs only three before it takes the length.
constexpr std::size_t kHeaderFfs = 4;
// Header 0xFF bytes after which the next other byte is taken for the length.
constexpr int kFfsBeforeLength = 3;
// The body has four random bytes in front, four CRC bytes at the end, and at least twelve plain
// bytes before the CRC.
constexpr std::size_t kRandomHead = 4;
constexpr std::size_t kCrcBytes = 4;
constexpr std::size_t kPlainBeforeCrcMin = 12;
// The listening window: the countdown starts here and the wait ends when it falls below the
// end mark.
constexpr std::uint32_t kReceiveWindowMs = 1400;
constexpr std::uint32_t kReceiveEndMs = 200;

// Sealing and reading both use this CRC, so the length bytes are covered as well as the body.
std::uint32_t BodyCrc(std::uint8_t high, std::uint8_t low, std::string_view plain) {
  std::uint32_t crc = kCrc32Start;
  Crc32Step(crc, high);
  Crc32Step(crc, low);
  for (const char c : plain) Crc32Step(crc, static_cast<std::uint8_t>(c));
  return crc;
}

std::size_t MaxLength(CipherSide side) { return side == CipherSide::Updater ? kCipherSendMax : kCipherReceiveMax; }

}  // namespace

// The result includes the CRC. For example, 5 data bytes give max(13, 16) = 16, and 20 give 28.
std::size_t CipherBodySize(std::size_t n) { return std::max(n + kRandomHead + kCrcBytes, kPlainBeforeCrcMin + kCrcBytes); }

std::string SealCipherFrame(std::string_view data, CipherSide side, std::string_view key,
                            const std::function<std::uint8_t()>& random) {
  // Data is cut before its length is taken, so the header always matches what is sent.
  data = data.substr(0, MaxLength(side));
  const std::size_t n = data.size();
  // For example, the updater sending 10 bytes gives high 0x80 and low 0x0A.
  const auto high = static_cast<std::uint8_t>((n >> 8) + (side == CipherSide::Updater ? kCipherFromPcFlag : 0));
  const auto low = static_cast<std::uint8_t>(n & 0xFFu);
  std::string body;
  for (std::size_t i = 0; i < kRandomHead; ++i) body.push_back(static_cast<char>(random()));
  // The padding loop that follows adds random bytes until the body plus CRC reaches
  // CipherBodySize. With eight or more data bytes it adds none.
  body.append(data);
  while (body.size() + kCrcBytes < CipherBodySize(n)) body.push_back(static_cast<char>(random()));
  const std::uint32_t crc = BodyCrc(high, low, body);
  // The CRC is stored most significant byte first, which is the order Feed rebuilds it in.
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((crc >> shift) & 0xFFu));
  BlockCipher cipher;
  cipher.AesEncipher(body, key);
  // The FF header and the length bytes are added after enciphering, so they stay readable.
  std::string frame(kHeaderFfs, '\xFF');
  frame.push_back(static_cast<char>(high));
  frame.push_back(static_cast<char>(low));
  return frame + body;
}

// high_, low_ and length_ survive Reset; the Body stage reads them after calling it.
void CipherFrameReader::Reset() {
  stage_ = Stage::Header;
  ffCount_ = 0;
  body_.clear();
}

std::optional<std::string> CipherFrameReader::Feed(std::uint8_t b) {
  switch (stage_) {
    case Stage::Header:
      if (b == 0xFF) {
        // The count is capped at three, so a long run of FF bytes still leads straight to the
        // length.
        ffCount_ = std::min(ffCount_ + 1, kFfsBeforeLength);
      } else if (ffCount_ >= kFfsBeforeLength) {
        high_ = b;
        stage_ = Stage::LengthLow;
      } else {
        // A non-FF byte that comes before three FFs restarts the count.
        ffCount_ = 0;
      }
      return std::nullopt;
    case Stage::LengthLow: {
      low_ = b;
      // The updater's frames carry their flag in the high byte; a length the side never
      // sends starts the search over.
      const std::uint8_t flag = from_ == CipherSide::Updater ? kCipherFromPcFlag : 0;
      // For example, from the updater a high byte of 0x3F is below 0x80 and is rejected, while
      // 0x80 with low 0x0A gives length 10.
      if (high_ < flag) {
        Reset();
        return std::nullopt;
      }
      length_ = (std::size_t{static_cast<std::uint8_t>(high_ - flag)} << 8) | low_;
      if (length_ > MaxLength(from_)) {
        Reset();
        return std::nullopt;
      }
      body_.clear();
      stage_ = Stage::Body;
      return std::nullopt;
    }
    case Stage::Body: {
      body_.push_back(static_cast<char>(b));
      // Exactly CipherBodySize(length_) bytes are collected, the same size the sealing side
      // produces.
      if (body_.size() < CipherBodySize(length_)) return std::nullopt;
      // The body is moved out and the reader reset before checking, so a frame that fails its CRC
      // leaves the reader searching for the next header.
      std::string plain = std::move(body_);
      Reset();
      cipher_.AesDecipher(plain, key_);
      const std::size_t crcAt = plain.size() - kCrcBytes;
      std::uint32_t stored = 0;
      for (std::size_t i = crcAt; i < plain.size(); ++i) stored = (stored << 8) | static_cast<std::uint8_t>(plain[i]);
      if (stored != BodyCrc(high_, low_, std::string_view(plain).substr(0, crcAt))) return std::nullopt;
      // Skips the four random bytes and returns exactly length_ data bytes, which drops any
      // padding.
      return plain.substr(kRandomHead, length_);
    }
  }
  return std::nullopt;
}

void sendCipherFrame(Context& ctx, std::string_view data) {
  const std::string frame = SealCipherFrame(data, CipherSide::Updater, settings::kCipherSendKey,
                                            [&ctx] { return static_cast<std::uint8_t>(RunRandom(ctx, 256)); });
  // SendFrame still applies the link's send family around the enciphered frame.
  SendFrame(ctx, *ctx.Serial, frame, 0);
}

std::string receiveCipherFrame(Context& ctx) {
  CipherFrameReader reader(CipherSide::Device, settings::kCipherReceiveKey);
  // The countdown is set here; the loop gives up once it reads below 200 or TimedOut is set.
  ctx.Countdown = kReceiveWindowMs;
  for (;;) {
    IspTick(ctx);
    if (ctx.TimedOut || ctx.Countdown < kReceiveEndMs) return {};
    std::uint8_t b = 0;
    if (!LinkGetByte(ctx, b)) {
      IspIdle(ctx, ListeningLeft(ctx));
      continue;
    }
    // A frame that fails its CRC yields nothing from Feed, so listening goes on until a valid
    // frame arrives or the window ends.
    if (std::optional<std::string> data = reader.Feed(b)) return *data;
  }
}

}  // namespace quillon
