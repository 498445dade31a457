/*
 * Checks ReadVersionText, which looks for a version mark shortly after kAppendedDataOffset and
 * falls back to "1.08" when no usable mark is found or the executable cannot be read. A mark
 * counts only when its two copies match and hold digits; a build of 000 is dropped, and a broken
 * mark is skipped so a later one can still be found.
 */
#include "firmware/version_mark.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware/container.h"
#include "support/test_support.h"

namespace quillon {
namespace {

// An executable with the given bytes written at the appended-data offset + at.
test::Bytes WithBytesAt(std::size_t at, const std::string& text) {
  test::Bytes file = test::SampleBase();
  // Spaces fill up to offset + at, and 64 zero bytes follow the text.
  file.resize(static_cast<std::size_t>(kAppendedDataOffset) + at, 0x20);
  file.insert(file.end(), text.begin(), text.end());
  file.resize(file.size() + 64, 0);
  return file;
}

TEST(VersionMark, ReadsTheMarkNearTheAppendedDataOffset) {
  // The mark is 28 characters long, so at 8192 - 28 it ends exactly 8192 bytes after the offset
  // and is read; one byte later it is not.
  const struct {
    const char* what;
    std::size_t at;
    std::string content;
    std::string version;
  } cases[] = {
      {"plain", 0, "####/1.09.042==1.09.042/####", "1.09.042"},
      {"build 000 is left out", 0, "####/2.01.000==2.01.000/####", "2.01"},
      {"late but within reach", 8192 - 28, "####/1.09.042==1.09.042/####", "1.09.042"},
      {"out of reach", 8192 - 27, "####/1.09.042==1.09.042/####", "1.08"},
      {"copies differ", 0, "####/1.09.042==1.09.043/####", "1.08"},
      {"a broken mark is skipped", 0, "####/1.09.042==1.09.043/####..####/3.10.100==3.10.100/####", "3.10.100"},
      {"not a version", 0, "####/1.0x.042==1.0x.042/####", "1.08"},
      {"none", 0, "", "1.08"},
  };
  for (const auto& c : cases) {
    test::MemoryProgramFiles files;
    files.Executable = WithBytesAt(c.at, c.content);
    EXPECT_EQ(ReadVersionText(files), c.version) << c.what;
  }
}

TEST(VersionMark, UnreadableExecutableGivesTheDefault) {
  test::MemoryProgramFiles files;
  files.ExecutableMissing = true;
  EXPECT_EQ(ReadVersionText(files), "1.08");
}

TEST(VersionMark, PackerMarkIsFound) {
  test::MemoryProgramFiles files;
  // MakeBundle's second argument writes the mark the packer leaves, which is found as well.
  files.Executable = test::MakeBundle({{2, test::DescribedPayload(2, 157)}}, "1.10.007");
  EXPECT_EQ(ReadVersionText(files), "1.10.007");
}

}  // namespace
}  // namespace quillon
