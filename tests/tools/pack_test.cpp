// Containers, version marks and bundles as the packer builds them.
#include <gtest/gtest.h>

#include <string>

#include "firmware/appended_resources.h"
#include "firmware/container.h"
#include "tool_test_files.h"
#include "tools/pack/bundle.h"
#include "tools/sample/sample_image.h"

namespace quillon::pack {
namespace {

using testing_tools::LittleEndian32;
using testing_tools::MemoryFile;

Bytes Pattern(std::size_t size, std::uint8_t start) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 7);
  return bytes;
}

Bytes Range(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Deciphers a stored payload and its check word; true when the check word matches.
bool DecipherStored(const Bytes& stored, std::size_t at, std::size_t payloadSize, Bytes& plain) {
  plain = Range(stored, at, payloadSize);
  PayloadCipher cipher;
  cipher.Decipher(plain.data(), plain.size());
  return cipher.CheckWord() == LittleEndian32(stored, at + payloadSize);
}

struct ContainerCase {
  int Kind;
  std::size_t PayloadSize;
};

class ContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTest, HoldsMarkerLengthEncipheredPayloadAndCheckWord) {
  const auto [kind, size] = GetParam();
  const Bytes payload = sample::MakePayload(kind, size, std::nullopt, 7);
  const Bytes container = MakeContainer({kind, payload});

  ASSERT_EQ(container.size(), 16 + 4 + size + 4);
  const ContainerMarker marker = MakeContainerMarker(kind);
  EXPECT_EQ(Range(container, 0, 16), Bytes(marker.begin(), marker.end()));
  EXPECT_EQ(LittleEndian32(container, 16), size + 4);
  if (size > 0) {
    EXPECT_NE(Range(container, 20, size), payload) << "payload left plain";
  }

  Bytes plain;
  EXPECT_TRUE(DecipherStored(container, 20, size, plain));
  EXPECT_EQ(plain, payload);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ContainerTest,
    ::testing::Values(ContainerCase{0, 0x8000}, ContainerCase{0, 0x7000}, ContainerCase{0, 6471},
                      ContainerCase{0, 25540}, ContainerCase{1, 1}, ContainerCase{1, 1000},
                      ContainerCase{2, 129}, ContainerCase{2, 5}, ContainerCase{2, 1}));

TEST(ContainerTest, PayloadOfExactly16MiBIsAccepted) {
  const Bytes payload(static_cast<std::size_t>(kMaxPayload), 0x5A);
  const Bytes container = MakeContainer({1, payload});
  ASSERT_EQ(container.size(), payload.size() + 24);
  EXPECT_EQ(LittleEndian32(container, 16), static_cast<std::uint32_t>(kMaxPayload + 4));
}

struct RefusedContainer {
  const char* Name;
  int Kind;
  std::size_t PayloadSize;
  const char* MessagePart;
};

class RefusedContainerTest : public ::testing::TestWithParam<RefusedContainer> {};

TEST_P(RefusedContainerTest, IsRefusedWithAReason) {
  const auto& c = GetParam();
  const ContainerInput input{c.Kind, Bytes(c.PayloadSize, 0)};
  try {
    MakeContainer(input);
    FAIL() << "accepted";
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
  }
  EXPECT_THROW(CheckContainerInput(input), PackError);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedContainerTest,
    ::testing::Values(
        RefusedContainer{"KindThree", 3, 10, "kind 3"},
        RefusedContainer{"KindMinusOne", -1, 10, "kind -1"},
        RefusedContainer{"KindZeroOffTable", 0, 0x8001, "size table"},
        RefusedContainer{"KindZeroEmpty", 0, 0, "size table"},
        RefusedContainer{"KindOneEmpty", 1, 0, "kind-1 payload is empty"},
        RefusedContainer{"KindTwoEmpty", 2, 0, "kind-2 payload is empty"},
        RefusedContainer{"KindOneOver16MiB", 1, 16 * 1024 * 1024 + 1, "16 MiB"},
        RefusedContainer{"KindTwoOver16MiB", 2, 16 * 1024 * 1024 + 1, "16 MiB"}),
    testing_tools::CaseName());

TEST(ResourceContainerTest, IsEncipheredPayloadFollowedByCheckWord) {
  const Bytes payload = Pattern(32768, 3);
  const Bytes stored = MakeResourceContainer(payload);
  ASSERT_EQ(stored.size(), payload.size() + 4);
  Bytes plain;
  EXPECT_TRUE(DecipherStored(stored, 0, payload.size(), plain));
  EXPECT_EQ(plain, payload);
  EXPECT_THROW(MakeResourceContainer(Bytes(static_cast<std::size_t>(kMaxPayload) + 1)), PackError);
}

TEST(VersionMarkTest, RepeatsTheVersionBetweenNumberSigns) {
  const Bytes mark = MakeVersionMark("1.08.123");
  EXPECT_EQ(std::string(mark.begin(), mark.end()), "####/1.08.123==1.08.123/####");
  EXPECT_EQ(mark.size(), kVersionMarkSize);
}

TEST(VersionMarkTest, RefusesOtherVersionTexts) {
  for (const char* bad : {"", "1.08", "1.08.12", "1.08.1234", "11.08.123", "a.08.123", "1,08.123",
                          "1.0x.123", "1.08.12 ", " 1.08.12"})
    EXPECT_THROW(MakeVersionMark(bad), PackError) << '"' << bad << '"';
}

TEST(BundleTest, LaysOutBaseMarkContainersAndResources) {
  const Bytes base = Pattern(1000, 1);
  BundleOptions options;
  options.Version = "2.05.017";
  options.Containers = {{2, sample::MakePayload(2, 300, std::nullopt, 1)},
                        {0, sample::MakePayload(0, 0x8000, std::nullopt, 2)},
                        {1, sample::MakePayload(1, 90, std::nullopt, 3)}};
  options.Resources = {{"MODUP2", Pattern(32768, 9)}, {"Extra", Pattern(5, 4)}};
  const Bytes bundle = BuildBundle(base, options);

  EXPECT_EQ(Range(bundle, 0, base.size()), base);
  const auto offset = static_cast<std::size_t>(kAppendedDataOffset);
  EXPECT_EQ(Range(bundle, base.size(), offset - base.size()), Bytes(offset - base.size(), 0));
  EXPECT_EQ(Range(bundle, offset, kVersionMarkSize), MakeVersionMark("2.05.017"));

  std::size_t at = offset + kVersionMarkSize;
  for (const auto& input : options.Containers) {
    const Bytes container = MakeContainer(input);
    ASSERT_LE(at + container.size(), bundle.size());
    EXPECT_EQ(Range(bundle, at, container.size()), container) << "container at " << at;
    at += container.size();
  }
  EXPECT_EQ(Range(bundle, at, 32772), MakeResourceContainer(options.Resources[0].Payload));

  MemoryFile file(bundle);
  EXPECT_EQ(ReadAppendedResource(file, "modup2"), MakeResourceContainer(options.Resources[0].Payload));
  EXPECT_EQ(ReadAppendedResource(file, "EXTRA"), MakeResourceContainer(options.Resources[1].Payload));
  EXPECT_EQ(ReadAppendedResource(file, "MODUP"), std::nullopt);
}

TEST(BundleTest, WithoutVersionOrResourcesTheContainersEndTheFile) {
  BundleOptions options;
  options.Containers = {{1, Pattern(100, 0)}};
  const Bytes bundle = BuildBundle(Pattern(10, 0), options);
  const Bytes container = MakeContainer(options.Containers[0]);
  const auto offset = static_cast<std::size_t>(kAppendedDataOffset);
  ASSERT_EQ(bundle.size(), offset + container.size());
  EXPECT_EQ(Range(bundle, offset, container.size()), container);
  MemoryFile file(bundle);
  EXPECT_EQ(ReadAppendedResource(file, "MODUP2"), std::nullopt);
}

TEST(BundleTest, BaseMayFillTheSpaceUpToTheAppendedData) {
  const auto offset = static_cast<std::size_t>(kAppendedDataOffset);
  EXPECT_EQ(BuildBundle(Bytes(offset, 0x90), {}), Bytes(offset, 0x90));
  try {
    BuildBundle(Bytes(offset + 1, 0x90), {});
    FAIL() << "accepted";
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find("base executable is too large for the layout"),
              std::string::npos)
        << e.what();
  }
}

TEST(BundleTest, HoldsAtMost28Containers) {
  BundleOptions options;
  options.Containers.assign(kMaxContainers, ContainerInput{1, Bytes(3, 1)});
  EXPECT_NO_THROW(BuildBundle({}, options));
  options.Containers.push_back({1, Bytes(3, 1)});
  EXPECT_THROW(BuildBundle({}, options), PackError);
}

struct RefusedBundle {
  const char* Name;
  BundleOptions Options;
};

class RefusedBundleTest : public ::testing::TestWithParam<RefusedBundle> {};

TEST_P(RefusedBundleTest, IsRefused) { EXPECT_THROW(BuildBundle({}, GetParam().Options), PackError); }

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedBundleTest,
    ::testing::Values(
        RefusedBundle{"BadVersion", {"1.8", {}, {}}},
        RefusedBundle{"KindZeroOffTable", {std::nullopt, {{0, Bytes(100)}}, {}}},
        RefusedBundle{"BadKind", {std::nullopt, {{5, Bytes(100)}}, {}}},
        RefusedBundle{"EmptyKindTwoBehindAGoodOne", {std::nullopt, {{2, Bytes(100)}, {2, Bytes{}}}, {}}},
        RefusedBundle{"EmptyResourceName", {std::nullopt, {}, {{"", Bytes(4)}}}},
        RefusedBundle{"BlankInResourceName", {std::nullopt, {}, {{"MOD UP", Bytes(4)}}}},
        RefusedBundle{"EqualsInResourceName", {std::nullopt, {}, {{"A=B", Bytes(4)}}}},
        RefusedBundle{"LongResourceName", {std::nullopt, {}, {{std::string(256, 'A'), Bytes(4)}}}},
        RefusedBundle{"RepeatedResource",
                      {std::nullopt, {}, {{"MODUP2", Bytes(4)}, {"modup2", Bytes(4)}}}}),
    testing_tools::CaseName());

// Built inside the test rather than in the case table, which every test process constructs.
TEST(RefusedBundleTest, ResourceOver16MiB) {
  const BundleOptions options{std::nullopt, {}, {{"BIG", Bytes(static_cast<std::size_t>(kMaxPayload) + 1)}}};
  EXPECT_THROW(BuildBundle({}, options), PackError);
}

}  // namespace
}  // namespace quillon::pack
