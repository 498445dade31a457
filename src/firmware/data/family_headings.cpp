// SAMPLE PRODUCT DATA: the family headings below are invented placeholders; the maker
// replaces them with the names of the real product families.
#include "firmware/data/product_data.h"

namespace quillon {

const char* FamilyHeading(FamilyGroup group) {
  switch (group) {
    case FamilyGroup::Expanders: return "BUS EXPANDERS FOR BX PANELS";
    case FamilyGroup::A: return "ALARM PANELS SERIES AX";
    case FamilyGroup::B: return "CONTROL PANELS SERIES BX";
    case FamilyGroup::C: return "CARD READERS SERIES CR";
    case FamilyGroup::D: return "CONTROL PANEL DX-64";
    case FamilyGroup::E: return "ETHERNET MODULE EM";
    case FamilyGroup::F: return "WIRELESS SYSTEM WC";
    case FamilyGroup::G: return "WIRELESS SYSTEM WC 915 MHz";
    case FamilyGroup::H: return "WIRELESS SYSTEM WC 865 MHz";
    case FamilyGroup::I: return "WIRELESS KEYPAD WK";
    case FamilyGroup::J: return "BUS EXPANDERS SERIES JE";
    case FamilyGroup::K: return "GSM MODULE GM";
    case FamilyGroup::L: return "GSM/LTE COMMUNICATOR LC";
    case FamilyGroup::M: return "GPRS MONITORING MODULE GP";
  }
  return "";
}

}  // namespace quillon
