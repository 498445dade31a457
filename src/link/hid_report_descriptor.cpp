/*
 * Walks a HID report descriptor item by item, keeping the global report size, count and ID, with a
 * bounded stack for push and pop. Each Output main item adds size times count bits to the running
 * total of the current report ID. The largest total then becomes a byte length with the report-ID
 * byte added, clamped to 16 bits. A truncated item stops the walk, while stack overflow, underflow
 * or an unmatched push only sets Malformed; totals counted so far are kept.
 */
#include "link/hid_report_descriptor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>

namespace quillon {
namespace {

// Item types of a short item's prefix (bits 2 and 3).
constexpr std::uint8_t kTypeMain = 0;
constexpr std::uint8_t kTypeGlobal = 1;
// Tags (bits 4 to 7) of the items that shape the reports.
constexpr std::uint8_t kMainOutput = 0x9;
constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;
// A long item: this prefix, a data size byte, a tag byte and the data. It carries nothing
// about report lengths and is skipped.
constexpr std::uint8_t kLongItemPrefix = 0xFE;
// Deeper pushes than this are not kept (the system's own parser refuses far fewer).
constexpr std::size_t kMaxPushDepth = 32;

// Only the three globals that decide report lengths; every other global item is read and ignored.
struct GlobalState {
  std::uint32_t ReportSize = 0;
  std::uint32_t ReportCount = 0;
  std::uint32_t ReportId = 0;
};

// Clamps at the maximum instead of wrapping, so an absurd sum stays huge rather than turning
// small.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

HidReportLengths ReadHidReportLengths(std::span<const std::uint8_t> descriptor) {
  HidReportLengths result;
  GlobalState state;
  std::array<GlobalState, kMaxPushDepth> stack{};
  std::size_t depth = 0;
  // Output bits per report ID.
  std::map<std::uint32_t, std::uint64_t> outputBits;

  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at];
    if (prefix == kLongItemPrefix) {
      // The prefix, size and tag bytes must all be present before the data; at is below size here,
      // so the subtraction cannot wrap.
      if (descriptor.size() - at < 3) {
        result.Malformed = true;
        break;
      }
      const std::size_t dataSize = descriptor[at + 1];
      if (descriptor.size() - at - 3 < dataSize) {
        result.Malformed = true;
        break;
      }
      at += 3 + dataSize;
      continue;
    }
    const std::size_t sizeCode = prefix & 0x3u;
    const std::size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
    // Size code 3 means four bytes. For example, prefix 0x75 has size code 1, type 1 (global) and
    // tag 7, so 0x75 0x08 sets ReportSize to 8.
    if (descriptor.size() - at - 1 < dataSize) {
      result.Malformed = true;
      break;
    }
    std::uint32_t value = 0;
    // Data bytes are little-endian.
    for (std::size_t i = 0; i < dataSize; ++i) value |= std::uint32_t{descriptor[at + 1 + i]} << (8 * i);
    at += 1 + dataSize;

    const auto type = static_cast<std::uint8_t>((prefix >> 2) & 0x3u);
    const auto tag = static_cast<std::uint8_t>(prefix >> 4);
    if (type == kTypeMain && tag == kMainOutput) {
      // Two 32-bit factors cannot overflow 64 bits.
      const std::uint64_t bits = std::uint64_t{state.ReportSize} * state.ReportCount;
      // A report ID seen for the first time starts at zero.
      std::uint64_t& sum = outputBits[state.ReportId];
      sum = SaturatingAdd(sum, bits);
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalReportSize:
          state.ReportSize = value;
          break;
        case kGlobalReportCount:
          state.ReportCount = value;
          break;
        case kGlobalReportId:
          state.ReportId = value;
          break;
        case kGlobalPush:
          // When the stack is full, the state is not saved and the walk goes on.
          if (depth == stack.size()) {
            result.Malformed = true;
          } else {
            stack[depth] = state;
            ++depth;
          }
          break;
        case kGlobalPop:
          if (depth == 0) {
            result.Malformed = true;
          } else {
            --depth;
            state = stack[depth];
          }
          break;
        default:
          break;
      }
    }
  }
  if (depth != 0) result.Malformed = true;

  std::uint64_t longestBits = 0;
  bool any = false;
  for (const auto& [id, bits] : outputBits) {
    (void)id;
    // IDs whose fields total zero bits do not count; if every ID is zero, Output stays 0.
    any = any || bits != 0;
    longestBits = std::max(longestBits, bits);
  }
  if (!any) return result;
  // Whole bytes, then the report-ID byte.
  const std::uint64_t bytes = SaturatingAdd(longestBits / 8 + (longestBits % 8 != 0 ? 1 : 0), 1);
  result.Output = static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint16_t>::max()));
  return result;
}

}  // namespace quillon
