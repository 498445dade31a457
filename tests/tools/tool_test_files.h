// Small helpers for the packaging tool tests: a failing file, a scratch directory that
// removes itself, and little-endian reads.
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

#include "core/program_files.h"
#include "support/test_support.h"

namespace quillon::testing_tools {

using Bytes = std::vector<std::uint8_t>;
using test::MemoryFile;
using test::ReadFile;
using test::WriteFile;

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


// Names parameterised tests by the Name member of their case.
struct CaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.Name;
  }
};

inline std::uint32_t LittleEndian32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 |
         static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

}  // namespace quillon::testing_tools
