// The device's side of the hex text framing of types 24 and 86: every byte the updater sends
// reaches the device inside a text frame (00 "FLW", three count digits, two digits per byte,
// two check digits, "X"), and every byte the device sends goes out in one (00 "fl", count,
// data and check digits, "X"). Digits are upper-case hexadecimal; the check runs the hex sum
// from 7 over the count and data characters. Written from the device's point of view.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/device_link.h"

namespace quillon::sim {

// The most bytes one text frame carries, either way.
inline constexpr std::size_t kHexTextMaxBytes = 255;

// Reads the updater's text frames from the line. A 00 starts a frame; the frame is judged as
// its characters come, so a wrong mark, a character that is no upper-case hexadecimal digit
// or a count beyond kHexTextMaxBytes drops it at once (Broken), and a frame whose check digits
// disagree is dropped at its "X" (BadCheck). Bytes outside frames are line noise and ignored.
class HexTextReader {
 public:
  FrameEvent Feed(std::uint8_t b);
  // The bytes of the last good frame.
  const std::string& Payload() const { return payload_; }
  // Why the last frame was dropped.
  std::string_view Why() const { return why_; }
  bool InFrame() const { return inFrame_; }
  void Reset();

 private:
  FrameEvent Drop(std::string_view why);

  bool inFrame_ = false;
  std::string text_;
  std::size_t count_ = 0;
  std::string payload_;
  std::string why_;
};

// The device's text frames carrying bytes: one frame per kHexTextMaxBytes, nothing for none.
std::string HexTextFrames(std::string_view bytes);

}  // namespace quillon::sim
