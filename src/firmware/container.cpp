#include "firmware/container.h"

#include <algorithm>

#include "core/settings.h"

namespace quillon {
namespace {

// Kept opaque to the optimiser so that the markers are computed at run time rather than
// folded into constants that would then stand verbatim in the program file.
volatile const std::uint8_t kPrimeSearchStart = 167;

std::array<std::uint8_t, 16> PrimesFrom167() {
  std::array<std::uint8_t, 16> primes{};
  std::size_t n = 0;
  for (unsigned v = kPrimeSearchStart; v < 256 && n < primes.size(); ++v) {
    bool prime = v > 1;
    for (unsigned d = 2; d * d <= v; ++d)
      if (v % d == 0) prime = false;
    if (prime) primes[n++] = static_cast<std::uint8_t>(v);
  }
  return primes;
}

constexpr std::int32_t kLengths[] = {
    0x8004, 0x10004, 0x80004, 0x7004, 0xE004, 0x1E004,
    25544, 29636, 54980, 59204, 63428, 118340, 120452, 253508, 1596616, 261956, 262088,
    1326660, 523844, 532292, 950468, 1051844, 1051716, 1064516, 1068740, 2145860, 1266868,
    6475, 8523, 34923, 105675, 132075, 137355, 33867, 67659, 135243};
constexpr std::size_t kLast64Begin = 6;
constexpr std::size_t kLast71Begin = 27;

}  // namespace

ContainerMarker MakeContainerMarker(int kind) {
  const auto primes = PrimesFrom167();
  ContainerMarker marker{};
  if (kind == 0) return primes;
  // The fifteen primes 251 down to 173, then the kind number.
  for (std::size_t i = 0; i < 15; ++i) marker[i] = primes[15 - i];
  marker[15] = static_cast<std::uint8_t>(kind);
  return marker;
}

std::optional<ImageSizeClass> SizeClassOf(std::int32_t containerLength) {
  for (std::int32_t l : kLengths)
    if (l == containerLength) return static_cast<ImageSizeClass>(l);
  return std::nullopt;
}

std::span<const std::int32_t> SizeClassLengths() { return kLengths; }

std::int64_t DescriptionOffset(ImageSizeClass sizeClass) {
  const auto l = static_cast<std::int32_t>(sizeClass);
  switch (sizeClass) {
    case ImageSizeClass::C8004: return 0x7FC0;
    case ImageSizeClass::C10004: return 0xFFC0;
    case ImageSizeClass::C80004: return 0x44;
    case ImageSizeClass::C7004:
    case ImageSizeClass::CE004: return 0;
    case ImageSizeClass::C1E004: return 0xF0;
    case ImageSizeClass::None: return 0;
    default: break;
  }
  const auto* pos = std::find(std::begin(kLengths), std::end(kLengths), l);
  const auto index = static_cast<std::size_t>(pos - std::begin(kLengths));
  const std::int64_t payload = std::int64_t{l} - 4;
  if (index >= kLast71Begin) return payload - 71;
  if (index >= kLast64Begin) return payload - 64;
  return 0;
}

PayloadCipher::PayloadCipher()
    : PayloadCipher(settings::kContainerKeySeed, settings::kContainerSumSeed) {}

namespace {
inline std::uint32_t Rotl(std::uint32_t v) { return (v << 1) | (v >> 31); }
}  // namespace

// The register updates: sum := rotl(sum + p); key := rotl(key + sum); key := rotl(key + j);
// key := rotl(key + c), with p the plain and c the enciphered byte and j the byte's index.
template <bool kDecipher>
void PayloadCipher::Run(std::uint8_t* bytes, std::size_t count) {
  std::uint32_t key = key_, sum = sum_, j = index_;
  for (std::size_t i = 0; i < count; ++i, ++j) {
    const std::uint8_t in = bytes[i];
    const auto out = static_cast<std::uint8_t>(in ^ (key & 0xFFu));
    bytes[i] = out;
    const std::uint8_t p = kDecipher ? out : in;
    const std::uint8_t c = kDecipher ? in : out;
    sum = Rotl(sum + p);
    key = Rotl(key + sum);
    key = Rotl(key + j);
    key = Rotl(key + c);
  }
  key_ = key;
  sum_ = sum;
  index_ = j;
}

void PayloadCipher::Decipher(std::uint8_t* bytes, std::size_t count) { Run<true>(bytes, count); }
void PayloadCipher::Encipher(std::uint8_t* bytes, std::size_t count) { Run<false>(bytes, count); }

}  // namespace quillon
