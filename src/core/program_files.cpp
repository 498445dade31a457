/*
 * Provides the disk-backed RandomAccessFile and the BufferedReader that scans such a file.
 * DiskFile owns a descriptor opened read-only and closes it when destroyed; every read goes
 * through pread at an explicit offset, so no file position is shared between readers.
 * BufferedReader keeps its own position and a 4096-byte window into the file: ReadByte refills the
 * window whenever the position leaves it, while Read skips the window and reads straight into the
 * caller's memory.
 */
#include "core/program_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quillon {
namespace {

class DiskFile final : public RandomAccessFile {
 public:
  explicit DiskFile(int fd) : fd_(fd) {}
  ~DiskFile() override { ::close(fd_); }
  // Copying is deleted so that the descriptor is closed exactly once.
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  std::int64_t Size() const override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("cannot read file size");
    return static_cast<std::int64_t>(st.st_size);
  }

  std::size_t ReadAt(std::int64_t offset, std::uint8_t* dst, std::size_t count) override {
    if (offset < 0) throw std::runtime_error("negative file offset");
    std::size_t done = 0;
    while (done < count) {
      const std::int64_t at = offset + static_cast<std::int64_t>(done);
      // pread may return fewer bytes than asked for, so the loop continues from where it stopped;
      // EINTR is retried and any other error throws with the system's error text.
      const ssize_t got = ::pread(fd_, dst + done, count - done, static_cast<off_t>(at));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("read error: ") + std::strerror(errno));
      }
      // Zero bytes means end of file, so the short count is returned instead of looping forever.
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
};

constexpr std::size_t kReaderBuffer = 4096;

}  // namespace

std::unique_ptr<RandomAccessFile> OpenDiskFile(const std::string& path) {
  // O_CLOEXEC stops the descriptor from passing into programs started by exec; a failed open gives
  // nullptr and no error detail.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<DiskFile>(fd);
}

BufferedReader::BufferedReader(RandomAccessFile& file, std::int64_t position)
    : file_(file), position_(position), buffer_(kReaderBuffer) {}

void BufferedReader::Seek(std::int64_t position) { position_ = position; }

bool BufferedReader::ReadByte(std::uint8_t& out) {
  // The window covers [bufferStart_, bufferStart_ + bufferFill_), which is empty at first, so the
  // first call always reads. Example: after a window at 0 holding 4096 bytes, position 5000
  // refills it from 5000.
  if (position_ < bufferStart_ ||
      position_ >= bufferStart_ + static_cast<std::int64_t>(bufferFill_)) {
    if (position_ < 0) return false;
    bufferStart_ = position_;
    bufferFill_ = file_.ReadAt(position_, buffer_.data(), buffer_.size());
    // At end of file bufferFill_ stays 0, so the next call tries the file again.
    if (bufferFill_ == 0) return false;
  }
  out = buffer_[static_cast<std::size_t>(position_ - bufferStart_)];
  ++position_;
  return true;
}

std::size_t BufferedReader::Read(std::uint8_t* dst, std::size_t count) {
  if (position_ < 0) return 0;
  // The window is neither used nor moved here; a later ReadByte still serves from it if the new
  // position falls inside it.
  const std::size_t got = file_.ReadAt(position_, dst, count);
  position_ += static_cast<std::int64_t>(got);
  return got;
}

}  // namespace quillon
