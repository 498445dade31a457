// The expander file server's records: the cache of the files a control panel has asked for,
// and the folder they are read from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Files the server keeps at once, and the largest file it serves.
inline constexpr std::size_t kFileServerSlots = 24;
inline constexpr std::uint32_t kFileServerFileLimit = 16777216;

enum class ServedFileStatus : std::uint8_t { Loaded = 0, TooLarge = 1, NotFound = 2 };

// One cached file. Data holds the whole file when Status is Loaded; it grows to the file's
// size when the file is read, so the cache costs only what the panel has asked for.
struct ServedFile {
  std::string Name;  // empty = a free slot
  std::uint32_t Size = 0;
  std::uint32_t Served = 0;  // bytes sent so far, for the progress text
  ServedFileStatus Status = ServedFileStatus::Loaded;
  std::vector<std::uint8_t> Data;
};

struct FileServerCacheRecord {
  std::array<ServedFile, kFileServerSlots> Slots;
};

// The folder the file server reads from. Names are plain file names of that folder: nothing
// outside it can be read through this seam.
class ServedFolder {
 public:
  enum class ReadResult { Read, TooLarge, Unreadable };
  virtual ~ServedFolder() = default;
  // Reads the file name whole into data when it is a regular file of at most limit bytes.
  // Unreadable for a name that is not a plain file name of the folder, a missing file, a
  // directory, a device, or a read error. May throw std::bad_alloc.
  virtual ReadResult ReadFile(std::string_view name, std::uint32_t limit, std::vector<std::uint8_t>& data) = 0;
  // Size of the largest regular file of the folder whose name ends with suffix, compared
  // without regard to case; 0 when there is none.
  virtual std::uint64_t LargestFile(std::string_view suffix) = 0;
};

}  // namespace quillon
