/*
 * Checks ReadFiles, which walks the containers appended to the executable, lists each one, judges
 * whether the firmwares of a device family form a complete set and chooses the label the view
 * shows. Each test builds an in-memory bundle in a Harness and runs the enumeration, and usually
 * the default load, through Enumerate. It then reads the outcome from the context (mode flags,
 * container lines, store, firmware list, present types) and from the view's label history. Warned
 * reports whether the incomplete-set message reached the dialogs, so completeness is judged only
 * by that message.
 */
#include "firmware/firmware_set.h"

#include <gtest/gtest.h>

#include "firmware/catalogue.h"
#include "firmware/data/product_data.h"
#include "firmware/loader.h"
#include "support/test_support.h"

namespace quillon {
namespace {

using test::Bytes;
using test::DescribedPayload;
using test::Harness;

// Runs start-up's part: the enumeration, then the default load.
void Enumerate(Harness& h, const std::vector<std::uint16_t>& types, const std::string& version = "1.00") {
  // Each type becomes one kind-2 container with a described payload of that type and version, in
  // the given order, so container number n carries types[n-1].
  std::vector<pack::ContainerInput> containers;
  for (std::uint16_t t : types) containers.push_back({2, DescribedPayload(2, t, version)});
  h.Files.Executable = test::MakeBundle(containers);
  ReadFiles(h.Ctx);
  // An ASSERT in a void helper returns only from the helper; the test goes on with the failure
  // recorded.
  ASSERT_FALSE(h.Ctx.TerminateRequested);
  // Number 1 with no type asked for: with firmwares in the store the load picks one by priority,
  // otherwise it reads container 1 itself.
  h.Ctx.ContainerIndex = 1;
  OpenFile(h.Ctx);
}

// Matches the exact kIncompleteSet text anywhere among the messages; other messages and their
// order are ignored.
bool Warned(const Harness& h) {
  for (const auto& m : h.Dialogs.Messages)
    if (m == kIncompleteSet) return true;
  return false;
}

// The summary suffix that a "1.00" described payload with the support's default fields produces;
// the labels and container lines below end with it.
const std::string kVersion = " v1.00 2024-01-15 EN";

TEST(ReadFiles, SingleFirmwareShowsItsNameAndVersion) {
  Harness h;
  Enumerate(h, {26});
  EXPECT_TRUE(h.Ctx.SetMode);
  EXPECT_FALSE(h.Ctx.SeveralFirmwares);
  // One line per container, numbered with a width of two and followed by the device name and the
  // version suffix.
  EXPECT_EQ(h.Ctx.ContainerLines, std::vector<std::string>{" 1: " + test::DeviceNameOf(26) + kVersion});
  // Group M's rule shows its heading from the first firmware on.
  EXPECT_EQ(h.View.Label(), std::string(FamilyHeading(FamilyGroup::M)) + "\r\n" + kVersion);
}

TEST(ReadFiles, UnrelatedFirmwaresOfferAManualChoice) {
  Harness h;
  Enumerate(h, {60, 61});
  EXPECT_TRUE(h.Ctx.SeveralFirmwares);
  EXPECT_FALSE(Warned(h));
  // Both types are listed but neither is stored, so no slot exists and the default load falls back
  // to reading the executable.
  EXPECT_EQ(h.Ctx.FirmwareStore.SlotCount, 0);
  EXPECT_EQ(h.Ctx.FirmwareList.Count, 2);
  // Nothing was stored, so the default load reads container 1 of the executable.
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 60);
  EXPECT_EQ(h.View.Label(), test::DeviceNameOf(60) + "\r\n" + kVersion);
}

TEST(ReadFiles, ContainerLinesNumberEveryContainer) {
  Harness h;
  Enumerate(h, {60, 61, 62, 63, 64, 65, 67});
  // Lines are numbered from 1 in container order, so index 6 is container 7; the line for type 67
  // also ends in a parenthesised note.
  ASSERT_EQ(h.Ctx.ContainerLines.size(), 7u);
  EXPECT_EQ(h.Ctx.ContainerLines[6], " 7: " + test::DeviceNameOf(67) + kVersion + " (STM8S105/205/207)");
}

// Every set is made only of types the grouping rules know, so none of them asks for a manual
// choice; only the warning differs from case to case.
TEST(ReadFiles, FamilyCompleteness) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> types;
    bool warning;
  };
  const Case cases[] = {
      {"expanders without 199", {193, 194, 195, 196, 197, 198, 201, 202, 203, 204, 205, 206, 207}, true},
      {"complete expanders", {193, 194, 195, 196, 197, 198, 199, 201, 202, 203, 204, 205, 206, 207}, false},
      {"group L with 307", {307, 100, 308, 39}, false},
      {"group L without 307 nor 105, 41, 261", {100, 308, 39}, true},
      {"group L with 105, 41, 261", {100, 308, 39, 105, 41, 261}, false},
      {"group M needs 26 and 232", {26, 137}, true},
      {"group F complete", {157, 158, 256, 257}, false},
      {"group F incomplete", {157, 256, 257}, true},
      {"readers have no requirement", {190, 217}, false},
      {"wireless keypad has no requirement", {28}, false},
      {"wireless keypad leaves an earlier incomplete group alone", {166, 28}, true},
      {"Ethernet is not checked", {135}, false},
  };
  for (const Case& c : cases) {
    // A fresh Harness per case keeps the store, the warnings and the label of one set from
    // reaching the next.
    Harness h;
    Enumerate(h, c.types);
    EXPECT_EQ(Warned(h), c.warning) << c.what;
    EXPECT_FALSE(h.Ctx.SeveralFirmwares) << c.what;
  }
}

// An expander set warns, shows the bare heading with no version line, leaves the store empty and
// does not lock the label.
TEST(ReadFiles, ExpanderSetShowsItsHeadingAndIsNotStored) {
  Harness h;
  Enumerate(h, {193, 194, 195});
  EXPECT_TRUE(Warned(h));
  EXPECT_EQ(h.View.Label(), FamilyHeading(FamilyGroup::Expanders));
  EXPECT_EQ(h.Ctx.FirmwareStore.SlotCount, 0);
  EXPECT_EQ(h.Ctx.FirmwareList.Count, 3);
  EXPECT_FALSE(h.Ctx.LabelLocked);
}

TEST(ReadFiles, IncompletePanelSetFallsBackToItsPreferredFirmware) {
  Harness h;
  Enumerate(h, {146, 147});
  EXPECT_TRUE(Warned(h));
  // Only the fallback firmware counts as present afterwards.
  EXPECT_FALSE(h.Ctx.PresentTypes.Get(146));
  // After the fallback, 147 is the only type present, so the default load takes it and the label
  // shows its own summary instead of a heading.
  EXPECT_TRUE(h.Ctx.PresentTypes.Get(147));
  EXPECT_EQ(h.Ctx.FirmwareImage.DeviceType, 147);
  EXPECT_EQ(h.View.Label(), test::DeviceNameOf(147) + "\r\n" + kVersion);
}

// Labels records every label in the order shown and Label() returns the latest, so index 1 shows
// what the first firmware of the group produced.
TEST(ReadFiles, HeadingRulesLockTheLabel) {
  {
    // Rule H: the first firmware of the group shows and locks the heading.
    Harness h;
    Enumerate(h, {157, 158, 256, 257}, "2.14");
    EXPECT_TRUE(h.Ctx.LabelLocked);
    EXPECT_EQ(h.View.Labels[1], std::string(FamilyHeading(FamilyGroup::F)) + "\r\n v2.14 2024-01-15 EN");
    EXPECT_EQ(h.View.Label(), h.View.Labels[1]);
    // The info window is visible under rule H and hidden under rule S.
    EXPECT_TRUE(h.View.InfoVisible);
  }
  {
    // Rule S: the first firmware shows its summary, the second locks the heading.
    Harness h;
    Enumerate(h, {166, 167, 168});
    EXPECT_TRUE(h.Ctx.LabelLocked);
    EXPECT_EQ(h.View.Labels[1], test::DeviceNameOf(166) + "\r\n" + kVersion);
    EXPECT_EQ(h.View.Label(), std::string(FamilyHeading(FamilyGroup::B)) + "\r\n" + kVersion);
    EXPECT_FALSE(h.View.InfoVisible);
  }
  {
    // Rule J: the heading alone.
    Harness h;
    Enumerate(h, {210, 211, 212, 213, 214, 249, 250, 251, 252, 253});
    EXPECT_EQ(h.View.Label(), FamilyHeading(FamilyGroup::J));
    // These ten types make a complete set, so the heading comes without a warning.
    EXPECT_FALSE(Warned(h));
  }
}

TEST(ReadFiles, ReaderVersionWithBuildNumberIsCutToVersionAndDate) {
  Harness h;
  std::vector<pack::ContainerInput> containers;
  // Reader payloads are built by hand so the description can use format 6 with a three-part
  // version and its own date field.
  for (std::uint16_t type : std::initializer_list<std::uint16_t>{190, 217}) {
    sample::DescriptionLayout layout;
    layout.Format = 6;
    layout.Type = type;
    layout.Version = "1.23.456";
    layout.Date = "2025-12-34";
    layout.Name = " Reader firmware";
    containers.push_back({2, sample::MakePayload(2, 2000, layout, type)});
  }
  h.Files.Executable = test::MakeBundle(containers);
  // Only the enumeration runs, so the label comes from ReadFiles itself; version and date appear
  // as written, with nothing after them.
  ReadFiles(h.Ctx);
  EXPECT_EQ(h.View.Label(), std::string(FamilyHeading(FamilyGroup::C)) + "\r\n v1.23.456 2025-12-34");
  EXPECT_TRUE(h.View.InfoVisible);
}

}  // namespace
}  // namespace quillon
