/*
 * Writes and reads a resource directory stored at the end of a file. MakeAppendedResourceBlock
 * serialises the count, one entry per resource with offsets assigned back to back from dataOffset,
 * and a footer pointing at where the directory will start. ReadAppendedResource walks the same
 * layout backwards from the end of the file: it checks the footer, bounds the directory offset and
 * the entry count, and validates every entry against the directory and footer positions. Only then
 * does it look the name up and read the data, and any malformed layout or failed read yields
 * nullopt rather than an error.
 */
#include "firmware/appended_resources.h"

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/helpers.h"

namespace quillon {
namespace {

constexpr std::array<std::uint8_t, 8> kFooterMagic = {'Q', 'L', 'N', 'R', 'S', 'D', 'I', 'R'};
constexpr std::int64_t kFooterSize = 16;
// Smallest directory entry: name length, one name byte, offset, length.
constexpr std::int64_t kMinEntrySize = 1 + 1 + 8 + 4;

// Writes the low width bytes, least significant first: 0x0102 with width 4 gives 02 01 00 00.
void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    value >>= 8;
  }
}

std::uint64_t GetLittleEndian(const std::uint8_t* bytes, int width) {
  std::uint64_t value = 0;
  // Builds the value from the last byte down, so it inverts PutLittleEndian: bytes 02 01 00 00
  // give 0x0102.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Reads exactly count bytes at offset, staying inside [offset, limit); false otherwise.
bool ReadExact(RandomAccessFile& file, std::int64_t offset, std::int64_t limit, std::uint8_t* dst,
               std::size_t count) {
  // The remaining span limit - offset is compared instead of offset + count, which keeps the check
  // from overflowing.
  if (offset < 0 || offset > limit || static_cast<std::uint64_t>(limit - offset) < count) return false;
  return count == 0 || file.ReadAt(offset, dst, count) == count;
}

struct DirectoryEntry {
  std::string Name;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

}  // namespace

std::vector<std::uint8_t> MakeAppendedResourceBlock(const std::vector<AppendedResource>& resources,
                                                    std::uint64_t dataOffset) {
  std::vector<std::uint8_t> block;
  if (resources.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument("too many appended resources");
  PutLittleEndian(block, resources.size(), 4);
  std::uint64_t offset = dataOffset;
  for (const auto& resource : resources) {
    if (resource.Name.empty() || resource.Name.size() > 255)
      throw std::invalid_argument("resource name must have 1 to 255 characters");
    if (resource.Data.size() > std::numeric_limits<std::uint32_t>::max())
      throw std::invalid_argument("resource " + resource.Name + " is too large");
    block.push_back(static_cast<std::uint8_t>(resource.Name.size()));
    block.insert(block.end(), resource.Name.begin(), resource.Name.end());
    PutLittleEndian(block, offset, 8);
    PutLittleEndian(block, resource.Data.size(), 4);
    // Checked before the addition so that the running offset cannot wrap.
    if (offset > std::numeric_limits<std::uint64_t>::max() - resource.Data.size())
      throw std::invalid_argument("resource offsets out of range");
    offset += resource.Data.size();
  }
  // The directory follows the last data block directly.
  block.insert(block.end(), kFooterMagic.begin(), kFooterMagic.end());
  // After the loop, offset is dataOffset plus all data sizes, which is where this block itself
  // begins; e.g. dataOffset 100 and sizes 10 and 20 put the directory at 130.
  PutLittleEndian(block, offset, 8);
  return block;
}

std::optional<std::vector<std::uint8_t>> ReadAppendedResource(RandomAccessFile& file,
                                                              std::string_view name) {
  try {
    const std::int64_t size = file.Size();
    // A file needs room for at least the footer and the 4-byte count; anything shorter, including
    // an empty file, has no directory.
    if (size < kFooterSize + 4) return std::nullopt;
    const std::int64_t directoryEnd = size - kFooterSize;

    std::array<std::uint8_t, kFooterSize> footer{};
    if (!ReadExact(file, directoryEnd, size, footer.data(), footer.size())) return std::nullopt;
    if (std::memcmp(footer.data(), kFooterMagic.data(), kFooterMagic.size()) != 0)
      return std::nullopt;
    const std::uint64_t rawDirectory = GetLittleEndian(footer.data() + 8, 8);
    // The directory must leave room for its count before the footer, so that directoryEnd -
    // directory - 4 below stays non-negative.
    if (rawDirectory > static_cast<std::uint64_t>(directoryEnd - 4)) return std::nullopt;
    const auto directory = static_cast<std::int64_t>(rawDirectory);

    std::array<std::uint8_t, 4> countBytes{};
    if (!ReadExact(file, directory, directoryEnd, countBytes.data(), countBytes.size()))
      return std::nullopt;
    const std::uint64_t count = GetLittleEndian(countBytes.data(), 4);
    // A count that cannot fit between the directory start and the footer is garbage; this
    // also bounds the entry list by the size of the file.
    if (count > static_cast<std::uint64_t>((directoryEnd - directory - 4) / kMinEntrySize))
      return std::nullopt;

    // The reserve is bounded by the count check: e.g. 28 bytes between the count and the footer
    // allow at most 28 / 14 = 2 entries.
    std::vector<DirectoryEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::int64_t at = directory + 4;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint8_t nameLength = 0;
      // A zero name length is rejected, which matches the writer, since it never stores an empty
      // name.
      if (!ReadExact(file, at, directoryEnd, &nameLength, 1) || nameLength == 0) return std::nullopt;
      at += 1;
      DirectoryEntry entry;
      entry.Name.resize(nameLength);
      if (!ReadExact(file, at, directoryEnd, reinterpret_cast<std::uint8_t*>(entry.Name.data()),
                     nameLength))
        return std::nullopt;
      at += nameLength;
      std::array<std::uint8_t, 12> place{};
      if (!ReadExact(file, at, directoryEnd, place.data(), place.size())) return std::nullopt;
      at += static_cast<std::int64_t>(place.size());
      const std::uint64_t offset = GetLittleEndian(place.data(), 8);
      const std::uint64_t length = GetLittleEndian(place.data() + 8, 4);
      // The data lies wholly in front of the directory.
      const auto directoryStart = static_cast<std::uint64_t>(directory);
      // Written as length > directory - offset rather than offset + length > directory so that a
      // huge stored offset cannot overflow.
      if (offset > directoryStart || length > directoryStart - offset) return std::nullopt;
      entry.Offset = static_cast<std::int64_t>(offset);
      entry.Length = static_cast<std::int64_t>(length);
      entries.push_back(std::move(entry));
    }
    // The directory must end exactly at the footer.
    if (at != directoryEnd) return std::nullopt;

    for (const auto& entry : entries) {
      // If the directory holds duplicate names, the first matching entry wins.
      if (!SameTextIgnoringCase(entry.Name, name)) continue;
      std::vector<std::uint8_t> data(static_cast<std::size_t>(entry.Length));
      if (!ReadExact(file, entry.Offset, directory, data.data(), data.size())) return std::nullopt;
      return data;
    }
    return std::nullopt;
  } catch (const std::runtime_error&) {
    // A read error leaves the resource unavailable, as a missing one would be.
    return std::nullopt;
  }
}

}  // namespace quillon
