/*
 * Recognises an application's entry in the bytes it hears and hands over to its boot loader.
 * ListeningEntry sets its listening rate in Start and feeds each byte to its EntryMatcher. On
 * Entry it switches to the boot rate and starts the boot loader kHandOverUs later. With a wake-up,
 * EntryMatcher first waits to be armed and then takes the next entry-plus-word bytes, whatever
 * they are; Decide judges them.
 */
#include "sim/entry_listener.h"

#include "core/helpers.h"

namespace quillon::sim {

// Low byte first: 0x9832 goes out as 0x32, then 0x98.
std::string WordBytes(std::uint16_t word) {
  std::string bytes;
  bytes.push_back(static_cast<char>(word & 0xFFu));
  bytes.push_back(static_cast<char>(word >> 8));
  return bytes;
}

EntryMatcher::EntryMatcher(std::string entry, std::string word, bool wake)
    : entry_(std::move(entry)), word_(std::move(word)), wake_(wake) {}

EntryMatcher::Heard EntryMatcher::Feed(std::uint8_t b, std::uint64_t atUs, std::string& what) {
  // The pause is the gap to the previous byte, and the first byte ever heard never counts as
  // paused. For bytes at 0 and 150000 µs the gap is 150000, which is at least kWakeGapUs, so the
  // second byte is paused.
  const bool paused = heardAny_ && atUs - lastUs_ >= kWakeGapUs;
  heardAny_ = true;
  lastUs_ = atUs;
  const std::size_t whole = entry_.size() + word_.size();
  if (wake_ && !armed_) {
    // Eight 0xFF, the eighth after a pause, arm the application for its entry string.
    if (b == 0xFF && ffRun_ >= 7 && paused) {
      armed_ = true;
      ffRun_ = 0;
      window_.clear();
      return Heard::Nothing;
    }
    // Counts the current 0xFF run, so the arming byte needs seven 0xFF right before it.
    ffRun_ = b == 0xFF ? ffRun_ + 1 : 0;
    window_.push_back(static_cast<char>(b));
    // Before arming, the window keeps only the last entry-plus-word bytes, so an entry sent
    // without the wake-up is caught and refused.
    if (window_.size() > whole) window_.erase(0, window_.size() - whole);
    if (window_.size() == whole && window_.compare(0, entry_.size(), entry_) == 0) {
      window_.clear();
      what = "entry string without the wake-up pause";
      return Heard::Refused;
    }
    return Heard::Nothing;
  }
  window_.push_back(static_cast<char>(b));
  if (wake_) {
    // Behind the wake-up the next bytes are the entry, whatever they are.
    if (window_.size() < whole) return Heard::Nothing;
    armed_ = false;
    return Decide(what);
  }
  // Without a wake-up the entry string is looked for in everything heard.
  if (window_.size() > whole) window_.erase(0, window_.size() - whole);
  if (window_.size() < whole || window_.compare(0, entry_.size(), entry_) != 0) return Heard::Nothing;
  return Decide(what);
}

EntryMatcher::Heard EntryMatcher::Decide(std::string& what) {
  // Copied first because the wake case clears the window on the next line.
  const std::string heard = window_;
  // Behind a wake-up the bytes are spent; without one the search goes on byte by byte.
  if (wake_) window_.clear();
  if (heard.compare(0, entry_.size(), entry_) != 0) {
    what = "unknown entry string";
    return Heard::Refused;
  }
  if (heard.compare(entry_.size(), word_.size(), word_) != 0) {
    what = "parameter word " + HexText(static_cast<std::uint8_t>(heard[entry_.size()]), 2) + " " +
           HexText(static_cast<std::uint8_t>(heard[entry_.size() + 1]), 2) + " (low byte first) instead of " +
           HexText(static_cast<std::uint8_t>(word_[0]), 2) + " " + HexText(static_cast<std::uint8_t>(word_[1]), 2);
    return Heard::Refused;
  }
  return Heard::Entry;
}

ListeningEntry::ListeningEntry(std::int32_t bps, std::int32_t bootBps, std::string entry, std::string word, bool wake,
                               BootStart start, std::optional<BootStart> powerOn)
    : bps_(bps),
      bootBps_(bootBps),
      matcher_(std::move(entry), std::move(word), wake),
      start_(start),
      powerOn_(powerOn.value_or(start)) {}

void ListeningEntry::Start(EntryHost& host, std::uint64_t atUs) {
  done_ = false;
  host.SetUart({bps_, 'N'}, atUs);
}

void ListeningEntry::OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) {
  if (done_) return;
  std::string what;
  switch (matcher_.Feed(b, atUs, what)) {
    case EntryMatcher::Heard::Nothing: return;
    case EntryMatcher::Heard::Refused: host.Refuse(atUs, what); return;
    case EntryMatcher::Heard::Entry: break;
  }
  // Later bytes are ignored until Start clears this flag again.
  done_ = true;
  host.Note(atUs, "entry string taken");
  // The rate changes at the moment the boot loader starts, so its first byte goes out at the boot
  // rate.
  if (bootBps_ != bps_) host.SetUart({bootBps_, 'N'}, atUs + kHandOverUs);
  host.StartBootLoader(start_, atUs + kHandOverUs);
}

}  // namespace quillon::sim
