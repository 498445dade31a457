// The folder the expander file server reads from, on a POSIX file system.
//
// The folder is opened once, when the server starts, and every file is opened relative to
// that descriptor with openat2 and RESOLVE_BENEATH: the kernel refuses any name, symbolic
// link or ".." that would resolve outside the folder. Kernels without openat2 get openat
// with O_NOFOLLOW and names without "/". Only regular files are read; a FIFO or a device
// with a served name is never opened for blocking reads.
#pragma once

#include <string>

#include "core/file_server_cache.h"

namespace quillon {

class PosixFolder final : public ServedFolder {
 public:
  PosixFolder() = default;
  ~PosixFolder() override;
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  // Opens the folder at path; false (with Error()) when it cannot be opened.
  bool Open(const std::string& path);
  const std::string& Error() const { return error_; }

  ReadResult ReadFile(std::string_view name, std::uint32_t limit, std::vector<std::uint8_t>& data) override;
  std::uint64_t LargestFile(std::string_view suffix) override;

 private:
  int OpenBeneath(const std::string& name) const;
  int dir_ = -1;
  std::string error_;
};

}  // namespace quillon
