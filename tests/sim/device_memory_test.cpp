// The simulated memory of two-processor devices: which processor holds what, whether the
// firmware was loaded at the start or written by the updater.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "sim/device_memory.h"
#include "support/test_support.h"

namespace quillon {
namespace {

constexpr std::int32_t kSplitClass = 0x143E44;
constexpr std::size_t kBlock = 128;
// The write sends blocks from here on to the second processor, from its address 0.
constexpr std::size_t kSecondFrom = 1985;
constexpr std::size_t kBlocks = 10050;

std::vector<std::uint8_t> SealedSplitImage(const std::string& version) {
  std::vector<std::uint8_t> payload = test::DescribedPayload(0, 241, version, kSplitClass - 4);
  std::string error;
  EXPECT_TRUE(sim::SealImage(payload, 0, error)) << error;
  return payload;
}

bool Blank(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

TEST(TwoProcessorMemory, LoadedImageLiesWhereTheWriteOfTheSameImagePutsIt) {
  const std::vector<std::uint8_t> image = SealedSplitImage("2.01");
  const std::span<const std::uint8_t> view(image);
  std::string error;
  sim::DeviceMemory loaded(0, kSplitClass, 0, error, true);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(loaded.Load(image, error)) << error;

  // The same image block by block, addressed as the updater addresses it.
  sim::DeviceMemory written(0, kSplitClass, 0, error, true);
  ASSERT_EQ(error, "");
  written.Erase(0);
  written.Erase(1);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    const int area = i >= kSecondFrom ? 1 : 0;
    const auto address = static_cast<std::uint32_t>((area == 1 ? i - kSecondFrom : i) * kBlock);
    const auto offset = written.BlockOffset(area, address);
    ASSERT_TRUE(offset.has_value()) << "block " << i;
    written.WriteBlock(area, *offset, view.subspan(i * kBlock, kBlock));
  }

  for (const int area : {0, 1}) {
    SCOPED_TRACE(area);
    ASSERT_EQ(loaded.AreaSize(area), written.AreaSize(area));
    EXPECT_TRUE(std::ranges::equal(loaded.Area(area), written.Area(area)));
  }
  // The split itself: the last block of the first processor and the first of the second.
  EXPECT_TRUE(std::ranges::equal(loaded.Area(0).last(kBlock), view.subspan((kSecondFrom - 1) * kBlock, kBlock)));
  EXPECT_TRUE(std::ranges::equal(loaded.Area(1).first(kBlock), view.subspan(kSecondFrom * kBlock, kBlock)));
  EXPECT_EQ(loaded.AreaSize(1), sim::SecondProcessorBytes());

  // Before and after the write the boot loader reports the image's own description.
  const std::string description(image.end() - 64, image.end());
  EXPECT_EQ(loaded.Description(0), description);
  EXPECT_EQ(written.Description(0), description);
}

TEST(TwoProcessorMemory, SecondProcessorExistsWhateverTheImageClass) {
  struct Case {
    std::int32_t Length;
    bool TwoProcessors;
    std::size_t SecondBytes;
  };
  const Case cases[] = {
      {0x8004, true, sim::SecondProcessorBytes()},
      {0x8004, false, 0},
      {kSplitClass, true, sim::SecondProcessorBytes()},
      {kSplitClass, false, sim::SecondProcessorBytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Length << " two " << c.TwoProcessors);
    std::vector<std::uint8_t> image = test::DescribedPayload(0, 241, "2.01", static_cast<std::size_t>(c.Length) - 4);
    std::string error;
    ASSERT_TRUE(sim::SealImage(image, 0, error)) << error;
    sim::DeviceMemory memory(0, c.Length, 0, error, c.TwoProcessors);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(memory.Load(image, error)) << error;
    EXPECT_EQ(memory.AreaSize(1), c.SecondBytes);
    // A class without a split leaves the whole image in the first processor.
    if (c.Length != kSplitClass) {
      EXPECT_TRUE(std::ranges::equal(memory.Area(0).first(image.size()), image));
      EXPECT_TRUE(Blank(memory.Area(1)));
    }
  }
}

}  // namespace
}  // namespace quillon
