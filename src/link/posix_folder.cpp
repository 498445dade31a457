#include "link/posix_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/helpers.h"

namespace quillon {
namespace {

bool EndsWithCaseBlind(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return UpperText(name.substr(name.size() - suffix.size())) == UpperText(suffix);
}

}  // namespace

PosixFolder::~PosixFolder() {
  if (dir_ >= 0) ::close(dir_);
}

bool PosixFolder::Open(const std::string& path) {
  if (dir_ >= 0) ::close(dir_);
  dir_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  error_.clear();
  return true;
}

int PosixFolder::OpenBeneath(const std::string& name) const {
  // Non-blocking, so that a FIFO given a served name cannot hold the server; no controlling
  // terminal from a terminal device either (those are refused below anyway).
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir_, name.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // No openat2: a plain name, and no symbolic link followed at all.
  if (name.find('/') != std::string::npos || name == "..") {
    errno = EXDEV;
    return -1;
  }
  return ::openat(dir_, name.c_str(), flags | O_NOFOLLOW);
}

ServedFolder::ReadResult PosixFolder::ReadFile(std::string_view name, std::uint32_t limit,
                                               std::vector<std::uint8_t>& data) {
  data.clear();
  if (dir_ < 0 || name.empty() || name.find('\0') != std::string_view::npos) return ReadResult::Unreadable;
  const int fd = OpenBeneath(std::string(name));
  if (fd < 0) return ReadResult::Unreadable;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::Unreadable;
  if (st.st_size > static_cast<off_t>(limit)) return ReadResult::TooLarge;
  // The file may change while it is read: what is read up to its end counts, and a file that
  // grew past the limit meanwhile is too large.
  // One byte more than the file holds, so that its end is seen without growing the buffer.
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (data.size() > limit) break;
      data.resize(std::min<std::size_t>(std::size_t{limit} + 1, data.size() + 65536));
    }
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      data.clear();
      return ReadResult::Unreadable;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) {
    data.clear();
    return ReadResult::TooLarge;
  }
  data.resize(got);
  return ReadResult::Read;
}

std::uint64_t PosixFolder::LargestFile(std::string_view suffix) {
  if (dir_ < 0) return 0;
  const int copy = ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return 0;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return 0;
  }
  std::uint64_t largest = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!EndsWithCaseBlind(name, suffix)) continue;
    struct stat st{};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    largest = std::max(largest, static_cast<std::uint64_t>(st.st_size));
  }
  ::closedir(dir);
  return largest;
}

}  // namespace quillon
