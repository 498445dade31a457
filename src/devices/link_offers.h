// Which link options of the port dialog a device type is offered, and how the chosen options
// change the framing of its commands.
#pragma once

#include <cstdint>

#include "core/link_options.h"
#include "core/records.h"

namespace quillon {

struct Context;

// The framing of a device type 199 that is connected directly (RS-232) rather than on the
// RS-485 bus.
inline constexpr std::uint16_t kDirect199Framing = 30199;

// The framing type that selects frame family, entry procedure and speed-up: the device type
// itself, except 30199 for type 199 when the RS-485 option is offered but not checked.
std::uint16_t FramingType(std::uint16_t type, bool rs485Checked, bool rs485Offered);
// The same for the loaded device type and firmware set.
std::uint16_t FramingType(const Context& ctx, const LinkOptions& options);

// "Us&e RS-485" is offered when, among the bus-module types 193..207, the loaded firmware set
// holds type 199 and no other.
bool Rs485Offered(const PresentTypeFlags& present);
// "&Slow mode" is offered for the types whose link may be too slow for the speed-up.
bool SlowModeOffered(std::uint16_t type);
// Types that have no restart mode (bus modules, USB devices and the like).
bool NoRestartOption(std::uint16_t type, std::uint16_t framingType);
// "&Restart" is offered unless NoRestartOption holds or the type is of the CRC-32 family.
bool RestartOffered(std::uint16_t type, std::uint16_t framingType);
// The panel family whose frames carry a CRC-32 (types 166..168).
bool IsCrc32Family(std::uint16_t type);
// "&Direct connection" is offered for the types that can be reached without family H framing.
bool DirectConnectionOffered(std::uint16_t type);
// Types whose boot loaders read the link unscrambled (over a serial port).
bool UnscrambledLinkType(std::uint16_t type);
// "&MERIDAN 2 expanders" is offered for the panels that serve expander files (166..168).
bool Meridan2ExpandersOffered(std::uint16_t type);

}  // namespace quillon
