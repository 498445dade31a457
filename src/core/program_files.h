// The updater reads only its own executable (with the firmware containers appended
// behind it) and its own resources. This is the seam to those files, so that the loader
// can be run against any bundle in tests and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A file read at explicit offsets. ReadAt returns the number of bytes read (short at the
// end of the file) and throws std::runtime_error on an I/O error.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  virtual std::int64_t Size() const = 0;
  virtual std::size_t ReadAt(std::int64_t offset, std::uint8_t* dst, std::size_t count) = 0;
};

class ProgramFiles {
 public:
  virtual ~ProgramFiles() = default;
  // Full path of the program's own executable.
  virtual std::string ExecutablePath() const = 0;
  // Opens the executable for shared reading; nullptr when it cannot be opened.
  virtual std::unique_ptr<RandomAccessFile> OpenExecutable() = 0;
  // A program resource of type "Data"; the name is matched without regard to case.
  virtual std::optional<std::vector<std::uint8_t>> ReadResource(std::string_view name) = 0;
};

// A plain file on disk.
std::unique_ptr<RandomAccessFile> OpenDiskFile(const std::string& path);

// Reads sequentially from a RandomAccessFile through a buffer, for the byte-at-a-time scans.
class BufferedReader {
 public:
  BufferedReader(RandomAccessFile& file, std::int64_t position);
  std::int64_t Position() const { return position_; }
  void Seek(std::int64_t position);
  // False at the end of the file.
  bool ReadByte(std::uint8_t& out);
  // Reads up to count bytes; returns how many were read.
  std::size_t Read(std::uint8_t* dst, std::size_t count);

 private:
  RandomAccessFile& file_;
  std::int64_t position_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t bufferStart_ = 0;
  std::size_t bufferFill_ = 0;
};

}  // namespace quillon
