// Comparing the device's program memory with the loaded firmware image, before programming
// ("Comparing", to skip devices that already carry the image) and after it ("Verifying").
//
// The device never sends its memory back: the host asks for a 4-byte check value per
// 128-byte block and compares it with a value that comes precomputed inside the image, is
// hashed by the host, or (on the legacy devices) is the two-byte block sum. Images made of
// one tag (container kinds 1 and 2) compare that tag instead. Also here: the stage title of
// the run, the time-base command and the memory-module type predicates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/context.h"

namespace quillon {

// Where the expected answer to one request comes from.
enum class BlockCheck : std::uint8_t {
  Table,  // a 32-bit word of the image's check table
  Hash,   // BlockHash computed by the host
  Sum,    // the legacy two-byte block sum; the device adds both bytes inverted
  Tag,    // the firmware tag of a kind-1 or kind-2 image
};

// One block request and the answer a device that holds the image gives to it.
struct BlockQuery {
  std::string Request;  // the bytes given to IspSend
  std::uint8_t SendMode = 0;
  BlockCheck Check = BlockCheck::Table;
  // The four expected answer bytes in the order they arrive. Sum: only the first two are
  // compared (the other two carry their complements and are checked for validity only).
  std::array<std::uint8_t, 4> Expected{};
};

// The blocks a comparison asks for: First .. Last - 1 (blocks skipped on the way excepted,
// see NextComparedBlock).
struct CompareRange {
  std::uint32_t First = 0;
  std::uint32_t Last = 0;
};

// The block range of the loaded image; kinds 1 and 2 ask a single tag (0 .. 1).
CompareRange CompareBlocks(const Context& ctx, bool verify);

// The block actually asked when the loop is at block b: the largest class skips a range of
// blocks while comparing, and for a block inside it this returns the first block after it.
std::uint32_t NextComparedBlock(const Context& ctx, std::uint32_t b, bool verify);

// The request for block b and the answer expected to it. tagSendMode is the send mode of the
// tag request of kinds 1 and 2; block requests choose their own.
BlockQuery BuildBlockQuery(const Context& ctx, std::uint32_t b, bool verify, std::uint8_t tagSendMode);

// The host's 32-bit hash of the 128-byte block b of image, started from seed (wrapping
// arithmetic). Bytes beyond the end of image count as 0.
std::uint32_t BlockHash(std::span<const std::uint8_t> image, std::uint32_t block, std::uint32_t seed);

// Finds out whether the device on the link holds exactly the loaded image. verify: after
// programming ("Verifying"), else before it ("Comparing"). report: show "new" or "the same" as
// the status of the title line. sendMode: the mode of the tag request. True when the device
// holds the image; false when it differs or TimedOut ended the comparison.
bool Compare_uP(Context& ctx, bool verify, bool report, std::uint8_t sendMode);

// Adds a status line with text; for an image of several memory parts the line names the part
// being processed (" 2/3").
void stageTitle(Context& ctx, std::string_view text);

// Sends the time base of the legacy devices (n ticks, doubled with the run's double-time
// flag); does nothing for every other image.
void sendTimeBase(Context& ctx, std::uint16_t n);

// Device types whose programming writes to a memory module (stage title "Writing to memory",
// block request letter "C" when verifying).
bool WritesToMemory(std::uint16_t deviceType);
// The memory-module types that the run verifies after programming.
bool VerifiedAfterWrite(std::uint16_t deviceType);

}  // namespace quillon
