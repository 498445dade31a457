// A card bus at 4800 bit/s, 8 data bits, even parity: cards at chosen addresses 0..15. A
// request is an address byte and a three-letter token of the type; the card at that address
// answers its address byte and the reply token, and then its boot loader starts at the type's
// rate and answers "?". A silent card never answers; a garbling card answers its first request
// with garbage and gives its real answer when the PC asks again with a byte and "!".
#include <algorithm>

#include "devices/entry_table.h"
#include "sim/device_profiles.h"
#include "sim/entry_table_devices.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

constexpr LineSetting kBus{4800, 'E'};
constexpr std::int32_t kBaseRate = 115200;
constexpr std::uint64_t kAnswerUs = 5000;
constexpr std::uint64_t kBootUs = 100000;
// What the garbling card says first: a byte that looks like an address, then two that fit no
// answer.
constexpr std::string_view kGarbage = "\x05\xA7\x3C";

class CardBusEntry final : public ApplicationEntry {
 public:
  CardBusEntry(const DeviceProfile& profile, const DeviceSetup& setup)
      : args_(EntryRowOf(profile.Type).Args),
        cards_(setup.Cards.empty() ? std::vector<std::uint8_t>{0} : setup.Cards),
        silent_(setup.SilentCard),
        garbling_(setup.GarbageCard) {}

  void Start(EntryHost& host, std::uint64_t atUs) override {
    host.SetUart(kBus, atUs);
    host.Note(atUs, "card bus with " + std::to_string(cards_.size()) + " cards");
  }

  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    heard_.Add(b);
    if (b == '!' && repeatFor_ >= 0) {
      // Asked again: the garbling card gives its real answer now.
      const auto addr = static_cast<std::uint8_t>(repeatFor_);
      repeatFor_ = -1;
      Answer(host, addr, lastReply_, atUs);
      return;
    }
    for (std::uint8_t addr = 0; addr < 16; ++addr) {
      for (const auto& [request, reply] : {std::pair{args_.Request, args_.Reply}, std::pair{args_.AltRequest, args_.AltReply}}) {
        if (request.empty() || !heard_.EndsWith(std::string(1, static_cast<char>(addr)) + std::string(request))) continue;
        heard_.Clear();
        host.Note(atUs, "request " + std::string(request) + " to card " + std::to_string(addr));
        if (std::find(cards_.begin(), cards_.end(), addr) == cards_.end() || addr == silent_) return;
        if (addr == garbling_ && !garbled_) {
          garbled_ = true;
          repeatFor_ = addr;
          lastReply_ = std::string(reply);
          host.Send(std::string(kGarbage), atUs + kAnswerUs);
          return;
        }
        Answer(host, addr, std::string(reply), atUs);
        return;
      }
    }
  }

 private:
  void Answer(EntryHost& host, std::uint8_t addr, const std::string& reply, std::uint64_t atUs) {
    host.Send(std::string(1, static_cast<char>(addr)) + reply, atUs + kAnswerUs);
    const LineSetting boot{kBaseRate / std::max<std::uint16_t>(args_.Divisor, 1), 'N'};
    host.SetUart(boot, atUs + kBootUs);
    host.StartBootLoader(BootStart::Prompt, atUs + kBootUs);
  }

  const EntryArgs& args_;
  std::vector<std::uint8_t> cards_;
  int silent_;
  int garbling_;
  bool garbled_ = false;
  int repeatFor_ = -1;
  std::string lastReply_;
  HeardTail heard_;
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeCardBusEntry(const DeviceProfile& profile, const DeviceSetup& setup) {
  return std::make_unique<CardBusEntry>(profile, setup);
}

}  // namespace quillon::sim
