#include "core/image_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quillon {

ImageBuffer::ImageBuffer() {
  // Anonymous private mapping: zero-filled and not resident until written.
  void* p = ::mmap(nullptr, kImageBufferSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Large pages cut the cost of faulting in a 16 MiB image; where they are not available
  // the buffer simply uses ordinary pages.
  ::madvise(p, kImageBufferSize, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(p);
}

ImageBuffer::~ImageBuffer() { ::munmap(data_, kImageBufferSize); }

void ImageBuffer::NoteWritten(std::size_t end) {
  written_ = std::max(written_, std::min(end, kImageBufferSize));
}

void ImageBuffer::CopyFrom(const ImageBuffer& other) {
  if (&other == this) return;
  // Beyond other's written part both buffers hold what they held; bytes of this buffer
  // written earlier past that point must become zero like other's.
  std::memcpy(data_, other.data_, other.written_);
  if (written_ > other.written_) std::memset(data_ + other.written_, 0, written_ - other.written_);
  written_ = std::max(written_, other.written_);
}

}  // namespace quillon
