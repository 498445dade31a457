// SAMPLE PRODUCT DATA: the wireless device names below are invented placeholders; the maker
// replaces them with the names of the real wireless device models.
#include "families/data/wireless_names.h"

#include <array>

namespace quillon {
namespace {

// Looks up the display name for a wireless device code in a fixed table of 40 rows.
// WirelessDeviceName scans the rows in order and returns the name of the first row whose code
// matches, or nullptr if none does. The codes are not contiguous: 22, 23, 26 and 39 are absent,
// and the last two rows jump to 246 and 252. So a code cannot index the array directly, and a
// missing code such as 22 or 100 yields nullptr, which callers must check before showing it.
struct WirelessNameRow {
  std::uint8_t Code;
  const char* Name;
};

// The size 40 must equal the row count: extra rows fail to compile, while fewer would leave
// trailing rows with code 0 and a null name.
constexpr std::array<WirelessNameRow, 40> kWirelessNames = {{
    {0, "Wireless PIR detector WP-10"},
    {1, "Wireless door contact WD-11"},
    {2, "Wireless smoke detector WS-12"},
    {3, "Wireless glass break detector WG-13"},
    {4, "Wireless key fob WK-14"},
    {5, "Wireless outdoor siren WO-15"},
    {6, "Wireless indoor siren WI-16"},
    {7, "Wireless flood detector WF-17"},
    {8, "Wireless dual PIR detector WP-18"},
    {9, "Wireless curtain detector WC-19"},
    {10, "Wireless relay module WR-20"},
    {11, "Wireless LCD keypad WL-21"},
    {12, "Wireless temperature sensor WT-22"},
    {13, "Wireless signal repeater WX-23"},
    {14, "Wireless panic button WB-24"},
    {15, "Wireless vibration detector WV-25"},
    {16, "Wireless heat detector WH-26"},
    {17, "Wireless CO detector WM-27"},
    {18, "Wireless shutter contact WS-28"},
    {19, "Wireless outdoor PIR detector WP-29"},
    {20, "Wireless zone expander WZ-30"},
    {21, "Wireless touch keypad WL-31"},
    {24, "Wireless bus bridge WY-34"},
    {25, "Wireless door bell button WD-35"},
    {27, "Wireless gas detector WG-37"},
    {28, "Wireless receiver module WR-38"},
    {29, "Wireless pendant WB-39"},
    {30, "Wireless pet-immune PIR detector WP-40"},
    {31, "Wireless ceiling PIR detector WP-41"},
    {32, "Wireless roller blind driver WR-42"},
    {33, "Wireless power socket WO-43"},
    {34, "Wireless light switch WL-44"},
    {35, "Wireless humidity sensor WT-45"},
    {36, "Wireless outdoor curtain detector WC-46"},
    {37, "Wireless strobe light WI-47"},
    {38, "Wireless radio module WR-48"},
    {40, "Wireless card reader keypad WK-50"},
    {41, "Wireless dual-band repeater WX-51"},
    {246, "Wireless radio module WR-48 boot block"},
    {252, "Wireless receiver module WR-38 boot block"},
}};

}  // namespace

const char* WirelessDeviceName(std::uint8_t code) {
  for (const WirelessNameRow& row : kWirelessNames)
    if (row.Code == code) return row.Name;
  return nullptr;
}

}  // namespace quillon
