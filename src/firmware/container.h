// The enciphered firmware container: its three 16-byte markers, the size classes of
// kind-0 containers with their description block positions, and the payload cipher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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

// Size classes of kind-0 containers, named by their container length L in hex.
enum class ImageSizeClass : std::int32_t {
  None = 0,
  C8004 = 0x8004, C10004 = 0x10004, C80004 = 0x80004, C7004 = 0x7004, CE004 = 0xE004,
  C1E004 = 0x1E004,
  // Description block in the last 64 payload bytes.
  C63C8 = 0x63C8, C73C4 = 0x73C4, CD6C4 = 0xD6C4, CE744 = 0xE744, CF7C4 = 0xF7C4,
  C1CE44 = 0x1CE44, C1D684 = 0x1D684, C3DE44 = 0x3DE44, C185CC8 = 0x185CC8, C3FF44 = 0x3FF44,
  C3FFC8 = 0x3FFC8, C143E44 = 0x143E44, C7FE44 = 0x7FE44, C81F44 = 0x81F44, CE80C4 = 0xE80C4,
  C100CC4 = 0x100CC4, C100C44 = 0x100C44, C103E44 = 0x103E44, C104EC4 = 0x104EC4,
  C20BE44 = 0x20BE44, C1354B4 = 0x1354B4,
  // Description block 71 bytes before the end of the payload.
  C194B = 0x194B, C214B = 0x214B, C886B = 0x886B, C19CCB = 0x19CCB, C203EB = 0x203EB,
  C2188B = 0x2188B, C844B = 0x844B, C1084B = 0x1084B, C2104B = 0x2104B,
};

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
