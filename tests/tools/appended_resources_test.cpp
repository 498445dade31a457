// The resource directory behind the containers: written by the packer, read by the updater
// from a file it must not trust.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "firmware/appended_resources.h"
#include "tool_test_files.h"

namespace quillon {
namespace {

using testing_tools::Bytes;
using testing_tools::FailingFile;
using testing_tools::MemoryFile;

// Filler before the first resource's data, so the offsets in the directory are not zero: MODUP2's
// data starts at 40.
constexpr std::size_t kPrefix = 40;

// Some leading bytes, then the data of "MODUP2" (10 bytes), "Icon" (3) and "Empty" (0),
// then the directory and footer.
Bytes SampleFile() {
  // The data follows the prefix in listed order: MODUP2 at 40 to 49, Icon at 50 to 52, and Empty
  // with no bytes at 53. kPrefix tells the block builder where that data begins.
  const std::vector<AppendedResource> resources = {
      {"MODUP2", Bytes(10, 0xA1)}, {"Icon", {1, 2, 3}}, {"Empty", {}}};
  Bytes file(kPrefix, 0xEE);
  for (const auto& r : resources) file.insert(file.end(), r.Data.begin(), r.Data.end());
  const Bytes block = MakeAppendedResourceBlock(resources, kPrefix);
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

std::optional<Bytes> Read(const Bytes& bytes, std::string_view name) {
  MemoryFile file(bytes);
  return ReadAppendedResource(file, name);
}

// Positions inside SampleFile's directory.
constexpr std::size_t kDirectory = kPrefix + 13;
// After the 4-byte count: 53 + 4 = 57.
constexpr std::size_t kFirstNameLength = kDirectory + 4;
// Skips the name-length byte and the 6 bytes of "MODUP2", giving 64. The offset field is 8 bytes
// wide, so the length field is at 72.
constexpr std::size_t kFirstOffset = kFirstNameLength + 1 + 6;
constexpr std::size_t kFirstLength = kFirstOffset + 8;

// Writes width bytes, low byte first. at() throws if the write would fall outside the file.
void PutLittleEndian(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i, value >>= 8) bytes.at(at + static_cast<std::size_t>(i)) =
      static_cast<std::uint8_t>(value & 0xFF);
}

TEST(AppendedResourcesTest, BlockDescribesTheDataInOrder) {
  const Bytes file = SampleFile();
  const Bytes block(file.begin() + kDirectory, file.end());
  // Count, three entries (name length, name, offset, length), footer.
  ASSERT_EQ(block.size(), 4u + (1 + 6 + 12) + (1 + 4 + 12) + (1 + 5 + 12) + 16);
  EXPECT_EQ(testing_tools::LittleEndian32(block, 0), 3u);
  EXPECT_EQ(std::string(block.end() - 16, block.end() - 8), "QLNRSDIR");
  // Only the low 32 bits of the 8-byte directory offset are compared.
  EXPECT_EQ(testing_tools::LittleEndian32(block, block.size() - 8), kDirectory);
  EXPECT_EQ(testing_tools::LittleEndian32(file, kFirstOffset), kPrefix);
  EXPECT_EQ(testing_tools::LittleEndian32(file, kFirstLength), 10u);
}

TEST(AppendedResourcesTest, FindsResourcesWithoutRegardToCase) {
  const Bytes file = SampleFile();
  EXPECT_EQ(Read(file, "MODUP2"), Bytes(10, 0xA1));
  EXPECT_EQ(Read(file, "modup2"), Bytes(10, 0xA1));
  EXPECT_EQ(Read(file, "iCON"), (Bytes{1, 2, 3}));
  EXPECT_EQ(Read(file, "empty"), Bytes{});
  EXPECT_EQ(Read(file, "MODUP"), std::nullopt);
  EXPECT_EQ(Read(file, ""), std::nullopt);
}

TEST(AppendedResourcesTest, AnEmptyDirectoryHoldsNothing) {
  Bytes file(5, 0);
  const Bytes block = MakeAppendedResourceBlock({}, 5);
  file.insert(file.end(), block.begin(), block.end());
  EXPECT_EQ(Read(file, "MODUP2"), std::nullopt);
}

TEST(AppendedResourcesTest, RefusesNamesThatTheDirectoryCannotHold) {
  // A single length byte holds the name and zero is refused, so only names of 1 to 255 bytes are
  // accepted.
  EXPECT_THROW(MakeAppendedResourceBlock({{"", {1}}}, 0), std::invalid_argument);
  EXPECT_THROW(MakeAppendedResourceBlock({{std::string(256, 'N'), {1}}}, 0), std::invalid_argument);
}

struct Damage {
  const char* Name;
  std::function<void(Bytes&)> Apply;
};

class DamagedDirectoryTest : public ::testing::TestWithParam<Damage> {};

// Each damage must hide every entry, so an undamaged one like Icon is not found either.
TEST_P(DamagedDirectoryTest, ReadsAsNoResource) {
  Bytes file = SampleFile();
  GetParam().Apply(file);
  EXPECT_EQ(Read(file, "MODUP2"), std::nullopt);
  EXPECT_EQ(Read(file, "Icon"), std::nullopt);
}

// DirectoryInsideFooter points 2 bytes before the footer. DataRunsIntoDirectory makes MODUP2 end
// at 54, past the directory start at 53. DataOffsetWraps makes offset plus length overflow 64
// bits. CountTooSmall leaves directory bytes unaccounted for.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedDirectoryTest,
    ::testing::Values(
        Damage{"Empty", [](Bytes& f) { f.clear(); }},
        Damage{"FooterOnly", [](Bytes& f) { f.erase(f.begin(), f.end() - 16); }},
        Damage{"CutByOneByte", [](Bytes& f) { f.pop_back(); }},
        Damage{"OneByteAppended", [](Bytes& f) { f.push_back(0); }},
        Damage{"CutInsideDirectory", [](Bytes& f) { f.erase(f.begin() + kFirstOffset, f.end() - 16); }},
        Damage{"WrongMagic", [](Bytes& f) { f[f.size() - 16] = 'X'; }},
        Damage{"DirectoryBeyondFile", [](Bytes& f) { PutLittleEndian(f, f.size() - 8, f.size(), 8); }},
        Damage{"DirectoryOffsetHuge", [](Bytes& f) { PutLittleEndian(f, f.size() - 8, ~0ull, 8); }},
        Damage{"DirectoryInsideFooter",
               [](Bytes& f) { PutLittleEndian(f, f.size() - 8, f.size() - 18, 8); }},
        Damage{"DirectoryAtDataStart", [](Bytes& f) { PutLittleEndian(f, f.size() - 8, kPrefix, 8); }},
        Damage{"CountTooLarge", [](Bytes& f) { PutLittleEndian(f, kDirectory, 4, 4); }},
        Damage{"CountHuge", [](Bytes& f) { PutLittleEndian(f, kDirectory, 0xFFFFFFFF, 4); }},
        Damage{"CountTooSmall", [](Bytes& f) { PutLittleEndian(f, kDirectory, 2, 4); }},
        Damage{"NameLengthZero", [](Bytes& f) { f[kFirstNameLength] = 0; }},
        Damage{"NameLengthPastDirectory", [](Bytes& f) { f[kFirstNameLength] = 255; }},
        Damage{"DataLengthPastDirectory", [](Bytes& f) { PutLittleEndian(f, kFirstLength, 0xFFFFFFFF, 4); }},
        Damage{"DataRunsIntoDirectory", [](Bytes& f) { PutLittleEndian(f, kFirstLength, 14, 4); }},
        Damage{"DataOffsetHuge", [](Bytes& f) { PutLittleEndian(f, kFirstOffset, 1ull << 63, 8); }},
        Damage{"DataOffsetWraps",
               [](Bytes& f) { PutLittleEndian(f, kFirstOffset, ~0ull - 4, 8); }}),
    testing_tools::CaseName());

// Read failures give nullopt rather than an exception.
TEST(AppendedResourcesTest, ReadErrorsReadAsNoResource) {
  FailingFile file(1000);
  EXPECT_EQ(ReadAppendedResource(file, "MODUP2"), std::nullopt);
}

}  // namespace
}  // namespace quillon
