// Sample firmware images for tests, benchmarks, the demo and the device simulator:
// payloads of each container kind with description blocks of each format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::sample {

using Bytes = std::vector<std::uint8_t>;

struct DescriptionLayout {
  int Format = 5;                  // 1..6; 0 (or 7..255) writes that byte and random fill
  std::uint16_t Type = 0;          // formats 3, 4: low byte only; formats 5, 6: 16 bits
  std::string Version = "1.00";    // "d.dd"; format 6: "d.dd.ddd"
  std::string Date = "2024-01-15"; // "dddd-dd-dd" (formats 2 to 6)
  std::uint8_t Language = 1;       // formats 4 to 6
  // Name field of formats 3 to 6 (32 bytes, blank-padded, cut at 32). For a type the
  // catalogue does not know: own name, NUL, note, NUL.
  std::string Name;
  bool BreakSum = false;           // store the sum check off by one
};

// The block of layout.Format with a correct sum (off by one with BreakSum); bytes that the
// format does not use are 0. Throws std::invalid_argument for a format outside 0..255 or,
// for formats 1 to 6, a version or date text of the wrong form.
std::array<std::uint8_t, 64> MakeDescriptionBlock(const DescriptionLayout& layout);

// A plain payload of payloadLength bytes filled with pseudo-random bytes from seed, with the
// description block where the updater looks for it:
//   kind 0: at the offset of the size class of L = payloadLength + 4 (must be in the table);
//   kind 1: in the last 64 bytes (payloadLength >= 72);
//   kind 2: at offset 64 (payloadLength >= 128), in the header record of the image's one
//           part, whose data are the whole 128-byte blocks from offset 256 on.
// No description when layout is nullopt: then kinds 1 and 2 take any length, and no format
// code stands where the updater looks for a block. Throws std::invalid_argument for
// impossible sizes (and for what MakeDescriptionBlock refuses).
Bytes MakePayload(int kind, std::size_t payloadLength, const std::optional<DescriptionLayout>& layout,
                  std::uint32_t seed = 1);

// For 32 KiB and 64 KiB kind-0 payloads: changes bytes inside the last 128 bytes so that
// their legacy checksum (the two-byte running check from 0x9B, 0x45) equals checksum.
// Returns false if no such change was found.
bool ForceLegacyChecksum(Bytes& payload, std::uint16_t checksum);

}  // namespace quillon::sample
