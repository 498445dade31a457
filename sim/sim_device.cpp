/*
 * Builds a simulated boot-loader device from a setup. It first checks the setup field by field and
 * returns nullptr with a message at the first one that does not fit. It then lays out the memory,
 * loads the firmware, plants any stuck cell and settles the option registers, and hands all of it
 * to BootLoaderDevice. MemoryDigest forwards to FirmwareTag.
 */
#include "sim/sim_device.h"

#include "devices/stage_types.h"
#include "sim/boot_loader.h"
#include "sim/device_memory.h"
#include "sim/device_profiles.h"

namespace quillon::sim {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What the option registers of a fresh chip of the family read.
std::vector<std::uint8_t> FreshOptions(OptionFamily family) {
  // The length of this vector is also the number of option bytes a setup must give for the layout;
  // None yields an empty vector, so only an empty OptionBytes fits it.
  switch (family) {
    case OptionFamily::ThreeBytes: return {0x05, 0xAE, 0x82};
    case OptionFamily::PairedBytes: return {0x00, 0, 0, 0, 0, 0, 0, 0};
    case OptionFamily::SingleBytes: return {0xAA, 0, 0, 0, 0, 0, 0, 0};
    case OptionFamily::ProtectionA: return {0x00, 0xFF, 0xFF};
    case OptionFamily::ProtectionD: return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    case OptionFamily::ProtectionE: return {0x00};
    case OptionFamily::None: break;
  }
  return {};
}

// Both ends count, so 0 and 1 pass; a NaN fails both comparisons and is refused.
bool RateOk(double rate) { return rate >= 0 && rate <= 1; }

}  // namespace

std::uint32_t MemoryDigest(std::span<const std::uint8_t> memory) { return FirmwareTag(memory); }

std::unique_ptr<SimDevice> MakeSimDevice(const DeviceSetup& setup, std::string& error) {
  const DeviceProfile* profile = FindProfile(setup.DeviceType);
  if (profile == nullptr) {
    error = "no simulated device for type " + std::to_string(setup.DeviceType) + "; the simulator knows types " +
            std::string(KnownTypesText());
    return nullptr;
  }
  const std::string& v = setup.IspVersion;
  // Exactly four characters: "1.05" passes, while "1.5" and "10.05" fail on the length.
  if (v.size() != 4 || !IsDigit(v[0]) || v[1] != '.' || !IsDigit(v[2]) || !IsDigit(v[3])) {
    error = "the ISP module version must read digit, point, two digits (e.g. 1.05), not \"" + v + "\"";
    return nullptr;
  }
  const std::string_view forms{"YVWLv-", 6};
  // IdentifyForm 0 picks the type's default form, so it skips the check.
  if (setup.IdentifyForm != 0 && forms.find(setup.IdentifyForm) == std::string_view::npos) {
    error = "the identification form must be one of Y, V, W, L, v or - (the short reply)";
    return nullptr;
  }
  // 0xFF stands for no region set.
  if (setup.Region != 0xFF && setup.Region != 'W' && setup.Region != 'B' && setup.Region != 'G' &&
      setup.Region != 'Y') {
    error = "the region must be W, B, G or Y (or none)";
    return nullptr;
  }
  if (!setup.RegionBytes.empty() && setup.RegionBytes.size() != 8) {
    error = "the region register holds 8 bytes";
    return nullptr;
  }
  // A port that never returns leaves nothing for ReturnAs or Flaps to act on; otherwise they need
  // a non-zero vanish time at restart.
  if (setup.NeverReturn && (!setup.ReturnAs.empty() || setup.Flaps > 0)) {
    error = "a port that never comes back cannot come back under another name or flap";
    return nullptr;
  }
  if ((!setup.ReturnAs.empty() || setup.Flaps > 0) && VanishMsOf(setup) == 0 && !setup.NeverReturn) {
    error = "a port that comes back under another name or flaps must vanish at a restart: type " +
            std::to_string(setup.DeviceType) + " keeps its port unless --vanish-ms says otherwise";
    return nullptr;
  }
  const FaultPlan& f = setup.Faults;
  if (!RateOk(f.DropRate) || !RateOk(f.CorruptRate) || !RateOk(f.NoiseRate)) {
    error = "fault rates must lie between 0 and 1";
    return nullptr;
  }

  std::uint8_t kind = setup.ContainerKind;
  std::int32_t length = setup.ContainerLength;
  // An explicit length keeps the setup's kind. Firmware alone gives its size plus 4, so 1000 bytes
  // become 1004. With neither, the profile's kind and length apply. The 16 MiB cap keeps size + 4
  // within int32.
  if (length == 0 && !setup.Firmware.empty()) {
    if (setup.Firmware.size() > 16u * 1024u * 1024u) {
      error = "the firmware is larger than 16 MiB";
      return nullptr;
    }
    length = static_cast<std::int32_t>(setup.Firmware.size() + 4);
  } else if (length == 0) {
    kind = profile->Kind;
    length = profile->ContainerLength;
  }
  // A boot loader that reports a two-processor module has the second processor's memory too.
  const std::uint16_t moduleType = setup.IspModuleType != 0 ? setup.IspModuleType : setup.DeviceType;
  // Only kind 0 takes the profile's first block; DeviceMemory reports failure through error alone,
  // so error is checked right after.
  DeviceMemory memory(kind, length, kind == 0 ? profile->FirstBlock : 0, error, TwoProcessorType(moduleType));
  if (!error.empty()) return nullptr;
  if (!setup.Firmware.empty() && !memory.Load(setup.Firmware, error)) return nullptr;
  if (setup.Faults.StuckCellAt >= 0) {
    // The offset is checked against all of Bytes(), not just the main memory.
    if (static_cast<std::size_t>(setup.Faults.StuckCellAt) >= memory.Bytes().size()) {
      error = "the stuck cell lies outside the memory of " + std::to_string(memory.Bytes().size()) + " bytes";
      return nullptr;
    }
    memory.SetStuckCell(static_cast<std::size_t>(setup.Faults.StuckCellAt), setup.Faults.StuckValue);
  }

  std::vector<std::uint8_t> options = FreshOptions(memory.Layout().Options);
  if (!setup.OptionBytes.empty()) {
    if (setup.OptionBytes.size() != options.size()) {
      error = "the option registers of this memory layout read " + std::to_string(options.size()) + " bytes, not " +
              std::to_string(setup.OptionBytes.size());
      return nullptr;
    }
    options = setup.OptionBytes;
  }
  error.clear();
  return std::make_unique<BootLoaderDevice>(setup, *profile, std::move(memory), std::move(options));
}

}  // namespace quillon::sim
