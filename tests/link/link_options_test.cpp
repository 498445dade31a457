// Which link options each device type is offered, and the framing type the options select.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "app/context.h"
#include "link/link_options.h"

namespace quillon {
namespace {

// Expands a list of inclusive ranges into the set of the types they hold.
std::set<std::uint16_t> TypesOf(std::initializer_list<std::pair<int, int>> ranges) {
  std::set<std::uint16_t> types;
  // Both ends are inclusive, so {68, 75} adds eight types; a pair with first above last adds none.
  for (const auto& [first, last] : ranges)
    for (int type = first; type <= last; ++type) types.insert(static_cast<std::uint16_t>(type));
  return types;
}

// Every type code a device can have below 1024, and the framing codes beyond.
std::vector<std::uint16_t> SweptTypes() {
  std::vector<std::uint16_t> types;
  for (std::uint16_t type = 0; type < 1024; ++type) types.push_back(type);
  // The framing code and the largest value are appended so each predicate is also checked outside
  // the device range, where the expected sets hold nothing.
  types.push_back(kDirect199Framing);
  types.push_back(0xFFFF);
  return types;
}

TEST(LinkOptionsTest, SlowModeIsOfferedForExactlyItsTypes) {
  const std::set<std::uint16_t> offered = {1,  2,  5,  7,  11, 12, 25,  27,  29,  30,  33,  34,  36,  37,
                                           40, 42, 45, 58, 61, 99, 126, 135, 140, 159, 231, 240, 271, 292};
  // count(type) == 1 turns set membership into the expected bool; any swept type outside the 28
  // listed must give false.
  for (std::uint16_t type : SweptTypes()) EXPECT_EQ(SlowModeOffered(type), offered.count(type) == 1) << type;
}

TEST(LinkOptionsTest, NoRestartOptionHoldsForExactlyItsTypes) {
  const std::set<std::uint16_t> noRestart =
      TypesOf({{28, 28},   {38, 38},   {68, 75},   {80, 85},   {88, 88},   {97, 97},   {101, 102}, {109, 109},
               {114, 118}, {123, 123}, {134, 134}, {151, 151}, {159, 160}, {162, 163}, {176, 176}, {179, 179},
               {189, 190}, {193, 198}, {200, 217}, {220, 220}, {223, 226}, {228, 230}, {233, 238}, {249, 253},
               {270, 270}, {272, 272}, {285, 291}, {294, 300}, {310, 311}, {313, 314}});
  for (std::uint16_t type : SweptTypes()) {
    // With its own framing, except 199, whose framing 199 always means no restart.
    const std::uint16_t framing = type == 199 ? kDirect199Framing : type;
    EXPECT_EQ(NoRestartOption(type, framing), noRestart.count(type) == 1) << type;
  }
}

TEST(LinkOptionsTest, FramingTypeSeparatesTheDirectlyConnected199) {
  struct Case {
    std::uint16_t type;
    bool rs485Checked;
    bool rs485Offered;
    std::uint16_t framing;
  };
  // Only type 199 with RS-485 offered and unchecked becomes 30199; every other row keeps its type
  // as framing, and 30199 itself passes through unchanged.
  const Case cases[] = {
      {199, false, true, 30199},  // offered and off: connected directly
      {199, true, true, 199},     // on the RS-485 bus
      {199, false, false, 199},   // not offered: the set holds other bus modules
      {199, true, false, 199},   {198, false, true, 198},     {200, false, true, 200},
      {0, false, true, 0},       {30199, false, true, 30199},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FramingType(c.type, c.rs485Checked, c.rs485Offered), c.framing)
        << c.type << " checked " << c.rs485Checked << " offered " << c.rs485Offered;
}

TEST(LinkOptionsTest, Rs485IsOfferedWhen199IsTheOnlyBusModuleOfTheSet) {
  struct Case {
    std::vector<std::uint16_t> present;
    bool offered;
  };
  // Offered only when 199 is present and no other type of 193..207 is; types outside that range,
  // such as 159 or 217, do not block it.
  const std::vector<Case> cases = {
      {{}, false},
      {{199}, true},
      {{199, 159, 166, 189, 217}, true},  // types outside 193..207 do not count
      {{199, 193}, false},
      {{199, 207}, false},
      {{200}, false},
      {{193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207}, false},
  };
  for (const Case& c : cases) {
    PresentTypeFlags present;
    for (std::uint16_t type : c.present) {
      // A type the flags cannot hold would leave the set unlike the case, so the case stops here
      // rather than giving a misleading result.
      ASSERT_TRUE(PresentTypeFlags::Has(type)) << type;
      present.Set(type);
    }
    EXPECT_EQ(Rs485Offered(present), c.offered) << ::testing::PrintToString(c.present);
  }
}

TEST(LinkOptionsTest, OfferRulesPerDeviceType) {
  struct Case {
    std::uint16_t type;
    std::uint16_t framing;
    bool restart;
    bool crc32;
    bool direct;
    bool meridan2;
  };
  // Type 1 restarts with its own framing but not with framing 199; type 199 restarts only with the
  // direct framing 30199, and 166..168 are CRC-32 panels with Meridan2 expanders.
  const Case cases[] = {
      {0, 0, true, false, false, false},       {1, 1, true, false, false, false},
      {28, 28, false, false, false, false},    {93, 93, true, false, false, false},
      {94, 94, true, false, true, false},      {95, 95, true, false, true, false},
      {96, 96, true, false, false, false},     {128, 128, true, false, false, false},
      {129, 129, true, false, true, false},    {130, 130, true, false, false, false},
      {159, 159, false, false, false, false},  {165, 165, true, false, false, false},
      {166, 166, false, true, false, true},  // no restart for the CRC-32 panels
      {167, 167, false, true, false, true},    {168, 168, false, true, false, true},
      {169, 169, true, false, false, false},   {199, 199, false, false, false, false},  // on the bus
      {199, 30199, true, false, false, false},                                          // connected directly
      {198, 198, false, false, false, false},  {218, 218, true, false, false, false},
      {1, 199, false, false, false, false},  // framing 199 never restarts
  };
  // The restart result depends on both type and framing, the other three predicates on the type
  // alone.
  for (const Case& c : cases) {
    EXPECT_EQ(RestartOffered(c.type, c.framing), c.restart) << c.type << "/" << c.framing;
    EXPECT_EQ(IsCrc32Family(c.type), c.crc32) << c.type;
    EXPECT_EQ(DirectConnectionOffered(c.type), c.direct) << c.type;
    EXPECT_EQ(Meridan2ExpandersOffered(c.type), c.meridan2) << c.type;
  }
}

// This overload takes the type from the loaded firmware image and the RS-485 offer from the
// present types: 199 alone with UseRs485 off gives 30199, on gives 199.
TEST(LinkOptionsTest, FramingTypeOfTheLoadedFirmware) {
  Context ctx;
  ctx.FirmwareImage.DeviceType = 199;
  ctx.PresentTypes.Set(199);
  LinkOptions options;
  EXPECT_EQ(FramingType(ctx, options), 30199);
  options.UseRs485 = true;
  EXPECT_EQ(FramingType(ctx, options), 199);
  // With 200 present RS-485 is no longer offered, so 199 keeps framing 199 even with UseRs485 off.
  ctx.PresentTypes.Set(200);
  options.UseRs485 = false;
  EXPECT_EQ(FramingType(ctx, options), 199);
}

}  // namespace
}  // namespace quillon
