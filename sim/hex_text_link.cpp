/*
 * Reads the updater's hex text frames one byte at a time and builds the device's frames.
 * HexTextReader keeps the characters of the open frame in text_ and checks each new one against
 * its position: mark, three count digits, two digits per data byte, two check digits, then "X".
 * count_ is known only once the third count digit arrives, and until then the data span counts as
 * empty. HexTextFrames goes the other way, encoding bytes into frames with the same digits and
 * check.
 */
#include "sim/hex_text_link.h"

#include <algorithm>

#include "core/checks.h"

namespace quillon::sim {
namespace {

// The updater's frames begin 00 "FLW"; the device's begin 00 "fl".
constexpr std::string_view kHostMark{"\0FLW", 4};
constexpr std::string_view kDeviceMark{"\0fl", 3};
// Three hex digits could count up to 0xFFF, but Feed drops any count above kHexTextMaxBytes.
constexpr std::size_t kCountDigits = 3;

// The value of an upper-case hexadecimal digit; -1 for any other character.
int DigitValue(char c) {
  // Lower-case digits are rejected, so "0a" breaks a frame.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller must have checked both characters; Feed validates every digit before it reads a pair.
int PairValue(std::string_view text, std::size_t at) {
  return DigitValue(text[at]) * 16 + DigitValue(text[at + 1]);
}

// The check runs over the characters themselves, not over the byte values they spell.
std::uint8_t TextSum(std::string_view characters) {
  std::uint8_t sum = kHexSumStart;
  for (char c : characters) HexSumStep(sum, static_cast<std::uint8_t>(c));
  return sum;
}

// Only the low four bits are used, so Digit(n >> 4) yields the middle digit of a count.
char Digit(std::size_t v) { return "0123456789ABCDEF"[v & 0xFu]; }
char HighDigit(std::uint8_t v) { return Digit(static_cast<std::size_t>(v) >> 4u); }

}  // namespace

void HexTextReader::Reset() {
  inFrame_ = false;
  text_.clear();
  count_ = 0;
}

FrameEvent HexTextReader::Drop(std::string_view why) {
  why_ = why;
  Reset();
  return FrameEvent::Broken;
}

FrameEvent HexTextReader::Feed(std::uint8_t b) {
  const char c = static_cast<char>(b);
  if (b == 0) {
    // A 00 always starts a frame; one that was still open is cut short.
    const bool cut = inFrame_;
    // The reader is reset before the 00 is pushed, so the new frame's text starts at index 0. A
    // cut frame is reported Broken while the new frame is already open.
    Reset();
    inFrame_ = true;
    text_.push_back(c);
    if (cut) {
      why_ = "frame cut short";
      return FrameEvent::Broken;
    }
    return FrameEvent::None;
  }
  if (!inFrame_) return FrameEvent::None;
  const std::size_t at = text_.size();
  text_.push_back(c);
  // Index 0 already holds the 00, so this checks "FLW" at indices 1 to 3.
  if (at < kHostMark.size()) {
    return c == kHostMark[at] ? FrameEvent::None : Drop("no frame mark");
  }
  // For example, count "002" puts the data digits at 7 to 10, the check digits at 11 and 12, and
  // the "X" at 13.
  const std::size_t countEnd = kHostMark.size() + kCountDigits;
  const std::size_t dataEnd = countEnd + 2 * count_;
  const std::size_t checkEnd = dataEnd + 2;
  if (at < checkEnd) {
    if (DigitValue(c) < 0) return Drop("not an upper-case hexadecimal digit");
    // On the third count digit, at index 6, the count is read from indices 4 to 6. A count of
    // "000" makes a frame with no data.
    if (at + 1 == countEnd) {
      count_ = 0;
      for (std::size_t i = kHostMark.size(); i < countEnd; ++i)
        count_ = count_ * 16 + static_cast<std::size_t>(DigitValue(text_[i]));
      if (count_ > kHexTextMaxBytes) return Drop("count beyond one frame");
    }
    return FrameEvent::None;
  }
  if (c != 'X') return Drop("no end mark");
  const std::string_view text{text_};
  const std::uint8_t sum = TextSum(text.substr(kHostMark.size(), dataEnd - kHostMark.size()));
  // A bad check gives BadCheck rather than Broken, and payload_ keeps the bytes of the last good
  // frame.
  if (PairValue(text, dataEnd) != sum) {
    why_ = "check digits";
    Reset();
    return FrameEvent::BadCheck;
  }
  payload_.clear();
  for (std::size_t i = countEnd; i < dataEnd; i += 2) payload_.push_back(static_cast<char>(PairValue(text, i)));
  Reset();
  return FrameEvent::Frame;
}

std::string HexTextFrames(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kHexTextMaxBytes);
    // A full chunk of 255 bytes gets count "0FF", and 300 bytes make frames counted 255 and 45
    // ("02D"). Empty input yields an empty string.
    std::string digits{Digit(n >> 8), Digit(n >> 4), Digit(n)};
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::uint8_t>(bytes[i]);
      digits.push_back(HighDigit(v));
      digits.push_back(Digit(v));
    }
    const std::uint8_t sum = TextSum(digits);
    out.append(kDeviceMark);
    out.append(digits);
    out.push_back(HighDigit(sum));
    out.push_back(Digit(sum));
    out.push_back('X');
    bytes.remove_prefix(n);
  }
  return out;
}

}  // namespace quillon::sim
