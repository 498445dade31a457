// The program's own files on Linux: the executable through /proc/self/exe, resources first
// from a bundle's appended resources, then from the resources built into the program.
#pragma once

#include "core/program_files.h"

namespace quillon {

class QtProgramFiles final : public ProgramFiles {
 public:
  // executablePath empty: the running program's own file.
  explicit QtProgramFiles(std::string executablePath = {});
  std::string ExecutablePath() const override { return path_; }
  std::unique_ptr<RandomAccessFile> OpenExecutable() override;
  std::optional<std::vector<std::uint8_t>> ReadResource(std::string_view name) override;

 private:
  std::string path_;
};

// Full path of the running program's executable.
std::string OwnExecutablePath();

}  // namespace quillon
