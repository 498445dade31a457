// A fixed 16 MiB firmware buffer. The memory is reserved once but only the pages that a
// load writes become resident, so the image and the 28 store slots cost what they hold.
// Bytes beyond a payload keep whatever an earlier load left, as with a plain buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillon {

inline constexpr std::size_t kImageBufferSize = 16u * 1024u * 1024u;

class ImageBuffer {
 public:
  ImageBuffer();
  ~ImageBuffer();
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  static constexpr std::size_t size() { return kImageBufferSize; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::span<std::uint8_t> span() { return {data_, kImageBufferSize}; }
  std::span<const std::uint8_t> span() const { return {data_, kImageBufferSize}; }

  // Records that bytes [0, end) may have been written; end is clamped to the buffer size.
  void NoteWritten(std::size_t end);
  // End of the part that has ever been written; all bytes from here on are still zero.
  std::size_t WrittenEnd() const { return written_; }
  // Makes this buffer an exact copy of other (touching only what other ever wrote).
  void CopyFrom(const ImageBuffer& other);

 private:
  std::uint8_t* data_;
  std::size_t written_ = 0;
};

}  // namespace quillon
