// The steps the inline entry procedures are built of: a speed change, a framed send, an entry
// string with its parameter word, and the short listening wait of the families that try more
// than once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "devices/entry_table.h"
#include "link/serial_link.h"

namespace quillon {

// SetLinkSpeed with no parity.
void EntrySpeed(Context& ctx, std::int32_t bps);
// The row's rate for the mode (RestartBps in restart mode, else Bps), then 100 ms of input
// cleared.
void EntryRate(Context& ctx, const EntryArgs& args);
// The prompt wait of the mode: RestartPromptMs in restart mode, else PromptMs.
void EntryPromptWait(Context& ctx, const EntryArgs& args);
// SendFrame of bytes; with split > 0 the last byte goes out after split ms of input clearing.
void EntrySend(Context& ctx, std::string_view bytes, std::uint16_t split = 0);
// The entry string followed by the low, then the high byte of word; records word as the run's
// EntryWord.
std::string WithEntryWord(Context& ctx, std::string_view entry, std::uint16_t word);
// Countdown := ms, then listens until a "?" has come (true), the countdown falls below 200 or
// TimedOut is set (false). With firstByteOnly the first byte decides: anything but "?" ends
// the listening with false.
bool ListenForPrompt(Context& ctx, std::uint32_t ms, bool firstByteOnly = false);

}  // namespace quillon
