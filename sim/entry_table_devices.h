// The application sides of the devices that enter their boot loaders through a parameter
// table: GSM modules, string-and-acknowledge devices, testers and the card bus. Each lives in
// a file of its own (sim/entry_<family>.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sim/application_entry.h"

namespace quillon::sim {

std::unique_ptr<ApplicationEntry> MakeGsmModuleEntry(const DeviceProfile& profile, const DeviceSetup& setup,
                                                     bool countMode);
std::unique_ptr<ApplicationEntry> MakeStringAckEntry(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeTesterEntry(const DeviceProfile& profile, const DeviceSetup& setup);
std::unique_ptr<ApplicationEntry> MakeCardBusEntry(const DeviceProfile& profile, const DeviceSetup& setup);

// The last bytes the application heard: the entry sides look for their entry at its end.
class HeardTail {
 public:
  void Add(std::uint8_t b) {
    text_.push_back(static_cast<char>(b));
    if (text_.size() > kKeep) text_.erase(0, text_.size() - kKeep);
  }
  bool EndsWith(std::string_view s) const {
    return text_.size() >= s.size() && std::string_view(text_).substr(text_.size() - s.size()) == s;
  }
  void Clear() { text_.clear(); }

 private:
  static constexpr std::size_t kKeep = 64;
  std::string text_;
};

// The wake-up bytes that go in front of an entry string.
inline std::string WakeBytes() { return std::string(8, '\xFF'); }

}  // namespace quillon::sim
