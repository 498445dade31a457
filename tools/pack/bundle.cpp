/*
 * Checks packer input and lays out a bundle as bytes. BuildBundle runs every check first
 * (container count, base size, each container, each resource name and size, and the version text),
 * so a refusal throws PackError before any output exists. The output is the base padded with zeros
 * to kAppendedDataOffset, then the optional version mark, then one container per input, then the
 * resource containers and their directory. Containers and resource containers share
 * EncipherWithCheckWord and differ only in the marker and length L that containers carry in front.
 */
#include "tools/pack/bundle.h"

#include <string_view>

#include "core/helpers.h"
#include "firmware/appended_resources.h"
#include "firmware/container.h"

namespace quillon::pack {
namespace {

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void PutLittleEndian32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    value >>= 8;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// digit "." digit digit "." digit digit digit
bool IsMarkVersion(std::string_view v) {
  // Exactly eight characters, with points at positions 1 and 4 and digits elsewhere: "1.23.456"
  // passes, "1.2.3456" does not.
  if (v.size() != 8) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool point = i == 1 || i == 4;
    if (point ? v[i] != '.' : !IsDigit(v[i])) return false;
  }
  return true;
}

void CheckPayloadSize(std::size_t size) {
  if (size > static_cast<std::size_t>(kMaxPayload))
    throw PackError("payload of " + std::to_string(size) + " bytes is over the limit of " +
                    std::to_string(kMaxPayload) + " bytes (16 MiB)");
}

// A new PayloadCipher is made for each payload, so no cipher state carries over between
// containers; the check word is read after enciphering and appended in four little-endian bytes.
Bytes EncipherWithCheckWord(const Bytes& payload) {
  Bytes out(payload);
  PayloadCipher cipher;
  cipher.Encipher(out.data(), out.size());
  PutLittleEndian32(out, cipher.CheckWord());
  return out;
}

}  // namespace

void CheckContainerInput(const ContainerInput& input) {
  // The kind is checked first, so the size-table lookup below only ever sees kinds 0 to 2.
  if (input.Kind < 0 || input.Kind > 2)
    throw PackError("container kind " + std::to_string(input.Kind) + " is not 0, 1 or 2");
  CheckPayloadSize(input.Payload.size());
  // An empty payload carries no firmware (for kind 0 the size table has no such length).
  if (input.Kind != 0 && input.Payload.empty())
    throw PackError("the kind-" + std::to_string(input.Kind) + " payload is empty");
  if (input.Kind == 0) {
    // The same length L that MakeContainer writes, payload plus the 4-byte check word: a 1000-byte
    // payload is looked up as 1004. The cast cannot overflow, since the payload size was already
    // limited.
    const auto length = static_cast<std::int32_t>(input.Payload.size() + 4);
    if (!SizeClassOf(length))
      throw PackError("a kind-0 payload of " + std::to_string(input.Payload.size()) +
                      " bytes has no size class (container length " + std::to_string(length) +
                      " is not in the size table)");
  }
}

Bytes MakeContainer(const ContainerInput& input) {
  // The checks are repeated here, so a direct call refuses bad input just as BuildBundle does.
  CheckContainerInput(input);
  const ContainerMarker marker = MakeContainerMarker(input.Kind);
  Bytes out(marker.begin(), marker.end());
  // Room for the marker, L, the payload and the appended check word.
  out.reserve(marker.size() + 4 + input.Payload.size() + 4);
  // L counts the payload and the check word; it fits easily, the payload being at most 16 MiB.
  PutLittleEndian32(out, static_cast<std::uint32_t>(input.Payload.size() + 4));
  const Bytes body = EncipherWithCheckWord(input.Payload);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// No marker and no L; an empty payload is accepted here, unlike a kind 1 or 2 container.
Bytes MakeResourceContainer(const Bytes& payload) {
  CheckPayloadSize(payload.size());
  return EncipherWithCheckWord(payload);
}

void CheckResourceName(const std::string& name) {
  if (name.empty() || name.size() > 255)
    throw PackError("resource name must have 1 to 255 characters");
  for (char c : name)
    if (c <= ' ' || c > '~' || c == '=')
      throw PackError("resource name \"" + name +
                      "\" may hold only printable ASCII characters without blanks or \"=\"");
}

Bytes MakeVersionMark(const std::string& version) {
  if (!IsMarkVersion(version))
    throw PackError("version \"" + version + "\" is not of the form X.YY.ZZZ (digits)");
  // For "1.23.456" this gives "####/1.23.456==1.23.456/####", 28 bytes.
  const std::string mark = "####/" + version + "==" + version + "/####";
  return Bytes(mark.begin(), mark.end());
}

Bytes BuildBundle(const Bytes& base, const BundleOptions& options) {
  if (options.Containers.size() > kMaxContainers)
    throw PackError(std::to_string(options.Containers.size()) +
                    " containers given; the updater holds at most " +
                    std::to_string(kMaxContainers));
  // A base exactly as long as the offset is accepted and gets no padding.
  if (base.size() > static_cast<std::size_t>(kAppendedDataOffset))
    throw PackError("the base executable is too large for the layout: " +
                    std::to_string(base.size()) + " bytes, but the appended data starts at " +
                    std::to_string(kAppendedDataOffset) + " (0x7F600)");
  for (const auto& input : options.Containers) CheckContainerInput(input);
  for (std::size_t i = 0; i < options.Resources.size(); ++i) {
    CheckResourceName(options.Resources[i].Name);
    CheckPayloadSize(options.Resources[i].Payload.size());
    // Each name is compared with every earlier one, so "Logo" after "LOGO" is refused.
    for (std::size_t j = 0; j < i; ++j)
      if (SameTextIgnoringCase(options.Resources[i].Name, options.Resources[j].Name))
        throw PackError("resource \"" + options.Resources[i].Name + "\" is given twice");
  }
  // Without a version the mark is empty and the first container starts right at the offset.
  const Bytes mark = options.Version ? MakeVersionMark(*options.Version) : Bytes{};

  Bytes out(base);
  out.resize(static_cast<std::size_t>(kAppendedDataOffset), 0);
  out.insert(out.end(), mark.begin(), mark.end());
  for (const auto& input : options.Containers) {
    const Bytes container = MakeContainer(input);
    out.insert(out.end(), container.begin(), container.end());
  }
  if (!options.Resources.empty()) {
    std::vector<AppendedResource> stored;
    stored.reserve(options.Resources.size());
    // The file offset of the first resource container, taken before any resource is appended and
    // handed to the directory builder.
    const std::uint64_t dataOffset = out.size();
    for (const auto& resource : options.Resources) {
      // Each enciphered resource directly follows the previous one; stored keeps the names and
      // data for the directory written behind them.
      stored.push_back({resource.Name, MakeResourceContainer(resource.Payload)});
      out.insert(out.end(), stored.back().Data.begin(), stored.back().Data.end());
    }
    const auto directory = MakeAppendedResourceBlock(stored, dataOffset);
    out.insert(out.end(), directory.begin(), directory.end());
  }
  return out;
}

}  // namespace quillon::pack
