// Which link options each device type is offered, and the framing type the options select.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/context.h"
#include "devices/firmware_types.h"
#include "devices/link_offers.h"

namespace quillon {
namespace {

// Spot checks of the slow-mode types: single types with their neighbours, the first and the
// last of the list, and codes no device has.
TEST(LinkOptionsTest, SlowModeIsOfferedForItsTypesAndNotTheirNeighbours) {
  struct Case {
    std::uint16_t type;
    bool offered;
  };
  const Case cases[] = {
      {0, false},   {1, true},     {2, true},     {3, false},    {4, false},    {5, true},    {6, false},
      {29, true},   {30, true},    {31, false},   {158, false},  {159, true},   {160, false}, {291, false},
      {292, true},  {293, false},  {1023, false}, {kDirect199Framing, false},   {0xFFFF, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SlowModeOffered(c.type), c.offered) << c.type;
}

// Spot checks at the edges of the no-restart ranges, and framing 199, which means no restart
// whatever the type.
TEST(LinkOptionsTest, NoRestartOptionAtTheEdgesOfItsRanges) {
  struct Case {
    std::uint16_t type;
    std::uint16_t framing;
    bool noRestart;
  };
  const Case cases[] = {
      {27, 27, false},   {28, 28, true},     {29, 29, false},   {67, 67, false},   {68, 68, true},
      {75, 75, true},    {76, 76, false},    {192, 192, false}, {193, 193, true},  {198, 198, true},
      {199, 199, true},  {199, kDirect199Framing, false},       {200, 200, true},  {217, 217, true},
      {218, 218, false}, {313, 313, true},   {314, 314, true},  {315, 315, false}, {0, 0, false},
      {1, 199, true},    {28, kDirect199Framing, true},         {0xFFFF, 0xFFFF, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NoRestartOption(c.type, c.framing), c.noRestart) << c.type << "/" << c.framing;
}

TEST(LinkOptionsTest, FramingTypeSeparatesTheDirectlyConnected199) {
  struct Case {
    std::uint16_t type;
    bool rs485Checked;
    bool rs485Offered;
    std::uint16_t framing;
  };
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
      ASSERT_TRUE(HasPresentFlag(type)) << type;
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
  for (const Case& c : cases) {
    EXPECT_EQ(RestartOffered(c.type, c.framing), c.restart) << c.type << "/" << c.framing;
    EXPECT_EQ(IsCrc32Family(c.type), c.crc32) << c.type;
    EXPECT_EQ(DirectConnectionOffered(c.type), c.direct) << c.type;
    EXPECT_EQ(Meridan2ExpandersOffered(c.type), c.meridan2) << c.type;
  }
}

TEST(LinkOptionsTest, FramingTypeOfTheLoadedFirmware) {
  Context ctx;
  ctx.FirmwareImage.DeviceType = 199;
  ctx.PresentTypes.Set(199);
  LinkOptions options;
  EXPECT_EQ(FramingType(ctx, options), 30199);
  options.UseRs485 = true;
  EXPECT_EQ(FramingType(ctx, options), 199);
  ctx.PresentTypes.Set(200);
  options.UseRs485 = false;
  EXPECT_EQ(FramingType(ctx, options), 199);
}

}  // namespace
}  // namespace quillon
