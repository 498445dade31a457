// Small file helpers for the packaging tool tests: an in-memory RandomAccessFile, a
// scratch directory that removes itself, and reading and writing whole files.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/program_files.h"

namespace quillon::testing_tools {

using Bytes = std::vector<std::uint8_t>;

class MemoryFile final : public RandomAccessFile {
 public:
  explicit MemoryFile(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::size_t ReadAt(std::int64_t offset, std::uint8_t* dst, std::size_t count) override {
    if (offset < 0) throw std::runtime_error("negative offset");
    const auto at = static_cast<std::size_t>(offset);
    if (at >= bytes_.size() || count == 0) return 0;
    const std::size_t n = std::min(count, bytes_.size() - at);
    std::memcpy(dst, bytes_.data() + at, n);
    return n;
  }

 private:
  Bytes bytes_;
};

// A file whose reads fail, as a disk error would.
class FailingFile final : public RandomAccessFile {
 public:
  explicit FailingFile(std::int64_t size) : size_(size) {}
  std::int64_t Size() const override { return size_; }
  std::size_t ReadAt(std::int64_t, std::uint8_t*, std::size_t) override {
    throw std::runtime_error("read error");
  }

 private:
  std::int64_t size_;
};

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-tools-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Names parameterised tests by the Name member of their case.
struct CaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.Name;
  }
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t LittleEndian32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

}  // namespace quillon::testing_tools
