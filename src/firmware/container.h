// The enciphered firmware container: its three 16-byte markers, the size classes of
// kind-0 containers with their description block positions, and the payload cipher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/size_class.h"

namespace quillon {

using ContainerMarker = std::array<std::uint8_t, 16>;

// Marker of container kind 0, 1 or 2. The markers are built at run time from the primes
// 167..251, so that the program's own file never holds them and the container scan of the
// executable cannot mistake the program's constants for a container.
ContainerMarker MakeContainerMarker(int kind);

// Largest payload a container may hold.
inline constexpr std::int64_t kMaxPayload = 16 * 1024 * 1024;
// The appended containers (and the version mark) always lie beyond this file offset.
inline constexpr std::int64_t kAppendedDataOffset = 0x7F600;

// The size class of a kind-0 container of length L; nullopt when L is not in the table.
std::optional<ImageSizeClass> SizeClassOf(std::int32_t containerLength);
// Offset of the 64-byte description block in the payload of a kind-0 image of that class.
std::int64_t DescriptionOffset(ImageSizeClass sizeClass);
// All 36 container lengths of the size table, in table order.
std::span<const std::int32_t> SizeClassLengths();

// The payload cipher: a key register and a checksum register started from the maker's
// seeds. Deciphering and enciphering run the same register updates on the plain byte and
// the enciphered byte; after the last byte the checksum register is the check word.
class PayloadCipher {
 public:
  PayloadCipher();
  PayloadCipher(std::uint32_t keySeed, std::uint32_t sumSeed) : key_(keySeed), sum_(sumSeed) {}

  void Decipher(std::uint8_t* bytes, std::size_t count);
  void Encipher(std::uint8_t* bytes, std::size_t count);
  std::uint32_t CheckWord() const { return sum_; }

 private:
  template <bool kDecipher>
  void Run(std::uint8_t* bytes, std::size_t count);

  std::uint32_t key_;
  std::uint32_t sum_;
  std::uint32_t index_ = 0;
};

}  // namespace quillon
