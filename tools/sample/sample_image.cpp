#include "tools/sample/sample_image.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string_view>

#include "core/helpers.h"
#include "firmware/container.h"
#include "core/checks.h"

namespace quillon::sample {
namespace {

using Block = std::array<std::uint8_t, 64>;

// Sizes of the blocks' fields.
constexpr std::size_t kNameField = 32;
constexpr std::size_t kBlockSize = 64;
// Start values of the legacy checksum over the last 128 bytes of a 32 or 64 KiB image.
constexpr std::uint8_t kLegacySum0 = 0x9B;
constexpr std::uint8_t kLegacySum1 = 0x45;
constexpr std::size_t kLegacySpan = 128;
// A kind-2 image's header record of a part, and where the data of its one part start.
constexpr std::size_t kPartRecord = 128;
constexpr std::size_t kPartData = 2 * kPartRecord;

// xorshift32: small, fast and the same on every platform, so a seed always gives the
// same sample.
class ByteSource {
 public:
  explicit ByteSource(std::uint32_t seed) : state_(seed ^ 0xA5C3E1F7u) {
    if (state_ == 0) state_ = 0x6D2B79F5u;
  }
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  void Fill(std::span<std::uint8_t> out) {
    std::size_t i = 0;
    while (i < out.size()) {
      std::uint32_t word = Next();
      for (int k = 0; k < 4 && i < out.size(); ++k, ++i) {
        out[i] = static_cast<std::uint8_t>(word & 0xFFu);
        word >>= 8;
      }
    }
  }

 private:
  std::uint32_t state_;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Text of the given shape: '9' stands for any digit, every other character for itself.
bool Matches(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (shape[i] == '9' ? !IsDigit(text[i]) : text[i] != shape[i]) return false;
  return true;
}

void Put(Block& block, std::size_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) block[offset + i] = static_cast<std::uint8_t>(text[i]);
}

void PutNameField(Block& block, std::size_t offset, const std::string& name) {
  for (std::size_t i = 0; i < kNameField; ++i)
    block[offset + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
}

std::uint8_t Sum(const Block& block, std::size_t first, std::size_t last) {
  std::uint8_t sum = 0;
  for (std::size_t i = first; i <= last; ++i) IncByte(sum, block[i]);
  return sum;
}

std::uint8_t High(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFFu); }

void Require(bool ok, const std::string& message) {
  if (!ok) throw std::invalid_argument(message);
}

// The fourteen digits of format 6: version d.dd.ddd, then date dddd-dd-dd.
std::string FourteenDigits(const std::string& version, const std::string& date) {
  std::string digits;
  for (char c : version + date)
    if (IsDigit(c)) digits.push_back(c);
  return digits;
}

std::uint8_t RotateRight1(std::uint8_t v) { return static_cast<std::uint8_t>((v >> 1) | (v << 7)); }

// Runs the legacy checksum step backwards: the state before byte b, given the state after.
void StuffSumStepBack(std::uint8_t& s0, std::uint8_t& s1, std::uint8_t b) {
  DecByte(s0, b);
  DecByte(s0, 9);
  s0 = RotateRight1(s0);
  s1 = static_cast<std::uint8_t>(RotateRight1(s1) ^ b);
  DecByte(s1, 91);
}

// Where the description of a payload of this kind and length lies; nullopt when a payload
// of that kind cannot have one of that length.
std::optional<std::size_t> DescriptionPlace(int kind, std::size_t payloadLength) {
  switch (kind) {
    case 0: {
      if (payloadLength > static_cast<std::size_t>(kMaxPayload)) return std::nullopt;
      const auto sizeClass = SizeClassOf(static_cast<std::int32_t>(payloadLength + 4));
      if (!sizeClass) return std::nullopt;
      return static_cast<std::size_t>(DescriptionOffset(*sizeClass));
    }
    case 1:
      if (payloadLength < 72) return std::nullopt;
      return payloadLength - kBlockSize;
    case 2:
      if (payloadLength < 128) return std::nullopt;
      return std::size_t{64};
    default:
      return std::nullopt;
  }
}

// A kind-2 image of one part: its header record (the part's data offset, block count, tag,
// erase-command bytes, the image's mode at byte 63 and the part's description from byte 64),
// the block behind the record, then the part's data from byte 256: as many whole blocks as
// the payload holds there. Mode 0: the device is written the part's data alone. The tag and
// the filler stay as they are; quillon-sample --seal fills in the tag.
void PutPartRecord(Bytes& payload) {
  const std::size_t blocks = payload.size() > kPartData ? (payload.size() - kPartData) / kPartRecord : 0;
  const auto put32 = [&payload](std::size_t at, std::size_t value) {
    for (std::size_t i = 0; i < 4; ++i) payload[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
  };
  put32(0, kPartData);
  put32(4, blocks);
  payload[12] = 0;  // no extra bytes in the erase command
  payload[63] = 0;  // mode 0
}

// Makes sure that the 64 bytes at offset do not start with a description format code.
void SpoilFormatByte(Bytes& payload, std::size_t offset) {
  if (offset < payload.size() && payload[offset] >= 1 && payload[offset] <= 6) payload[offset] = 0xFF;
}

}  // namespace

std::array<std::uint8_t, 64> MakeDescriptionBlock(const DescriptionLayout& layout) {
  Require(layout.Format >= 0 && layout.Format <= 255, "description format must be 0 to 255");
  Block block{};
  block[0] = static_cast<std::uint8_t>(layout.Format);
  if (layout.Format < 1 || layout.Format > 6) {
    // No description: the format byte and filler.
    ByteSource source(0x51D0u + static_cast<std::uint32_t>(layout.Format));
    source.Fill(std::span<std::uint8_t>(block).subspan(1));
    return block;
  }

  if (layout.Format == 6) {
    Require(Matches(layout.Version, "9.99.999"), "format 6 wants a version of the form d.dd.ddd");
  } else {
    Require(Matches(layout.Version, "9.99"), "description version must be of the form d.dd");
  }
  if (layout.Format >= 2)
    Require(Matches(layout.Date, "9999-99-99"), "description date must be of the form dddd-dd-dd");

  std::size_t sumAt = 0;
  std::uint8_t sum = 0;
  switch (layout.Format) {
    case 1:
      Put(block, 1, layout.Version);
      sumAt = 5;
      sum = Sum(block, 1, 4);
      break;
    case 2:
      Put(block, 1, layout.Version + " " + layout.Date);
      sumAt = 16;
      sum = Sum(block, 1, 15);
      break;
    case 3:
    case 4:
      block[1] = Low(layout.Type);
      Put(block, 2, layout.Version + " " + layout.Date + " ");
      PutNameField(block, 18, layout.Name);
      sum = Sum(block, 1, 17);
      if (layout.Format == 3) {
        sumAt = 50;
      } else {
        block[50] = layout.Language;
        IncByte(sum, block[50]);
        sumAt = 51;
      }
      break;
    case 5:
      block[1] = layout.Language;
      block[2] = High(layout.Type);
      block[3] = Low(layout.Type);
      Put(block, 4, layout.Version + " " + layout.Date + " ");
      PutNameField(block, 20, layout.Name);
      sumAt = 52;
      sum = Sum(block, 0, 19);
      break;
    default:  // 6
      block[1] = layout.Language;
      block[2] = High(layout.Type);
      block[3] = Low(layout.Type);
      Put(block, 4, FourteenDigits(layout.Version, layout.Date));
      PutNameField(block, 18, layout.Name);
      sumAt = 50;
      sum = Sum(block, 0, 17);
      break;
  }
  if (layout.BreakSum) IncByte(sum, 1);
  block[sumAt] = sum;
  return block;
}

Bytes MakePayload(int kind, std::size_t payloadLength, const std::optional<DescriptionLayout>& layout,
                  std::uint32_t seed) {
  Require(kind >= 0 && kind <= 2, "container kind must be 0, 1 or 2");
  Require(payloadLength <= static_cast<std::size_t>(kMaxPayload),
          "payload length is over the limit of 16 MiB");
  const auto place = DescriptionPlace(kind, payloadLength);
  if (kind == 0)
    Require(place.has_value(), "a kind-0 payload length must be a container length of the size "
                               "table minus 4");
  if (layout) {
    Require(kind != 1 || place.has_value(), "a kind-1 payload with a description needs 72 bytes");
    Require(kind != 2 || place.has_value(), "a kind-2 payload with a description needs 128 bytes");
  }

  Bytes payload(payloadLength);
  ByteSource source(seed);
  source.Fill(payload);
  if (kind == 2 && payloadLength >= kPartRecord) PutPartRecord(payload);

  if (layout) {
    const auto block = MakeDescriptionBlock(*layout);
    std::copy(block.begin(), block.end(), payload.begin() + static_cast<std::ptrdiff_t>(*place));
  } else {
    if (place) SpoilFormatByte(payload, *place);
    // The legacy images also have the block in front of the checksummed end looked at.
    if (kind == 0 && (payloadLength == 0x8000 || payloadLength == 0x10000))
      SpoilFormatByte(payload, payloadLength - kLegacySpan - kBlockSize);
  }
  return payload;
}

bool ForceLegacyChecksum(Bytes& payload, std::uint16_t checksum) {
  const std::size_t end = payload.size();
  if (end != 0x8000 && end != 0x10000) return false;
  const std::size_t spanStart = end - kLegacySpan;
  // The three bytes right in front of the last 64: outside both places a description of
  // such an image may have (the last 64 bytes and the 64 in front of the checksummed span).
  const std::size_t free0 = end - kBlockSize - 3;

  // State in front of the three free bytes.
  std::uint8_t y0 = kLegacySum0, y1 = kLegacySum1;
  for (std::size_t i = spanStart; i < free0; ++i) StuffSumStep(y0, y1, payload[i]);
  // State needed behind them so that the fixed last 64 bytes end at the checksum.
  std::uint8_t x0 = High(checksum), x1 = Low(checksum);
  for (std::size_t i = end; i > free0 + 3; --i) StuffSumStepBack(x0, x1, payload[i - 1]);

  // The two halves of the state run apart: for each choice of the first two bytes, the
  // third is fixed by each half; a choice where both halves want the same third byte fits.
  for (unsigned b1 = 0; b1 < 256; ++b1) {
    for (unsigned b2 = 0; b2 < 256; ++b2) {
      std::uint8_t s0 = y0, s1 = y1;
      StuffSumStep(s0, s1, static_cast<std::uint8_t>(b1));
      StuffSumStep(s0, s1, static_cast<std::uint8_t>(b2));
      // s0: rotl(s0) + b3 + 9 = x0
      std::uint8_t fromSum0 = x0;
      DecByte(fromSum0, 9);
      DecByte(fromSum0, RotateLeft1(s0));
      // s1: rotl((s1 + 91) XOR b3) = x1
      std::uint8_t fromSum1 = s1;
      IncByte(fromSum1, 91);
      fromSum1 = static_cast<std::uint8_t>(fromSum1 ^ RotateRight1(x1));
      if (fromSum0 != fromSum1) continue;
      payload[free0] = static_cast<std::uint8_t>(b1);
      payload[free0 + 1] = static_cast<std::uint8_t>(b2);
      payload[free0 + 2] = fromSum0;
      return StuffSum(std::span<const std::uint8_t>(payload).subspan(spanStart), kLegacySum0,
                      kLegacySum1) == checksum;
    }
  }
  return false;
}

}  // namespace quillon::sample
