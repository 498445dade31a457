#include "firmware/loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>

#include "core/checks.h"
#include "core/helpers.h"
#include "devices/firmware_types.h"
#include "firmware/catalogue.h"
#include "firmware/container.h"
#include "firmware/description.h"
#include "firmware/firmware_set.h"

namespace quillon {
namespace {

constexpr std::string_view kNoSpace = "No space to load firmwares.";
constexpr std::string_view kDoublyDefined = "Doubly defined firmware.";
constexpr std::string_view kModemNames = "SIM300/SIM900";

void Fatal(Context& ctx, std::string_view text) {
  ctx.Dialogs->ShowMessage(BoxKind::Error, BoxButtons::Ok, std::string(text));
  ctx.TerminateRequested = true;
}

// Where the container scan of the executable stands.
struct ScanResult {
  bool found = false;
  std::int32_t length = 0;
  std::uint8_t kind = 0;
  std::int64_t payloadOffset = 0;
};

// Slides a 16-byte window over the bytes from the reader's position on until it holds a
// marker followed by a container length other than 0 (a marker with length 0 is passed
// over). Not found once fewer than 9 bytes are left. Throws on an I/O error.
ScanResult FindNextContainer(BufferedReader& reader, std::int64_t size) {
  const std::array<ContainerMarker, 3> markers = {MakeContainerMarker(0), MakeContainerMarker(1),
                                                  MakeContainerMarker(2)};
  ScanResult result;
  std::array<std::uint8_t, 16> window{};
  std::size_t filled = 0;
  while (reader.Position() + 8 < size) {
    std::uint8_t b = 0;
    if (!reader.ReadByte(b)) break;
    std::memmove(window.data(), window.data() + 1, window.size() - 1);
    window.back() = b;
    if (filled < window.size()) ++filled;
    if (filled < window.size()) continue;
    for (std::uint8_t kind = 0; kind < markers.size(); ++kind) {
      if (window != markers[kind]) continue;
      std::array<std::uint8_t, 4> raw{};
      if (reader.Read(raw.data(), raw.size()) != raw.size())
        throw std::runtime_error("container length cut short");
      const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw[0]) |
                                                    (static_cast<std::uint32_t>(raw[1]) << 8) |
                                                    (static_cast<std::uint32_t>(raw[2]) << 16) |
                                                    (static_cast<std::uint32_t>(raw[3]) << 24));
      if (length != 0) {
        result.found = true;
        result.length = length;
        result.kind = kind;
        result.payloadOffset = reader.Position();
        return result;
      }
      break;
    }
  }
  return result;
}

// Finds container number `index` (1-based): from the appended-data offset, skip each earlier
// container by its length, then slide a 16-byte window over the bytes until it holds a
// marker, followed by the container length. Throws on an I/O error or when a length points
// in front of the file.
ScanResult ScanForContainer(RandomAccessFile& file, std::uint16_t index) {
  const std::int64_t size = file.Size();
  BufferedReader reader(file, kAppendedDataOffset);
  ScanResult result;
  for (std::uint16_t j = 1; j <= index; ++j) {
    if (j > 1) {
      const std::int64_t next = reader.Position() + result.length;
      if (next < 0) throw std::runtime_error("container length points in front of the file");
      reader.Seek(next);
    }
    result = FindNextContainer(reader, size);
    if (!result.found) return result;
  }
  return result;
}

// Whether a container of this kind can have this length: a kind-0 length must be in the
// size table, and a kind-1 payload ends in its tag and description block, so a shorter one
// cannot be read.
bool LengthFitsKind(std::uint8_t kind, std::int32_t length) {
  if (kind == 0) return SizeClassOf(length).has_value();
  if (kind == 1) return length >= 72;
  return true;
}

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Deciphers an executable container's payload into the image and checks its check word.
// The payload is read and deciphered a slice at a time, so that each slice is deciphered
// while it is still in the processor's cache.
bool ReadContainerPayload(RandomAccessFile& file, const ScanResult& scan, ImageBuffer& bytes) {
  constexpr std::size_t kSlice = 256 * 1024;
  const std::int64_t payload = std::int64_t{scan.length} - 4;
  if (payload < 0 || payload > kMaxPayload) return false;
  const auto count = static_cast<std::size_t>(payload);
  PayloadCipher cipher;
  for (std::size_t done = 0; done < count;) {
    const std::size_t want = std::min(kSlice, count - done);
    const std::size_t got =
        file.ReadAt(scan.payloadOffset + static_cast<std::int64_t>(done), bytes.data() + done, want);
    bytes.NoteWritten(done + got);
    if (got != want) return false;
    cipher.Decipher(bytes.data() + done, got);
    done += got;
  }
  std::array<std::uint8_t, 4> check{};
  if (file.ReadAt(scan.payloadOffset + payload, check.data(), check.size()) != check.size())
    return false;
  return ReadLe32(check.data()) == cipher.CheckWord();
}

// A resource container: the enciphered payload followed directly by its check word.
bool ReadResourcePayload(const std::vector<std::uint8_t>& stored, std::int32_t length,
                         ImageBuffer& bytes) {
  const std::int64_t payload = std::int64_t{length} - 4;
  if (payload < 0 || payload > kMaxPayload) return false;
  const auto count = static_cast<std::size_t>(payload);
  const std::size_t available = std::min(count, stored.size());
  std::memcpy(bytes.data(), stored.data(), available);
  bytes.NoteWritten(available);
  PayloadCipher cipher;
  cipher.Decipher(bytes.data(), available);
  if (available != count || stored.size() < count + 4) return false;
  return ReadLe32(stored.data() + count) == cipher.CheckWord();
}

// Offset of the description block in the payload, or nullopt when the payload is too short
// to hold one where its kind puts it.
std::optional<std::int64_t> DescriptionBlockOffset(const FirmwareImageRecord& image) {
  switch (image.ContainerKind) {
    case 1: return std::int64_t{image.ContainerLength} - 68;
    case 2: return 64;
    default: return DescriptionOffset(image.SizeClass);
  }
}

DescriptionBlock BlockAt(const ImageBuffer& bytes, std::int64_t offset) {
  return DescriptionBlock(bytes.data() + offset, kDescriptionBlockSize);
}

// Reads the description of the loaded image; 32 KiB and 64 KiB images without one are
// identified by the checksum of their last 128 bytes.
void Describe(FirmwareImageRecord& image) {
  const auto offset = DescriptionBlockOffset(image);
  if (!offset) return;
  ParseDescription(image, BlockAt(image.Bytes, *offset));
  std::int64_t end = 0;
  if (image.SizeClass == ImageSizeClass::C8004) end = 0x8000;
  if (image.SizeClass == ImageSizeClass::C10004) end = 0x10000;
  if (end == 0 || (image.Description.size() > 1 && image.Description[1] == kMarkerDescribed))
    return;
  const auto tail = std::span<const std::uint8_t>(image.Bytes.data() + end - 128, 128);
  IdentifyLegacyImage(image, BlockAt(image.Bytes, end - 192), StuffSum(tail, 0x9B, 0x45));
}

std::string RightTrimmed(std::string text, std::string_view chars) {
  const auto last = text.find_last_not_of(chars);
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

// Blank, "v", version, and for described firmwares a blank and the date.
std::string VersionText(FirmwareImageRecord& image) {
  std::string text = "???";
  const char marker = image.Description.size() > 1 ? image.Description[1] : kMarkerUnknown;
  if (marker == kMarkerLegacy) {
    text = "v" + image.Description.substr(2, 4);
  } else if (marker == kMarkerDescribed) {
    text = "v" + image.Description.substr(2);
    image.DeviceType = image.DeclaredType = image.DescribedType;
  }
  return ShortString(" " + RightTrimmed(text, " "));
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return UpperText(a) < UpperText(b) || (UpperText(a) == UpperText(b) && a < b);
}

// Asks the operator for the device type of a firmware that does not name one. Returns false
// when the operator cancels.
bool ChooseDeviceType(Context& ctx) {
  ChoiceDialog dialog;
  dialog.Caption = "Choose device";
  dialog.Info = "Unknown firmware in file. Please choose device to continue.";
  dialog.OkCaption = "&Ok";
  dialog.CancelCaption = "Cance&l";
  for (std::uint16_t code = 1; code <= 512; ++code) {
    // Codes the catalogue knows, and the firmware's own type when it names itself.
    const bool ownType = !ctx.FirmwareImage.OwnName.empty() && code == ctx.FirmwareImage.DescribedType;
    if (!CatalogueKnows(code) && !ownType) continue;
    std::uint16_t copy = code;
    const DeviceName name = LookupDevice(copy, ctx.FirmwareImage.OwnName);
    dialog.Entries.push_back({ShortString(name.Name + name.ChipSuffix), code});
  }
  std::stable_sort(dialog.Entries.begin(), dialog.Entries.end(),
                   [](const ChoiceEntry& a, const ChoiceEntry& b) { return LessIgnoringCase(a.Text, b.Text); });
  for (;;) {
    const ChoiceResult result = ctx.Dialogs->Choose(dialog);
    if (!result.Confirmed) return false;
    if (result.Value) {
      ctx.FirmwareImage.DeviceType = ctx.ChosenDeviceType = *result.Value;
      return true;
    }
  }
}

std::string RemoveFirstCrLf(std::string text) {
  const auto at = text.find("\r\n");
  if (at != std::string::npos) text.erase(at, 2);
  return text;
}

std::string ImageTag(const FirmwareImageRecord& image) {
  const std::uint8_t* b = image.Bytes.data();
  if (image.ContainerKind == 1) {
    const auto at = static_cast<std::size_t>(image.ContainerLength - 72);
    return std::string(reinterpret_cast<const char*>(b + at), 4);
  }
  if (image.ContainerKind == 2)
    return std::string{static_cast<char>(b[11]), static_cast<char>(b[10]), static_cast<char>(b[9]),
                       static_cast<char>(b[8])};
  return {};
}

// Enters the loaded firmware into the store and the firmware list (only while the set is
// being enumerated). Returns false after a fatal error.
bool Register(Context& ctx, bool doublyDefined) {
  FirmwareImageRecord& image = ctx.FirmwareImage;
  if (HasPresentFlag(image.DeclaredType) && !IsExpanderType(image.DeclaredType)) {
    FirmwareStoreRecord& store = ctx.FirmwareStore;
    if (store.SlotCount >= kStoreSlots) {
      Fatal(ctx, kNoSpace);
      return false;
    }
    StoreSlot& slot = store.Slots[static_cast<std::size_t>(store.SlotCount)];
    ++store.SlotCount;
    slot.Type = image.DeclaredType;
    slot.ContainerLength = image.ContainerLength;
    slot.ContainerKind = image.ContainerKind;
    slot.Bytes.CopyFrom(image.Bytes);
  }
  FirmwareListRecord& list = ctx.FirmwareList;
  if (list.Count >= kFirmwareListMax) {
    Fatal(ctx, kNoSpace);
    return false;
  }
  std::uint16_t type = image.DeviceType;
  const DeviceName name = LookupDevice(type, image.OwnName);
  list.Entries[static_cast<std::size_t>(list.Count)] = {
      ShortString(RemoveFirstCrLf(image.Summary) + name.ChipSuffix), ImageTag(image)};
  ++list.Count;
  // Kept sorted by text, byte-wise ascending.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (std::size_t i = 1; i < static_cast<std::size_t>(list.Count); ++i) {
      if (list.Entries[i].Text < list.Entries[i - 1].Text) {
        std::swap(list.Entries[i], list.Entries[i - 1]);
        swapped = true;
      }
    }
  }
  if (doublyDefined) {
    Fatal(ctx, kDoublyDefined);
    return false;
  }
  return true;
}

}  // namespace

void SetVersionLabel(Context& ctx, const std::string& text) {
  if (!ctx.LabelLocked) ctx.View->ShowVersionLabel(text);
}

bool OpenFile(Context& ctx, std::string_view resourceName, std::int32_t resourceLength,
              std::uint16_t type) {
  FirmwareImageRecord& image = ctx.FirmwareImage;
  const bool fromResource = !resourceName.empty();
  bool error = false;
  image.SizeClass = ImageSizeClass::None;
  StoreSlot* slot = nullptr;

  if (fromResource) {
    image.DeviceType = 0;
    SetVersionLabel(ctx, "");
    image.SourcePath.clear();
    ctx.RunState.RememberedAddress = 255;
    const auto sizeClass = SizeClassOf(resourceLength);
    const auto stored = ctx.Files->ReadResource(resourceName);
    image.ContainerLength = resourceLength;
    image.ContainerKind = 0;
    image.SizeClass = sizeClass.value_or(ImageSizeClass::None);
    error = !sizeClass || !stored || !ReadResourcePayload(*stored, resourceLength, image.Bytes);
  } else {
    if (ctx.SetMode && type == 0) {
      for (std::uint16_t candidate : TypePriority())
        if (ctx.PresentTypes.Get(candidate)) type = candidate;
    }
    if (type != 0) {
      for (std::int32_t n = 0; n < ctx.FirmwareStore.SlotCount; ++n) {
        StoreSlot& candidate = ctx.FirmwareStore.Slots[static_cast<std::size_t>(n)];
        if (candidate.Type == type || ctx.OverwriteMode) slot = &candidate;
      }
      error = slot == nullptr;
      if (ctx.ContainerIndex > ctx.FirmwareStore.SlotCount) {
        ctx.ContainerIndex = 0;
        return true;
      }
    }
    ctx.RunState.RememberedAddress = 255;

    std::unique_ptr<RandomAccessFile> file;
    ScanResult scan;
    if (slot == nullptr) {
      try {
        file = ctx.Files->OpenExecutable();
        if (!file) throw std::runtime_error("cannot open the executable");
        scan = ScanForContainer(*file, ctx.ContainerIndex);
        if (!scan.found) {
          ctx.ContainerIndex = 0;
          return true;
        }
      } catch (const std::exception&) {
        error = true;
      }
    }

    image.DeviceType = 0;
    image.DeclaredType = 0;
    SetVersionLabel(ctx, "");
    const std::int32_t length = slot ? slot->ContainerLength : scan.length;
    const std::uint8_t kind = slot ? slot->ContainerKind : scan.kind;
    image.ContainerLength = length;
    image.ContainerKind = kind;
    if (kind == 0) image.SizeClass = SizeClassOf(length).value_or(ImageSizeClass::None);
    if (!LengthFitsKind(kind, length)) error = true;
    if (!error && slot != nullptr) {
      const auto count = static_cast<std::size_t>(length - 4);
      std::memcpy(image.Bytes.data(), slot->Bytes.data(), count);
      image.Bytes.NoteWritten(count);
    } else if (!error) {
      try {
        error = !ReadContainerPayload(*file, scan, image.Bytes);
      } catch (const std::exception&) {
        error = true;
      }
    }
  }

  if (error) {
    ctx.ContainerIndex = 0;
    SetVersionLabel(ctx, std::string(kFileReadError));
    return false;
  }

  Describe(image);
  const std::string versionText = VersionText(image);

  ctx.OverwriteMode = false;
  if (!ctx.Arguments.empty() && UpperText(ctx.Arguments.front()) == "OVERWRITE") {
    image.DeviceType = ctx.ChosenDeviceType;
    ctx.OverwriteMode = true;
  }

  if (image.DeviceType == 0 && !ChooseDeviceType(ctx)) return true;

  const DeviceName name = LookupDevice(image.DeviceType, image.OwnName);
  image.Summary = ShortString(name.Name + "\r\n" + versionText);
  if (image.Summary.find(kModemNames) != std::string::npos && image.Description.size() > 1 &&
      image.Description[1] == kMarkerDescribed && image.Description.substr(4, 13) < "13 2012-03-01") {
    image.Summary.erase(image.Summary.find("/SIM900"), 7);
  }

  bool doublyDefined = false;
  if (HasPresentFlag(image.DeclaredType)) {
    doublyDefined = ctx.PresentTypes.Get(image.DeclaredType);
    ctx.PresentTypes.Set(image.DeclaredType);
  }

  ApplyVersionLabelRules(ctx, slot != nullptr, versionText);

  if (!ctx.SetMode && !Register(ctx, doublyDefined)) return true;

  if (!fromResource) image.SourcePath = ctx.Files->ExecutablePath();
  return true;
}

std::vector<std::uint16_t> DamagedContainers(ProgramFiles& files, std::uint16_t first) {
  std::vector<std::uint16_t> damaged;
  std::uint32_t index = 1;
  try {
    const std::unique_ptr<RandomAccessFile> file = files.OpenExecutable();
    if (!file) throw std::runtime_error("cannot open the executable");
    const std::int64_t size = file->Size();
    BufferedReader reader(*file, kAppendedDataOffset);
    ImageBuffer scratch;
    // One pass: each container is found behind the one in front of it, as ScanForContainer
    // finds it.
    for (; index <= 0xFFFF; ++index) {
      const ScanResult scan = FindNextContainer(reader, size);
      if (!scan.found) break;
      if (index >= first) {
        bool intact = false;
        try {
          intact = LengthFitsKind(scan.kind, scan.length) && ReadContainerPayload(*file, scan, scratch);
        } catch (const std::exception&) {
        }
        if (!intact) damaged.push_back(static_cast<std::uint16_t>(index));
      }
      // A length that points backwards leads to no further container.
      if (scan.length < 0) break;
      reader.Seek(scan.payloadOffset + scan.length);
    }
  } catch (const std::exception&) {
    // The file failed while looking for this container: it cannot be read.
    if (index >= first && index <= 0xFFFF) damaged.push_back(static_cast<std::uint16_t>(index));
  }
  return damaged;
}

}  // namespace quillon
