// What the application firmware of the inline entry families does with the bytes it hears:
// it waits for its wake-up (eight 0xFF, the last after a pause), then takes its entry string
// and parameter word and hands over to its boot loader. Families whose application does more
// derive from ListeningEntry and change what follows the entry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/application_entry.h"

namespace quillon::sim {

// The shortest pause before the last wake-up byte that the application takes as the wake-up.
inline constexpr std::uint64_t kWakeGapUs = 100'000;
// Time the application takes from the entry to its boot loader's first byte.
inline constexpr std::uint64_t kHandOverUs = 100'000;

// Recognises one entry in the bytes heard.
class EntryMatcher {
 public:
  enum class Heard { Nothing, Entry, Refused };
  // entry: the entry string; word: the two word bytes as they must follow it (low byte first);
  // wake: the entry counts only behind the wake-up.
  EntryMatcher(std::string entry, std::string word, bool wake);
  // One byte at atUs; on Refused, what holds why.
  Heard Feed(std::uint8_t b, std::uint64_t atUs, std::string& what);

 private:
  Heard Decide(std::string& what);

  std::string entry_;
  std::string word_;
  bool wake_;
  bool armed_ = false;
  int ffRun_ = 0;
  std::uint64_t lastUs_ = 0;
  bool heardAny_ = false;
  std::string window_;
};

// An application that listens at one rate for one entry and then starts its boot loader at the
// rate it hands over at: with a single "?", or with the prompts of the key exchange.
class ListeningEntry : public ApplicationEntry {
 public:
  // powerOn: how the boot loader announces itself when it starts at power-on (by default as
  // it does when the application hands over).
  ListeningEntry(std::int32_t bps, std::int32_t bootBps, std::string entry, std::string word, bool wake,
                 BootStart start = BootStart::Prompt, std::optional<BootStart> powerOn = std::nullopt);
  void Start(EntryHost& host, std::uint64_t atUs) override;
  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override;
  BootStart BootAtPowerOn() const override { return powerOn_; }

 private:
  std::int32_t bps_;
  std::int32_t bootBps_;
  EntryMatcher matcher_;
  BootStart start_;
  BootStart powerOn_;
  bool done_ = false;
};

// The two bytes of a parameter word as they go on the line: low byte first.
std::string WordBytes(std::uint16_t word);

}  // namespace quillon::sim
