// The modules found on an RS-485 module bus (keypads, readers, expanders) and the check list
// the operator picks the modules to update from. Filled by the bus discovery, read by the
// broadcast programming, the run's module passes and the final per-module report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// Bus addresses run from 0 to 1023; 0x400 (1024) addresses no particular module.
inline constexpr std::uint16_t kBusAddresses = 1024;
inline constexpr std::uint16_t kNoBusAddress = 0x400;

// Values of BusModule::Type besides a device type code.
inline constexpr std::uint16_t kModuleAbsent = 0;
inline constexpr std::uint16_t kModuleUnread = 0xFFFF;     // answers, identity not read yet
inline constexpr std::uint16_t kModuleConflict = 0xFFFE;   // answers without a stable identity

struct BusModule {
  std::uint16_t Type = kModuleAbsent;
  // Firmware description: [0] type low byte or 0, [1] marker (0x03 = described), then the text.
  std::string VersionText;
  // The module's 4-byte firmware tag; empty when not read.
  std::string TagText;
  std::uint8_t Language = 255;  // 255 = unknown
  // Outcome of this run: 0 nothing yet, 4 error, 5 already the same version, 6 updated.
  std::int32_t Result = 0;
};

// One record per bus address.
class BusModuleTableRecord {
 public:
  BusModuleTableRecord() : modules_(kBusAddresses) {}
  // Every record back to: Type = type, no texts, language unknown, no result.
  void Reset(std::uint16_t type) {
    for (BusModule& m : modules_) m = BusModule{type, {}, {}, 255, 0};
  }
  // address must be below kBusAddresses.
  BusModule& operator[](std::uint16_t address) { return modules_[address]; }
  const BusModule& operator[](std::uint16_t address) const { return modules_[address]; }

 private:
  std::vector<BusModule> modules_;
};

// One line of the module check list: its text, the module's bus address, and its states.
struct ModuleListItem {
  std::string Text;
  std::uint16_t Object = 0;
  bool Enabled = false;
  bool Checked = false;
};

// The check list as the discovery fills it and the operator confirms it.
struct ModuleListRecord {
  std::string Caption;
  std::string AllCaption;
  std::string NoneCaption;
  std::string OkCaption;
  std::string CancelCaption;
  std::vector<ModuleListItem> Items;
  // Form and list heights in pixels; the window centres the form horizontally and puts it a
  // third of the way down the work area.
  int FormHeight = 136;
  int ListHeight = 68;
};

}  // namespace quillon
