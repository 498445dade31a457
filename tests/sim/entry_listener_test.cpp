// What the inline families' applications take as an entry: the wake-up with its pause, the
// entry string, the parameter word low byte first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/entry_listener.h"

namespace quillon::sim {
namespace {

// One received byte and the time in microseconds at which it arrives, so the matcher can measure
// pauses.
struct Byte {
  std::uint8_t Value;
  std::uint64_t AtUs;
};

// Seven 0xFF, a pause of pauseUs, the eighth, then text, one byte per millisecond.
std::vector<Byte> Entry(std::uint64_t pauseUs, const std::string& text) {
  std::vector<Byte> bytes;
  std::uint64_t t = 0;
  // Seven bytes of 0xFF one ms apart, then the eighth after pauseUs; the tests use 200000 for the
  // wake-up pause and 1000 for no pause.
  for (int i = 0; i < 7; ++i) bytes.push_back({0xFF, t += 1000});
  bytes.push_back({0xFF, t += pauseUs});
  for (const char c : text) bytes.push_back({static_cast<std::uint8_t>(c), t += 1000});
  return bytes;
}

TEST(EntryMatcher, TakesOnlyTheWakeUpWithItsPauseAndTheWordLowByteFirst) {
  struct Case {
    const char* Name;
    std::vector<Byte> Bytes;
    EntryMatcher::Heard Outcome;
    std::string Why;
  };
  // The word as the matcher expects it; the high-byte-first case, with the reason it gets, shows
  // it is sent as B2 FF.
  const std::string word = WordBytes(0xFFB2);
  const Case cases[] = {
      {"entry", Entry(200000, "ENTRY" + word), EntryMatcher::Heard::Entry, ""},
      {"word high byte first", Entry(200000, std::string("ENTRY\xFF\xB2")), EntryMatcher::Heard::Refused,
       "parameter word FF B2 (low byte first) instead of B2 FF"},
      {"no pause", Entry(1000, "ENTRY" + word), EntryMatcher::Heard::Refused, "entry string without the wake-up pause"},
      {"other string", Entry(200000, "OTHER" + word), EntryMatcher::Heard::Refused, "unknown entry string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new matcher for each case, with the wake-up required.
    EntryMatcher matcher("ENTRY", word, true);
    EntryMatcher::Heard last = EntryMatcher::Heard::Nothing;
    std::string why;
    int decisions = 0;
    for (const Byte& b : c.Bytes) {
      const EntryMatcher::Heard heard = matcher.Feed(b.Value, b.AtUs, why);
      if (heard != EntryMatcher::Heard::Nothing) {
        last = heard;
        ++decisions;
      }
    }
    EXPECT_EQ(last, c.Outcome);
    // Each stream must produce exactly one decision, whether it is an entry or a refusal.
    EXPECT_EQ(decisions, 1);
    // Refusals must give their reason in the text, while an accepted entry leaves it empty.
    EXPECT_EQ(why, c.Why);
  }
}

TEST(EntryMatcher, WithoutWakeUpTheStringIsFoundBehindAnyBytes) {
  // Without the wake-up, the string is searched for anywhere in the bytes.
  EntryMatcher matcher("ENTRY", WordBytes(0xFFF6), false);
  std::string why;
  EntryMatcher::Heard last = EntryMatcher::Heard::Nothing;
  std::uint64_t t = 0;
  // The bytes "xy", then "ENTRY" followed by 'z' instead of the word, and then "ENTRY" followed by
  // F6 FF, the word 0xFFF6 low byte first. The outcome for the last byte must be Entry.
  for (const char c : std::string("xyENTRYzENTRY\xF6\xFF")) last = matcher.Feed(static_cast<std::uint8_t>(c), t += 10000, why);
  EXPECT_EQ(last, EntryMatcher::Heard::Entry) << why;
}

}  // namespace
}  // namespace quillon::sim
