// The enciphered frames of the handshake that starts the boot loaders of the enciphered
// family. A frame is FF FF FF FF, two length bytes and the enciphered body: four random bytes,
// the data, random padding up to 12 bytes, and a CRC-32 (MPEG-2: no reflection, no final
// inversion) over the length bytes and the plain body, most significant byte first. The
// updater's length high byte carries 0x80; the device's is 0 (its data is at most 247 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "protocol/block_cipher.h"

namespace quillon {

// Longest data of a frame from the updater (the frame stays within 255 bytes) and from the
// device.
inline constexpr std::size_t kCipherSendMax = 241;
inline constexpr std::size_t kCipherReceiveMax = 247;
// The flag in the length high byte of the updater's frames.
inline constexpr std::uint8_t kCipherFromPcFlag = 0x80;

// Who sent a frame: it decides the length high byte.
enum class CipherSide : std::uint8_t { Updater, Device };

// Length of the enciphered body that carries n data bytes.
std::size_t CipherBodySize(std::size_t n);

// A whole frame carrying data, enciphered with key; random supplies the random and padding
// bytes. data is cut to the side's longest.
std::string SealCipherFrame(std::string_view data, CipherSide side, std::string_view key,
                            const std::function<std::uint8_t()>& random);

// Finds frames in a byte stream: the header, a length the side may send, the body; a frame
// whose CRC does not match after deciphering is dropped and the search goes on.
class CipherFrameReader {
 public:
  CipherFrameReader(CipherSide from, std::string_view key) : from_(from), key_(key) {}
  // Takes one received byte; the frame's data when it completes a valid frame.
  std::optional<std::string> Feed(std::uint8_t b);
  // Forgets a frame in progress.
  void Reset();

 private:
  enum class Stage : std::uint8_t { Header, LengthLow, Body };
  CipherSide from_;
  std::string key_;
  BlockCipher cipher_;
  Stage stage_ = Stage::Header;
  int ffCount_ = 0;
  std::uint8_t high_ = 0;
  std::uint8_t low_ = 0;
  std::size_t length_ = 0;
  std::string body_;
};

// Sends data (0..241 bytes) as one frame enciphered with the send key, random bytes from the
// run's generator.
void sendCipherFrame(Context& ctx, std::string_view data);
// Listens for one valid frame from the device for up to 1200 ms (the countdown of 1400 ms
// falling below 200) and returns its data deciphered with the receive key; empty when none
// came, or on Stop.
std::string receiveCipherFrame(Context& ctx);

}  // namespace quillon
