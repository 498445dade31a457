/*
 * Checks OpenFile, which scans the bytes appended after kAppendedDataOffset for a numbered
 * container (or reads a named resource), verifies it and copies its payload into FirmwareImage. It
 * derives the device type and summary from the payload's description or the operator's choice,
 * then registers the firmware in the store and the firmware list. DamagedContainers, which names
 * the containers failing that verification, is checked too. WithAppended, Container and SetLength
 * build files byte by byte, MakeBundle builds whole executables, and Load sets ContainerIndex
 * before each call because OpenFile takes the number from the context. A failed read leaves "File
 * read error" on the label and ContainerIndex at 0.
 */
#include "firmware/loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware/catalogue.h"
#include "firmware/container.h"
#include "firmware/firmware_set.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using test::Bytes;
using test::DescribedPayload;
using test::Harness;
using test::MakeBundle;

// Base executable padded to the appended-data offset, followed by raw bytes.
Bytes WithAppended(const Bytes& appended) {
  Bytes file = test::SampleBase();
  // resize pads the base with zeros up to the offset, so the first appended byte sits exactly
  // where the scan starts.
  file.resize(static_cast<std::size_t>(kAppendedDataOffset), 0);
  file.insert(file.end(), appended.begin(), appended.end());
  return file;
}

Bytes Container(int kind, const Bytes& payload) { return pack::MakeContainer({kind, payload}); }

// Writes the length little-endian into bytes 16 to 19, over what MakeContainer put there; a
// negative value keeps its two's-complement bits, so -5 becomes FB FF FF FF.
void SetLength(Bytes& container, std::int32_t length) {
  const auto u = static_cast<std::uint32_t>(length);
  for (int i = 0; i < 4; ++i) container[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Loads container number index from the harness's executable.
bool Load(Harness& h, std::uint16_t index = 1) {
  h.Ctx.ContainerIndex = index;
  return OpenFile(h.Ctx);
}

TEST(OpenFile, LoadsADescribedKind2Container) {
  Harness h;
  const Bytes payload = DescribedPayload(2, 157, "2.14", 5000, "2026-10-02");
  h.Files.Executable = MakeBundle({{2, payload}});
  ASSERT_TRUE(Load(h));
  const FirmwareImageRecord& image = h.Ctx.FirmwareImage;
  EXPECT_EQ(0, std::memcmp(image.Bytes.data(), payload.data(), payload.size()));
  // The container length counts the 5000 payload bytes plus the 4-byte check word after them,
  // giving 5004.
  EXPECT_EQ(image.ContainerLength, 5004);
  EXPECT_EQ(image.ContainerKind, 2);
  EXPECT_EQ(image.DeviceType, 157);
  EXPECT_EQ(image.DeclaredType, 157);
  EXPECT_EQ(image.Summary, test::DeviceNameOf(157) + "\r\n v2.14 2026-10-02 EN");
  EXPECT_EQ(image.SourcePath, "/opt/quillon/quillon");
  // On success the requested number stays in ContainerIndex; the failing cases below reset it to
  // 0.
  EXPECT_EQ(h.Ctx.ContainerIndex, 1);
  EXPECT_EQ(h.Ctx.FirmwareStore.SlotCount, 1);
  EXPECT_EQ(h.Ctx.FirmwareStore.Slots[0].Type, 157);
  ASSERT_EQ(h.Ctx.FirmwareList.Count, 1);
  EXPECT_EQ(h.Ctx.FirmwareList.Entries[0].Text, test::DeviceNameOf(157) + " v2.14 2026-10-02 EN");
  // For kind 2 the tag is payload bytes 8 to 11 read in reverse order.
  const std::string tag{static_cast<char>(payload[11]), static_cast<char>(payload[10]),
                        static_cast<char>(payload[9]), static_cast<char>(payload[8])};
  EXPECT_EQ(h.Ctx.FirmwareList.Entries[0].Tag, tag);
}

TEST(OpenFile, Kind1DescriptionAndTagSitAtTheEnd) {
  Harness h;
  const Bytes payload = DescribedPayload(1, 231, "3.01", 3000);
  h.Files.Executable = MakeBundle({{1, payload}});
  ASSERT_TRUE(Load(h));
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 231);
  // For kind 1 the four tag bytes sit right in front of the 64-byte description that ends the
  // payload, at 3000 - 68 = 2932.
  EXPECT_EQ(h.Ctx.FirmwareList.Entries[0].Tag,
            std::string(reinterpret_cast<const char*>(payload.data()) + 3000 - 68, 4));
}

TEST(OpenFile, ScanSkipsBytesAndBrokenMarkersInFrontOfAContainer) {
  Harness h;
  // 300 filler bytes, then nine marker bytes, a foreign 0x00 and the remaining marker bytes; the
  // scan has to pass all of them to reach the real container.
  Bytes junk(300, 0x11);
  const ContainerMarker marker = MakeContainerMarker(2);
  // A marker cut by a foreign byte is not a marker.
  junk.insert(junk.end(), marker.begin(), marker.begin() + 9);
  junk.push_back(0x00);
  junk.insert(junk.end(), marker.begin() + 9, marker.end());
  const Bytes container = Container(2, DescribedPayload(2, 158));
  junk.insert(junk.end(), container.begin(), container.end());
  h.Files.Executable = WithAppended(junk);
  ASSERT_TRUE(Load(h));
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 158);
  // There is no second container.
  EXPECT_TRUE(Load(h, 2));
  EXPECT_EQ(h.Ctx.ContainerIndex, 0);
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 158);
}

TEST(OpenFile, ContainersBeforeTheAppendedDataOffsetAreNotSeen) {
  Harness h;
  Bytes file = Container(2, DescribedPayload(2, 158));
  // The container sits at the very start and the zeros reach past the offset, so the scan finds no
  // container and nothing is stored.
  file.resize(static_cast<std::size_t>(kAppendedDataOffset) + 100, 0);
  h.Files.Executable = file;
  EXPECT_TRUE(Load(h));
  EXPECT_EQ(h.Ctx.ContainerIndex, 0);
  EXPECT_EQ(h.Ctx.FirmwareStore.SlotCount, 0);
}

TEST(OpenFile, EverySingleByteCorruptionIsAReadError) {
  const Bytes container = Container(2, DescribedPayload(2, 157, "1.00", 160));
  // Starting at byte 20, the first payload byte, each payload and check-word byte is changed in
  // turn with three masks, and every change must fail the load and leave no image, index or slot
  // behind.
  for (std::size_t at = 20; at < container.size(); ++at) {
    for (std::uint8_t flip : std::initializer_list<std::uint8_t>{0x01, 0x80, 0xFF}) {
      Harness h;
      Bytes bad = container;
      bad[at] ^= flip;
      h.Files.Executable = WithAppended(bad);
      ASSERT_FALSE(Load(h)) << "byte " << at << " flip " << int(flip);
      EXPECT_EQ(h.View.Label(), "File read error");
      EXPECT_EQ(h.Ctx.ContainerIndex, 0);
      EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 0);
      EXPECT_EQ(h.Ctx.FirmwareStore.SlotCount, 0);
    }
  }
}

// result is OpenFile's return and readError whether the label reads "File read error"; only the
// cut marker is simply not found, every other case is a failed read, and all end with
// ContainerIndex 0.
TEST(OpenFile, MalformedContainersFollowTheFailureTable) {
  const Bytes good = Container(2, DescribedPayload(2, 157, "1.00", 400));
  struct Case {
    const char* what;
    Bytes appended;
    bool result;
    bool readError;
  };
  std::vector<Case> cases;
  {
    Bytes b = good;
    b.resize(b.size() - 1);
    cases.push_back({"check word cut short", b, false, true});
  }
  {
    Bytes b = good;
    // 200 bytes keep the header and part of the 400-byte payload, so the declared length runs past
    // the end of the file.
    b.resize(200);
    cases.push_back({"payload straddles the end", b, false, true});
  }
  {
    Bytes b = good;
    b.resize(10);
    cases.push_back({"marker cut short", b, true, false});
  }
  // Below 4 the length cannot hold the check word; the last value is one byte over the largest
  // length, kMaxPayload (16 MiB) plus the 4-byte check word.
  for (std::int32_t length : {-5, 1, 3, 0x7FFFFFFF, 16 * 1024 * 1024 + 5}) {
    Bytes b = good;
    SetLength(b, length);
    cases.push_back({"strange length", b, false, true});
  }
  {
    // Kind-0 lengths must appear in a size table: 0x8004 passes in the resource test, while 0x8008
    // here and 0x8000 in the damage test fail.
    Bytes b = Container(0, Bytes(0x8000, 0x33));
    SetLength(b, 0x8008);
    cases.push_back({"kind-0 length not in the size table", b, false, true});
  }
  {
    Bytes b = Container(1, Bytes(40, 0x33));
    // 40 bytes cannot hold the 68 bytes of tag and description a kind-1 payload ends with.
    cases.push_back({"kind-1 payload too short for its description", b, false, true});
  }
  for (const Case& c : cases) {
    Harness h;
    h.Files.Executable = WithAppended(c.appended);
    EXPECT_EQ(Load(h), c.result) << c.what;
    EXPECT_EQ(h.View.Label() == "File read error", c.readError) << c.what;
    EXPECT_EQ(h.Ctx.ContainerIndex, 0) << c.what;
  }
}

// A kind-1 payload ends in the firmware's 4-byte tag and its 64-byte description block, so it
// needs 68 bytes (a container length of 72); a shorter one would put the tag in front of the
// payload.
TEST(OpenFile, Kind1PayloadMustHoldTagAndDescription) {
  sample::DescriptionLayout layout;
  layout.Type = 231;
  layout.Version = "3.01";
  const auto description = sample::MakeDescriptionBlock(layout);
  struct Case {
    std::size_t Payload;
    bool Loads;
  };
  for (const Case& c : {Case{40, false}, Case{64, false}, Case{67, false}, Case{68, true}, Case{69, true}}) {
    SCOPED_TRACE(c.Payload);
    Bytes payload(c.Payload);
    // A counting pattern, wrapping past 0xFF, makes the four bytes expected as the tag differ from
    // their neighbours.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(0xA0 + i);
    // For 40 bytes the description does not fit and is left out; 64 and 67 hold it but leave no
    // room for the whole tag.
    if (c.Payload >= description.size())
      std::copy(description.begin(), description.end(), payload.end() - static_cast<std::ptrdiff_t>(description.size()));
    Harness h;
    h.Files.Executable = WithAppended(Container(1, payload));
    EXPECT_EQ(Load(h), c.Loads);
    EXPECT_EQ(h.View.Label() == "File read error", !c.Loads);
    if (!c.Loads) {
      EXPECT_EQ(h.Ctx.ContainerIndex, 0);
      EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 0);
      continue;
    }
    EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 231);
    ASSERT_EQ(h.Ctx.FirmwareList.Count, 1);
    EXPECT_EQ(h.Ctx.FirmwareList.Entries[0].Tag,
              std::string(reinterpret_cast<const char*>(payload.data()) + c.Payload - 68, 4));
  }
}

TEST(OpenFile, PayloadOfExactly16MiBLoadsAndOneByteMoreDoesNot) {
  Harness h;
  const Bytes payload = DescribedPayload(2, 157, "1.00", static_cast<std::size_t>(kMaxPayload));
  h.Files.Executable = MakeBundle({{2, payload}});
  ASSERT_TRUE(Load(h));
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 157);
  // The last byte of a 16 MiB payload lands in the image, so its buffer holds at least kMaxPayload
  // bytes.
  EXPECT_EQ(h.Ctx.FirmwareImage.Bytes.data()[kMaxPayload - 1], payload.back());

  Harness over;
  Bytes container = Container(2, payload);
  // The length claims one payload byte over the limit, and the extra zero byte lets the file hold
  // every byte claimed, so only the limit can make this load fail.
  SetLength(container, static_cast<std::int32_t>(kMaxPayload + 5));
  container.push_back(0);
  over.Files.Executable = WithAppended(container);
  EXPECT_FALSE(Load(over));
  EXPECT_EQ(over.View.Label(), "File read error");
}

TEST(OpenFile, BytesBeyondAPayloadKeepWhatAnEarlierLoadLeft) {
  Harness h;
  const Bytes big = DescribedPayload(2, 157, "1.00", 9000);
  const Bytes small = DescribedPayload(2, 158, "1.00", 3000);
  h.Files.Executable = MakeBundle({{2, big}, {2, small}});
  ASSERT_TRUE(Load(h, 1));
  ASSERT_TRUE(Load(h, 2));
  const std::uint8_t* bytes = h.Ctx.FirmwareImage.Bytes.data();
  // The image buffer is not cleared between loads: the 3000 bytes of the second payload cover the
  // start of the first, and bytes 3000 to 8999 still hold the first payload.
  EXPECT_EQ(0, std::memcmp(bytes, small.data(), small.size()));
  EXPECT_EQ(0, std::memcmp(bytes + 3000, big.data() + 3000, 6000));
  // The store keeps an exact copy of the whole buffer at registration.
  const std::uint8_t* slot2 = h.Ctx.FirmwareStore.Slots[1].Bytes.data();
  EXPECT_EQ(0, std::memcmp(slot2, bytes, 9000));
}

TEST(OpenFile, LegacyImageIsIdentifiedByChecksumAndTheOperatorPicksTheType) {
  Harness h;
  // Kind 0, 0x8000 bytes and no description; ForceLegacyChecksum then alters the payload so its
  // checksum identifies it, and reports whether it could.
  Bytes payload = sample::MakePayload(0, 0x8000, std::nullopt, 5);
  ASSERT_TRUE(sample::ForceLegacyChecksum(payload, 34));
  h.Files.Executable = MakeBundle({{0, payload}});
  // The first reply confirms with nothing selected, which shows the dialog again; the second picks
  // type 19.
  h.Dialogs.Choices = {{true, std::nullopt}, {true, 19}};
  ASSERT_TRUE(Load(h));
  const FirmwareImageRecord& image = h.Ctx.FirmwareImage;
  // The description text comes from the identified image and holds a NUL, so the expected string
  // is built with an explicit length of 12.
  EXPECT_EQ(image.Description, std::string("\0\x02" "6.20 24MHz", 12));
  // Confirming without a selection shows the dialog again.
  ASSERT_EQ(h.Dialogs.ShownChoosers.size(), 2u);
  const ChoiceDialog& dialog = h.Dialogs.ShownChoosers[0];
  EXPECT_EQ(dialog.Caption, "Choose device");
  EXPECT_EQ(dialog.Info, "Unknown firmware in file. Please choose device to continue.");
  EXPECT_EQ(dialog.Entries.size(), 271u);
  EXPECT_FALSE(dialog.Preselected.has_value());
  EXPECT_EQ(image.DeviceType, 19);
  EXPECT_EQ(h.Ctx.ChosenDeviceType, 19);
  // The image declares no type, so DeclaredType stays 0 and DeviceType is the operator's pick,
  // also kept in ChosenDeviceType; the firmware is listed but not stored.
  EXPECT_EQ(image.DeclaredType, 0);
  EXPECT_EQ(image.Summary, test::DeviceNameOf(19) + "\r\n v6.20");
  EXPECT_EQ(h.Ctx.FirmwareList.Entries[0].Text, test::DeviceNameOf(19) + " v6.20 (W78E058B)");
  EXPECT_EQ(h.Ctx.FirmwareStore.SlotCount, 0);
}

TEST(OpenFile, CancellingTheDeviceChoiceKeepsTheSummary) {
  Harness h;
  // The second payload has no description and no reply is scripted, so the device choice ends
  // without a type.
  h.Files.Executable = MakeBundle({{2, DescribedPayload(2, 157)}, {2, sample::MakePayload(2, 500, std::nullopt)}});
  ASSERT_TRUE(Load(h, 1));
  const std::string summary = h.Ctx.FirmwareImage.Summary;
  // The call still succeeds, yet the type is cleared while the previous summary and the single
  // list entry stay.
  EXPECT_TRUE(Load(h, 2));
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 0);
  EXPECT_EQ(h.Ctx.FirmwareImage.Summary, summary);
  EXPECT_EQ(h.Ctx.FirmwareList.Count, 1);
}

TEST(OpenFile, OverwriteAsksOnceThenKeepsThePickAndTakesAnyStoredFirmware) {
  Harness h;
  h.Ctx.Arguments = {"overwrite"};
  h.Files.Executable = MakeBundle({{2, DescribedPayload(2, 157)}, {2, DescribedPayload(2, 158)}});
  h.Dialogs.Choices = {{true, 256}};
  // The overwrite argument turns on OverwriteMode and the first load asks for a device once; the
  // pick 256 replaces the type the container declares, which DeclaredType still reports.
  ASSERT_TRUE(Load(h, 1));
  EXPECT_TRUE(h.Ctx.OverwriteMode);
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 256);
  EXPECT_EQ(h.Ctx.FirmwareImage.DeclaredType, 157);
  // The second load reuses 256 without a second dialog, and both firmwares are stored.
  ASSERT_TRUE(Load(h, 2));
  EXPECT_EQ(h.Dialogs.ShownChoosers.size(), 1u);
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 256);
  EXPECT_EQ(h.Ctx.FirmwareStore.SlotCount, 2);
  // A load by type now takes the last stored firmware, whatever its type.
  h.Ctx.SetMode = true;
  h.Ctx.ContainerIndex = 0;
  // The second and third arguments are the resource name and length used in the resource test,
  // left empty here; the fourth is the type to load from the store, yet in overwrite mode the last
  // stored firmware, declared 158, comes back.
  ASSERT_TRUE(OpenFile(h.Ctx, {}, 0, 157));
  EXPECT_EQ(h.Ctx.FirmwareImage.DeclaredType, 158);
}

TEST(OpenFile, DoublyDefinedFirmwareTerminatesAfterTheSecondIsRegistered) {
  Harness h;
  h.Files.Executable = MakeBundle({{2, DescribedPayload(2, 157, "1.00")}, {2, DescribedPayload(2, 157, "1.01")}});
  // Both copies of type 157 are registered before termination is requested, and the only message
  // is the doubly defined one.
  ReadFiles(h.Ctx);
  EXPECT_TRUE(h.Ctx.TerminateRequested);
  EXPECT_EQ(h.Ctx.FirmwareStore.SlotCount, 2);
  EXPECT_EQ(h.Ctx.FirmwareList.Count, 2);
  EXPECT_EQ(h.Dialogs.Messages, std::vector<std::string>{"Doubly defined firmware."});
}

TEST(OpenFile, TheTwentyNinthFirmwareFindsNoSpace) {
  Harness h;
  Bytes appended;
  // Types outside the stored set fill only the firmware list.
  for (std::uint16_t type = 1; type <= 29; ++type) {
    // Types 42 to 70, one container each; the list fills at 28 entries and the 29th raises the
    // no-space message and termination.
    const Bytes c = Container(2, DescribedPayload(2, static_cast<std::uint16_t>(type + 41)));
    appended.insert(appended.end(), c.begin(), c.end());
  }
  h.Files.Executable = WithAppended(appended);
  ReadFiles(h.Ctx);
  EXPECT_TRUE(h.Ctx.TerminateRequested);
  EXPECT_EQ(h.Ctx.FirmwareList.Count, 28);
  EXPECT_EQ(h.Dialogs.Messages, std::vector<std::string>{"No space to load firmwares."});
}

TEST(OpenFile, FirmwareListIsSortedByText) {
  Harness h;
  h.Files.Executable = MakeBundle({{2, DescribedPayload(2, 158, "3.00")}, {2, DescribedPayload(2, 158 - 1, "2.00")},
                                   {2, DescribedPayload(2, 26, "1.00")}});
  // Entries come out in text order whatever the container order; the strict comparison also shows
  // the three texts differ.
  ReadFiles(h.Ctx);
  ASSERT_EQ(h.Ctx.FirmwareList.Count, 3);
  for (int i = 1; i < 3; ++i)
    EXPECT_LT(h.Ctx.FirmwareList.Entries[static_cast<std::size_t>(i - 1)].Text,
              h.Ctx.FirmwareList.Entries[static_cast<std::size_t>(i)].Text);
}

TEST(OpenFile, StoreLoadsByTypeAndByPriority) {
  Harness h;
  const Bytes a = DescribedPayload(2, 146, "1.00", 3000);
  const Bytes b = DescribedPayload(2, 311, "2.00", 2000);
  h.Files.Executable = MakeBundle({{2, a}, {2, b}});
  ReadFiles(h.Ctx);
  ASSERT_EQ(h.Ctx.FirmwareStore.SlotCount, 2);
  h.Ctx.ContainerIndex = 1;
  // With both firmwares stored, the default load chooses by priority instead of reading container
  // 1.
  ASSERT_TRUE(OpenFile(h.Ctx));  // by priority: 311 wins over 146
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 311);
  ASSERT_TRUE(OpenFile(h.Ctx, {}, 0, 146));
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 146);
  // A load by type copies the stored bytes back into the image and shows that firmware's summary;
  // a type not in the store fails with the read-error label.
  EXPECT_EQ(0, std::memcmp(h.Ctx.FirmwareImage.Bytes.data(), a.data(), a.size()));
  EXPECT_EQ(h.View.Label(), h.Ctx.FirmwareImage.Summary);
  EXPECT_FALSE(OpenFile(h.Ctx, {}, 0, 157));
  EXPECT_EQ(h.View.Label(), "File read error");
  // A container number past the store ends the call before anything is read.
  h.Ctx.ContainerIndex = 3;
  EXPECT_TRUE(OpenFile(h.Ctx, {}, 0, 146));
  EXPECT_EQ(h.Ctx.ContainerIndex, 0);
}

// The bytes with one bit of byte at inverted.
Bytes Flipped(Bytes bytes, std::size_t at) {
  // at() throws on an index past the end instead of writing out of range.
  bytes.at(at) ^= 0x01;
  return bytes;
}

TEST(OpenFile, ResourceContainer) {
  sample::DescriptionLayout layout;
  layout.Type = 27;
  layout.Version = "1.12";
  layout.Date = "2013-01-01";
  const Bytes payload = sample::MakePayload(0, 0x8000, layout, 9);
  // Packs the payload the way a resource holds it; the cases then vary the resource bytes and the
  // declared length.
  const Bytes stored = pack::MakeResourceContainer(payload);
  struct Case {
    const char* what;
    std::optional<Bytes> resource;
    std::int32_t length;
    bool ok;
  };
  const Case cases[] = {
      {"good", stored, 0x8004, true},
      {"missing", std::nullopt, 0x8004, false},
      {"short", Bytes(stored.begin(), stored.end() - 1), 0x8004, false},
      {"length not in the size table", stored, 0x8005, false},
      {"check word changed", Flipped(stored, stored.size() - 1), 0x8004, false},
      {"payload byte changed", Flipped(stored, 100), 0x8004, false},
  };
  for (const Case& c : cases) {
    Harness h;
    // Resources are looked up under the upper-case name while OpenFile is given "modup2";
    // "missing" leaves the map empty.
    if (c.resource) h.Files.Resources["MODUP2"] = *c.resource;
    h.Ctx.FirmwareImage.SourcePath = "/before";
    h.Ctx.RunState.RememberedAddress = 4;
    // Every case, good or not, clears SourcePath and sets RememberedAddress to 255.
    EXPECT_EQ(OpenFile(h.Ctx, "modup2", c.length), c.ok) << c.what;
    EXPECT_EQ(h.Ctx.FirmwareImage.SourcePath, "") << c.what;
    EXPECT_EQ(h.Ctx.RunState.RememberedAddress, 255) << c.what;
    if (!c.ok) continue;
    // An old modem firmware names only the older modem.
    EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 27);
    std::string name = test::DeviceNameOf(27);
    // find gives the position of the part to drop and erase removes its seven characters, giving
    // the name the summary must show.
    name.erase(name.find("/SIM900"), 7);
    EXPECT_EQ(h.Ctx.FirmwareImage.Summary, name + "\r\n v1.12 2013-01-01 EN");
  }
}

TEST(OpenFile, VersionTextForEachKindOfDescription) {
  struct Case {
    sample::DescriptionLayout layout;
    std::string versionText;
  };
  sample::DescriptionLayout f1;
  f1.Format = 1;
  f1.Version = "1.07";
  sample::DescriptionLayout f6;
  f6.Format = 6;
  f6.Type = 157;
  f6.Version = "1.23.456";
  f6.Date = "7890-12-34";
  // Language 0 is shown as PL.
  f6.Language = 0;
  sample::DescriptionLayout broken;
  broken.Type = 157;
  broken.BreakSum = true;
  const Case cases[] = {{f1, " v1.07"}, {f6, " v1.23.456 7890-12-34 PL"}, {broken, " ???"}};
  for (const Case& c : cases) {
    Harness h;
    h.Files.Executable = MakeBundle({{2, sample::MakePayload(2, 1000, c.layout)}});
    // A device reply is scripted so that a load that has to ask for the device still gets one and
    // succeeds.
    h.Dialogs.Choices = {{true, 26}};
    ASSERT_TRUE(Load(h));
    const std::string& summary = h.Ctx.FirmwareImage.Summary;
    EXPECT_EQ(summary.substr(summary.find("\r\n") + 2), c.versionText);
  }
}

struct DamageCase {
  const char* What;
  std::vector<Bytes> Containers;
  std::uint16_t First;
  std::vector<std::uint16_t> Damaged;
};

// A good container with one change.
Bytes Spoilt(Bytes container, std::size_t at, std::uint8_t flip) {
  container.at(at) ^= flip;
  return container;
}

Bytes WithLength(Bytes container, std::int32_t length) {
  SetLength(container, length);
  return container;
}

// DamagedContainers walks the containers from the given number by their declared lengths and names
// each one that fails verification; a length pointing backwards ends the walk, so the damaged
// fourth container in that case goes unnamed.
TEST(DamagedContainers, AreNamedFromTheGivenOneOnAsFarAsTheLengthsLead) {
  const Bytes good = Container(2, DescribedPayload(2, 157, "1.00", 400));
  const Bytes kind1 = Container(1, DescribedPayload(1, 231, "1.00", 300));
  const Bytes payloadByte = Spoilt(good, 20 + 100, 0x01);
  const Bytes checkWord = Spoilt(good, good.size() - 1, 0x80);
  const Bytes cutShort(good.begin(), good.end() - 1);
  const DamageCase cases[] = {
      {"all intact", {good, kind1, good}, 1, {}},
      {"payload byte", {good, payloadByte, good}, 1, {2}},
      {"check word", {good, kind1, checkWord}, 1, {3}},
      {"every damaged one", {payloadByte, good, checkWord, kind1, payloadByte}, 1, {1, 3, 5}},
      {"kind-1 payload too short for its description", {good, Container(1, Bytes(40, 0x33))}, 1, {2}},
      {"kind-0 length not in the size table", {good, WithLength(Container(0, Bytes(0x8000, 0x33)), 0x8000)}, 1, {2}},
      {"length pointing backwards ends the search", {good, WithLength(good, -400), good, checkWord}, 1, {2}},
      {"cut short at the end of the file", {good, cutShort}, 1, {2}},
      {"only from the given one on", {payloadByte, good, checkWord}, 2, {3}},
      {"none from the given one on", {payloadByte, good}, 2, {}},
      {"no containers", {}, 1, {}},
  };
  for (const DamageCase& c : cases) {
    Harness h;
    Bytes appended;
    // The containers are concatenated behind the offset, so their numbers follow their order in
    // the case.
    for (const Bytes& container : c.Containers) appended.insert(appended.end(), container.begin(), container.end());
    h.Files.Executable = WithAppended(appended);
    EXPECT_EQ(DamagedContainers(h.Files, c.First), c.Damaged) << c.What;
    // The loader cannot read them either.
    for (const std::uint16_t number : c.Damaged) EXPECT_FALSE(Load(h, number)) << c.What << ": " << number;
  }
}

// When the executable cannot be opened, only the first number searched for, 1 by default, is
// reported.
TEST(DamagedContainers, AnExecutableThatCannotBeOpenedNamesTheFirstOneLookedFor) {
  Harness h;
  h.Files.ExecutableMissing = true;
  EXPECT_EQ(DamagedContainers(h.Files), std::vector<std::uint16_t>{1});
}

}  // namespace
}  // namespace quillon
