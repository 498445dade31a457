// Program resources carried behind the containers of a bundle. The packer can add or
// replace a resource (such as the "MODUP2" modem image) without rebuilding the program;
// the updater looks there before its built-in resources.
//
// Layout at the end of the file, all integers little-endian:
//   resource data blocks, then the directory:
//     u32 entry count, then per entry: u8 name length, name bytes, u64 data offset
//     (from the start of the file), u32 data length
//   then the 16-byte footer: the 8 bytes "QLNRSDIR" and the u64 offset of the directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_files.h"

namespace quillon {

struct AppendedResource {
  std::string Name;
  std::vector<std::uint8_t> Data;  // stored form: enciphered payload and check word
};

// Directory and footer for resources whose data starts at dataOffset in the file, in order.
// The caller writes the data blocks back to back from dataOffset and this block right after
// them. Throws std::invalid_argument for a name of 0 or more than 255 bytes or data that a
// 32-bit length cannot describe.
std::vector<std::uint8_t> MakeAppendedResourceBlock(const std::vector<AppendedResource>& resources,
                                                    std::uint64_t dataOffset);

// The stored form of the named resource (case-insensitive), or nullopt when the file has
// no resource directory, the directory is malformed, no entry matches, or reading fails.
std::optional<std::vector<std::uint8_t>> ReadAppendedResource(RandomAccessFile& file,
                                                              std::string_view name);

}  // namespace quillon
