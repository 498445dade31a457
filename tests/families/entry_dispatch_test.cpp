// Every entry family has a procedure this version carries out: the COM-port families and the
// USB and network-module families alike. The bus-module families are run by the run itself;
// nothing is left marked as not available.
#include <gtest/gtest.h>

#include <set>

#include "devices/entry_table.h"
#include "devices/link_offers.h"
#include "families/entry/entry_procedures.h"

namespace quillon {
namespace {

TEST(EntryDispatch, EveryFamilyHasItsProcedure) {
  // The families that enter over USB: 39, 100, 308; 41, 105, 141, 142, 165, 261, 262, 307;
  // 131, 144, 154, 191. The bus families: 159, 190, 193..207, 217, 225, 226, 286, 287, 290,
  // 291, 294..299, 311.
  const std::set<std::uint16_t> usb = {39, 100, 308, 41, 105, 141, 142, 165, 261, 262, 307, 131, 144, 154, 191};
  std::set<std::uint16_t> bus = {159, 190, 217, 225, 226, 286, 287, 290, 291, 311};
  for (int t = 193; t <= 207; ++t) bus.insert(static_cast<std::uint16_t>(t));
  for (int t = 294; t <= 299; ++t) bus.insert(static_cast<std::uint16_t>(t));

  std::set<std::uint16_t> notAvailable;
  std::set<std::uint16_t> usbEntered;
  std::set<std::uint16_t> busModules;
  std::set<std::uint16_t> withoutFunction;
  for (std::uint32_t family = 0; family <= 1023; ++family) {
    const auto f = static_cast<std::uint16_t>(family);
    const EntryProcedure procedure = EntryRowOf(f).Procedure;
    if (procedure == EntryProcedure::NotAvailable) notAvailable.insert(f);
    if (procedure == EntryProcedure::BusModules) busModules.insert(f);
    if (procedure == EntryProcedure::UsbCheck || procedure == EntryProcedure::UsbReattach ||
        procedure == EntryProcedure::NetworkModule)
      usbEntered.insert(f);
    if (procedure != EntryProcedure::None && procedure != EntryProcedure::NotAvailable &&
        procedure != EntryProcedure::BusModules && EntryFunctionOf(procedure) == nullptr)
      withoutFunction.insert(f);
  }
  EXPECT_TRUE(notAvailable.empty());
  EXPECT_EQ(usbEntered, usb);
  EXPECT_EQ(busModules, bus);
  EXPECT_TRUE(withoutFunction.empty()) << "first family without a function: " << *withoutFunction.begin();
  EXPECT_NE(EntryFunctionOf(EntryRowOf(kDirect199Framing).Procedure), nullptr);
}

}  // namespace
}  // namespace quillon
