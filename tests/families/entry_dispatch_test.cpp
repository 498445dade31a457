// Every entry family of a COM-port device has a procedure this version carries out. What is
// still marked as not available are exactly the USB, network-module and bus-module families,
// which enter through another link.
#include <gtest/gtest.h>

#include <set>

#include "devices/entry_table.h"
#include "devices/link_offers.h"
#include "families/entry/entry_procedures.h"

namespace quillon {
namespace {

TEST(EntryDispatch, EveryComPortFamilyHasItsProcedure) {
  // The families that enter over USB or through a bus: 39, 100, 308; 41, 105, 141, 142, 165,
  // 261, 262, 307; 131, 144, 154, 191; 159, 190, 193..207, 217, 225, 226, 286, 287, 290, 291,
  // 294..299, 311.
  std::set<std::uint16_t> otherLinks = {39,  100, 308, 41,  105, 141, 142, 165, 261, 262, 307, 131, 144,
                                        154, 191, 159, 190, 217, 225, 226, 286, 287, 290, 291, 311};
  for (int t = 193; t <= 207; ++t) otherLinks.insert(static_cast<std::uint16_t>(t));
  for (int t = 294; t <= 299; ++t) otherLinks.insert(static_cast<std::uint16_t>(t));

  std::set<std::uint16_t> notAvailable;
  std::set<std::uint16_t> withoutFunction;
  for (std::uint32_t family = 0; family <= 1023; ++family) {
    const auto f = static_cast<std::uint16_t>(family);
    const EntryProcedure procedure = EntryRowOf(f).Procedure;
    if (procedure == EntryProcedure::NotAvailable) notAvailable.insert(f);
    if (procedure != EntryProcedure::None && procedure != EntryProcedure::NotAvailable &&
        EntryFunctionOf(procedure) == nullptr)
      withoutFunction.insert(f);
  }
  EXPECT_EQ(notAvailable, otherLinks);
  EXPECT_TRUE(withoutFunction.empty()) << "first family without a function: " << *withoutFunction.begin();
  EXPECT_NE(EntryFunctionOf(EntryRowOf(kDirect199Framing).Procedure), nullptr);
}

}  // namespace
}  // namespace quillon
