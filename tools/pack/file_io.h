// File reading and writing for the packaging tools: inputs are read with a size limit so
// that a wrong file never fills the memory, and outputs appear only when they are complete.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "tools/pack/bundle.h"

namespace quillon::pack {

// Which file a name leads to, whatever the name: two names of one file (a symbolic or hard
// link, "./x" and "x") have the same identity.
struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An input of a tool as the refusal of an output that is one of them names it.
struct InputFile {
  std::string Role;  // "the base executable", "the payload", ...
  std::string Path;
  FileIdentity Identity;
};

// The whole file, or PackError naming it: "cannot read" with the system's reason, or
// tooLarge when it holds more than limit bytes. identity, when given, receives the identity
// of the file that was read.
inline Bytes ReadInputFile(const std::string& path, std::size_t limit, const std::string& tooLarge,
                           FileIdentity* identity = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PackError("cannot read " + path + ": " + std::strerror(errno));
  if (identity != nullptr) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      throw PackError("cannot read " + path + ": " + std::strerror(error));
    }
    *identity = {st.st_dev, st.st_ino};
  }
  Bytes data;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw PackError("cannot read " + path + ": " + std::strerror(error));
    }
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    if (count > limit - data.size()) {
      ::close(fd);
      throw PackError(path + ": " + tooLarge);
    }
    data.insert(data.end(), chunk, chunk + count);
  }
  ::close(fd);
  return data;
}

// Refuses an output that already exists as something other than a regular file (a device,
// a folder, a FIFO; also through a symbolic link), which the rename of WriteFileAtomically
// would replace, and an output that is one of the inputs, which would be lost.
inline void CheckOutputFile(const std::string& path, const std::vector<InputFile>& inputs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) return;  // a new file, or a link to none
    throw PackError("cannot use output " + path + ": " + std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) throw PackError("output " + path + " exists and is not a regular file");
  const FileIdentity output{st.st_dev, st.st_ino};
  for (const InputFile& input : inputs)
    if (input.Identity == output)
      throw PackError("output " + path + " is the same file as " + input.Role + " " + input.Path);
}

// Writes bytes to a temporary file beside path and renames it over path, so that path
// either keeps its old contents or gets all of the new ones. Refuses what CheckOutputFile
// refuses. Throws PackError.
inline void WriteFileAtomically(const std::string& path, const Bytes& bytes, mode_t mode,
                                const std::vector<InputFile>& inputs = {}) {
  if (path.empty()) throw PackError("empty output file name");
  CheckOutputFile(path, inputs);
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) throw PackError("output " + path + " names a directory");
  std::string temp = dir + "/." + leaf + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw PackError("cannot create a file in " + dir + ": " + std::strerror(errno));
  auto fail = [&](const std::string& what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw PackError(what + " " + path + ": " + std::strerror(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    done += static_cast<std::size_t>(put);
  }
  if (::fchmod(fd, mode) != 0) fail("cannot set the mode of");
  if (::fsync(fd) != 0) fail("cannot write");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw PackError("cannot write " + path + ": " + std::strerror(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw PackError("cannot write " + path + ": " + std::strerror(error));
  }
}

// Exit code of a refused run of a packaging tool.
inline constexpr int kExitRefused = 2;

// Runs a tool's main part: any refusal or failure becomes "<tool>: <reason>" on standard
// error and the exit code kExitRefused.
template <class Main>
int RunTool(const char* tool, Main&& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    std::cerr << tool << ": out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << '\n';
  }
  return kExitRefused;
}

}  // namespace quillon::pack
