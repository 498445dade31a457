// The device's side of the link framing: the descrambler of the boot loaders, the reader of
// the stuffed command frames, the reader of the unaddressed FF frames, and the FF frames the
// device answers with. Written from the device's point of view; it shares only the check
// functions and the scrambler constants with the updater.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sim {

// The boot loader's descrambler: the inverse of the updater's link scrambler, keyed the same
// way (the key moves on with every byte it descrambles).
class Descrambler {
 public:
  void SetKey(std::uint32_t key) {
    key_ = key;
    on_ = true;
  }
  void Off() { on_ = false; }
  bool On() const { return on_; }
  std::uint32_t Key() const { return key_; }
  // The plain byte of a byte from the wire (unchanged while off).
  std::uint8_t Plain(std::uint8_t wire);

 private:
  std::uint32_t key_ = 0;
  bool on_ = false;
};

// What a frame reader made of the bytes it was given.
enum class FrameEvent {
  None,         // nothing complete yet
  Frame,        // a frame with a good check: Payload() holds its message
  BadCheck,     // a complete frame whose check or length did not hold; dropped
  Broken,       // a frame cut short by bytes that cannot stand inside one; dropped
};

// Reads stuffed frames (00 00 00, length, bytes with 00 -> 00 55, two check bytes, 00 69)
// from the line. The length byte travels plain; the message and check bytes pass through the
// descrambler when it is on. Bytes outside frames are left to the caller.
class StuffedFrameReader {
 public:
  FrameEvent Feed(std::uint8_t b, Descrambler& descrambler);
  // True while a frame is being received (from its 00 00 00 on).
  bool InFrame() const { return inBody_; }
  const std::string& Payload() const { return payload_; }
  void Reset();

 private:
  FrameEvent Complete(Descrambler& descrambler);

  bool inBody_ = false;
  bool afterZero_ = false;
  int zeros_ = 0;
  std::string body_;
  std::string payload_;
};

// Decodes one whole stuffed frame held in bytes (the inner frame of a routed command), plain.
// True with the message in payload when it is a single good frame.
bool DecodeStuffedFrame(std::string_view bytes, std::string& payload);

// Reads unaddressed FF frames (FF FF 00 00 L FF m.. CH CL) from the line.
class FfFrameReader {
 public:
  FrameEvent Feed(std::uint8_t b);
  const std::string& Payload() const { return payload_; }
  // True while part of a frame has been received.
  bool Pending() const { return !frame_.empty(); }
  void Reset() { frame_.clear(); }

 private:
  std::string frame_;
  std::string payload_;
};

// Reads the "VG" frames that wrap the commands of the family-H devices ("VG", a 16-bit length
// high byte first counting the bytes after it, the mark byte, the message, the 16-bit VG check
// over mark and message, high byte first). Bytes outside frames are handed back to the caller.
class VgFrameReader {
 public:
  explicit VgFrameReader(std::uint8_t mark) : mark_(mark) {}
  // One byte from the line; bytes that turn out to stand outside a frame go to outside.
  // BadCheck: a complete frame whose check or mark did not hold; Broken: a length that no
  // frame can have.
  FrameEvent Feed(std::uint8_t b, std::string& outside);
  // The message of the last good frame (without its mark).
  const std::string& Payload() const { return payload_; }
  // True while part of a frame has been received.
  bool Pending() const { return !frame_.empty(); }
  void Reset() { frame_.clear(); }

 private:
  std::uint8_t mark_;
  std::string frame_;
  std::string payload_;
};

// A "VG" frame around message with the mark byte (the updater's side, for tests and tools).
std::string VgFrame(std::string_view message, std::uint8_t mark);

// An FF frame carrying reply (the device's answers in that family): unaddressed (address 0),
// or from a module's own bus address on the expander bus.
std::string FfFrame(std::string_view reply, std::uint16_t address = 0);

// The device's 8-bit identification sum: the sum of all bytes, modulo 256.
std::uint8_t ByteSum(std::string_view bytes);

// Text for a command log: printable ASCII as it is, every other byte (and the backslash) as \xNN.
std::string Printable(std::string_view bytes);
// A JSON string literal of the text, quotes included; bytes outside printable ASCII as \u00NN.
std::string JsonText(std::string_view text);

}  // namespace quillon::sim
