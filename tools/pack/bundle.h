// Building a firmware-carrying executable ("bundle"): the base executable, padded to the
// appended-data offset, the version mark there, one enciphered container per payload, and
// optionally extra program resources behind the containers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::pack {

using Bytes = std::vector<std::uint8_t>;

// The updater keeps at most this many firmwares of its executable.
inline constexpr std::size_t kMaxContainers = 28;
// "####/" V "==" V "/####" with V eight characters long.
inline constexpr std::size_t kVersionMarkSize = 28;

// A refusal: the message is meant for the person running the packer.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ContainerInput {
  int Kind = 0;   // 0, 1 or 2
  Bytes Payload;  // plain payload
};

struct ResourceInput {
  std::string Name;  // matched by the updater without regard to case
  Bytes Payload;     // plain payload; stored enciphered, followed by its check word
};

struct BundleOptions {
  std::optional<std::string> Version;  // "X.YY.ZZZ": writes the version mark
  std::vector<ContainerInput> Containers;
  std::vector<ResourceInput> Resources;
};

// Marker, L, enciphered payload, check word. Throws PackError for a kind other than 0..2,
// a kind-0 payload whose length is not in the size table, an empty payload, or a payload
// over 16 MiB.
Bytes MakeContainer(const ContainerInput& input);

// The checks of MakeContainer without the enciphering, so that a caller can name the
// offending input before building anything.
void CheckContainerInput(const ContainerInput& input);

// Enciphered payload followed directly by the check word (the form of a resource container).
// Throws PackError for a payload over 16 MiB.
Bytes MakeResourceContainer(const Bytes& payload);

// Resource names are 1 to 255 printable ASCII characters without blanks or "=". Throws
// PackError for any other name.
void CheckResourceName(const std::string& name);

// The version mark "####/V==V/####" for V of the form digit, ".", two digits, ".", three
// digits. Throws PackError for any other version text.
Bytes MakeVersionMark(const std::string& version);

// The whole bundle. Throws PackError for more than 28 containers, for a base executable
// that leaves no room below the appended-data offset, for anything MakeContainer refuses,
// and for bad or (ignoring case) repeated resource names. Without resources no resource
// directory is written.
Bytes BuildBundle(const Bytes& base, const BundleOptions& options);

}  // namespace quillon::pack
