// Whole runs against the simulated boot loaders: entry, identification and the checks, up to
// the point where this version stops (it does not write devices yet).
#include "run_test_support.h"

#include "sim/device_memory.h"

namespace quillon {
namespace {

using run_test::RunBench;

struct Image {
  std::uint8_t Kind;
  std::vector<std::uint8_t> Payload;
};

// A described payload whose block checks and tag agree with what the simulated device answers.
Image SealedImage(std::uint8_t kind, std::uint16_t type, const std::string& version, std::size_t length) {
  Image image{kind, test::DescribedPayload(kind, type, version, length)};
  std::string error;
  EXPECT_TRUE(sim::SealImage(image.Payload, kind, error)) << error;
  return image;
}

sim::DeviceSetup Holding(std::uint16_t type, const Image& image, const std::string& ispVersion = "1.05") {
  sim::DeviceSetup setup;
  setup.DeviceType = type;
  setup.IspVersion = ispVersion;
  setup.Firmware = image.Payload;
  setup.ContainerKind = image.Kind;
  return setup;
}

TEST(RunIdentification, DeviceHoldingTheFilesFirmwareEndsWithFive) {
  struct Case {
    std::uint16_t Type;
    std::uint8_t Kind;
    std::size_t Length;
    std::string IspVersion;
  };
  // Module 1.06 reads the description of a 32 KiB image with "W" (1.05 would identify it by
  // its legacy checksum only).
  for (const Case& c : {Case{81, 1, 4096, "1.05"}, Case{88, 1, 8192, "1.05"}, Case{81, 0, 0x8000, "1.06"},
                        Case{210, 1, 4096, "1.05"}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " kind " << int{c.Kind});
    const Image image = SealedImage(c.Kind, c.Type, "2.05", c.Length);
    RunBench bench({{c.Kind, image.Payload}}, {"1", "AUTO"});
    bench.Unattended(false);
    bench.Connect(Holding(c.Type, image, c.IspVersion));
    bench.Click();
    EXPECT_EQ(bench.Ctx.ExitCode, 5u) << bench.Board.Text();
    EXPECT_TRUE(bench.Board.Has("Comparing | the same")) << bench.Board.Text();
    EXPECT_TRUE(bench.Board.Has("Restarting | ok")) << bench.Board.Text();
    EXPECT_NE(bench.Board.LastStatus(), "?");
    EXPECT_TRUE(bench.H.Dialogs.Messages.empty());
  }
}

}  // namespace
}  // namespace quillon
