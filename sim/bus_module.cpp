#include "sim/bus_module.h"

#include <algorithm>

#include "core/bus_modules.h"
#include "core/checks.h"
#include "core/helpers.h"
#include "devices/bus_types.h"
#include "protocol/frame_codec.h"
#include "sim/boot_loader.h"
#include "sim/bus_line.h"
#include "sim/boot_loader_common.h"
#include "sim/device_memory.h"
#include "sim/device_profiles.h"

namespace quillon::sim {
namespace {

constexpr std::size_t kBlock = 128;
constexpr std::size_t kDescription = 64;
// The most blocks a block request can name (a 16-bit block number).
constexpr std::size_t kMaxBlocks = 0xFFFF;

// Request codes.
constexpr std::uint8_t kGroup = 0xFD;
constexpr std::uint8_t kGroupIsp = 0xFE;
constexpr std::uint8_t kRange = 0xFC;
constexpr std::uint8_t kStartIsp = 0xA4;
constexpr std::uint8_t kRestart = 0xF4;
constexpr std::uint8_t kPrepare = 0xF1;
constexpr std::uint8_t kPrepareKey = 0xAA;
constexpr std::uint8_t kErase = 0x8B;
constexpr std::uint8_t kBlockRequest = 0xF2;
constexpr std::uint8_t kWrite = 0x83;
constexpr std::uint8_t kRegisters = 0xDD;

// Keypad-bus replies: FF FF A L, this mark, the request code, data, 8-bit sum.
constexpr std::uint8_t kKeypadReplyMark = 0x82;
// Reader-bus replies: the reply bit on the address, the control byte, the acknowledge,
// the identification report and the manufacturer-specific reply codes.
constexpr std::uint8_t kReplyBit = 0x80;
constexpr std::uint8_t kControl = 0x04;
constexpr char kAcknowledge = '\x40';
constexpr std::uint8_t kIdentificationReport = 0x45;
constexpr std::uint8_t kMakerReply = 0x90;
constexpr std::uint8_t kShortMark = 0x7F;
constexpr std::uint8_t kLongMark = 0xFF;
// The expander bus's broadcast: the address of no particular module.
constexpr std::uint16_t kExpanderBroadcast = kNoBusAddress;
constexpr std::uint16_t kConfigurationAddress = kReaderConfigurationAddress;

char Byte(std::uint64_t v) { return static_cast<char>(static_cast<std::uint8_t>(v & 0xFFu)); }
char Digit(char c) { return static_cast<char>(c - '0'); }

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The maker's readers and the adapter: the types the reader bus knows.
bool IsReaderType(std::uint16_t type) { return BusVariantOf(type) == BusVariant::Reader; }

// xorshift32 for the built-in image's filler: the same image for the same type everywhere.
void Fill(std::vector<std::uint8_t>& bytes, std::uint32_t seed) {
  std::uint32_t x = seed ^ 0x2545F491u;
  if (x == 0) x = 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x & 0xFFu);
  }
}

}  // namespace

const char* BusKindName(BusKind kind) {
  switch (kind) {
    case BusKind::Keypad: return "keypad";
    case BusKind::Reader: return "reader";
    case BusKind::Expander: return "expander";
  }
  return "?";
}

std::uint16_t HighestAddress(BusKind kind) { return kind == BusKind::Reader ? kConfigurationAddress : 1023; }

std::vector<std::uint8_t> DefaultModuleImage(std::uint16_t type, std::uint8_t language) {
  std::vector<std::uint8_t> image(kDefaultImageLength);
  Fill(image, type);
  // Description block, format 5: format, language, type high and low, "version date ", the
  // 32-character name, the sum of bytes 0..19.
  std::array<std::uint8_t, kDescription> block{};
  block[0] = 5;
  block[1] = language;
  block[2] = static_cast<std::uint8_t>(type >> 8);
  block[3] = static_cast<std::uint8_t>(type & 0xFFu);
  const std::string_view text = "0.90 2023-06-01 ";
  std::copy(text.begin(), text.end(), block.begin() + 4);
  const std::string_view name = "BUS MODULE";
  for (std::size_t i = 0; i < 32; ++i) block[20 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 20; ++i) IncByte(sum, block[i]);
  block[52] = sum;
  std::copy(block.begin(), block.end(), image.end() - static_cast<std::ptrdiff_t>(kDescription));
  std::string error;
  SealImage(image, 1, error);  // a kind-1 image of this length always seals
  return image;
}

std::optional<std::size_t> ImageBlocks(std::span<const std::uint8_t> payload, std::uint8_t kind) {
  std::size_t blocks = 0;
  if (kind == 1) {
    if (payload.size() < 68 + kBlock) return std::nullopt;
    blocks = (payload.size() - 68) / kBlock;
  } else if (kind == 2) {
    const std::uint32_t offset = Le32(payload, 0);
    const std::uint32_t count = Le32(payload, 4);
    if (offset > payload.size() || count > kMaxBlocks) return std::nullopt;
    blocks = offset / kBlock + count;
    if (blocks * kBlock > payload.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (blocks == 0 || blocks > kMaxBlocks) return std::nullopt;
  return blocks;
}

BusModule::BusModule(BusKind bus, BusModuleSetup setup) : bus_(bus), setup_(std::move(setup)) {
  if (setup_.Image.empty()) {
    setup_.Image = DefaultModuleImage(setup_.Type, setup_.Language);
    setup_.Kind = 1;
  }
  blocks_ = ImageBlocks(setup_.Image, setup_.Kind).value_or(0);
  memory_.assign(setup_.Image.begin(), setup_.Image.begin() + static_cast<std::ptrdiff_t>(blocks_ * kBlock));
  present_.assign(blocks_, true);
  isp_ = setup_.StartInIsp;
  if (bus_ == BusKind::Expander && setup_.Kind == 1) MakeBootLoader();
  startTag_ = Tag();
}

BusModule::~BusModule() = default;
BusModule::BusModule(BusModule&&) noexcept = default;
BusModule& BusModule::operator=(BusModule&&) noexcept = default;

// The expander's boot loader: the simulator's boot loader of the flat kind-1 layout, taking
// its commands in the bus's frames at 38400 bit/s, identifying itself as the module does.
void BusModule::MakeBootLoader() {
  const auto length = static_cast<std::int32_t>(setup_.Image.size() + 4);
  auto profile = std::make_unique<DeviceProfile>();
  profile->Type = setup_.Type;
  profile->Framing = DeviceFraming::FfFrames;
  profile->BootBps = kBusLine.Bps;
  profile->PlainLink = true;
  profile->Kind = 1;
  profile->ContainerLength = length;
  profile->PowerOn = PowerOnStart::Quiet;
  DeviceSetup device;
  device.DeviceType = setup_.Type;
  device.IspVersion = setup_.Version;
  device.IdentifyForm = 'V';
  device.Firmware = setup_.Image;
  device.ContainerKind = 1;
  device.ContainerLength = length;
  device.RestartSilentMs = static_cast<std::uint32_t>(kModuleRestartUs / kUsPerMs);
  device.RestartAnnounce = std::string{};
  device.BusAddress = setup_.Address;
  std::string error;
  DeviceMemory memory(1, length, 0, error);
  if (!error.empty() || !memory.Load(setup_.Image, error)) return;  // no kind-1 layout: no single-device path
  if (setup_.StuckCellAt >= 0 && static_cast<std::size_t>(setup_.StuckCellAt) < memory_.size()) {
    device.Faults.StuckCellAt = static_cast<int>(setup_.StuckCellAt);
    device.Faults.StuckValue = 0;
    memory.SetStuckCell(static_cast<std::size_t>(setup_.StuckCellAt), 0);
    std::copy_n(memory.Bytes().begin(), memory_.size(), memory_.begin());
  }
  bootLoader_ = std::make_unique<BootLoaderDevice>(device, *profile, std::move(memory), std::vector<std::uint8_t>{});
  profile_ = std::move(profile);
}

bool BusModule::ForBootLoader(const BusRequest& request) const {
  if (!bootLoader_ || !isp_ || request.Message.empty() || Hears(request) != Hearing::Own) return false;
  switch (At(request.Message, 0)) {
    // The bus's own requests, and the identity requests the module answers itself.
    case kGroup:
    case kGroupIsp:
    case kRange:
    case kStartIsp:
    case kRestart:
    case kPrepare:
    case kBlockRequest:
    case 'Y':
    case 'W':
    case 'I': return false;
    case kRegisters: return request.Message.size() != 1;
    default: return true;
  }
}

void BusModule::TakeInBootLoader(DeviceEnd& line, const BusRequest& request, std::uint64_t atUs) {
  if (!bootLoader_ || Busy(atUs)) return;
  const std::string& msg = request.Message;
  ++taken_["isp " + CommandName(msg)];
  const int erasesBefore = bootLoader_->Stats().Erases;
  const int writtenBefore = bootLoader_->Stats().BlocksWritten;
  bootLoader_->TakeBusCommand(line, msg, atUs);
  const int erased = bootLoader_->Stats().Erases - erasesBefore;
  const int written = bootLoader_->Stats().BlocksWritten - writtenBefore;
  if (erased > 0) {
    erasedOnce_ = true;
    erases_ += erased;
    std::fill(present_.begin(), present_.end(), false);
  }
  if (written > 0) {
    // A block write: the code, the 3-byte address (most significant first), the block.
    blocksWritten_ += written;
    const std::size_t block = ((std::size_t{At(msg, 1)} << 16) | (std::size_t{At(msg, 2)} << 8) | At(msg, 3)) / kBlock;
    if (block < present_.size()) present_[block] = true;
  }
  // Whatever the boot loader changed in its memory (a write cut short too) is the module's.
  const std::vector<std::uint8_t>& bytes = bootLoader_->Memory();
  if (bytes.size() >= memory_.size()) std::copy_n(bytes.begin(), memory_.size(), memory_.begin());
}

std::optional<std::uint64_t> BusModule::BootLoaderWakeUs() const {
  return bootLoader_ ? bootLoader_->NextWakeUs() : std::nullopt;
}

void BusModule::WakeBootLoader(DeviceEnd& line, std::uint64_t atUs) {
  if (bootLoader_) bootLoader_->OnWake(line, atUs);
}

Hearing BusModule::Hears(const BusRequest& request) const {
  const std::uint16_t own = setup_.Address;
  switch (bus_) {
    case BusKind::Expander:
      if (request.Address == kExpanderBroadcast) return Hearing::Broadcast;
      return request.Address == own ? Hearing::Own : Hearing::None;
    case BusKind::Keypad:
      if (request.Address != 0) return request.Address == own ? Hearing::Own : Hearing::None;
      return own == 0 || own > 255 ? Hearing::Own : Hearing::Broadcast;
    case BusKind::Reader:
      if (request.Identification || request.Mark == kShortMark)
        return request.Address == own ? Hearing::Own : Hearing::None;
      if (request.Mark != kLongMark) return Hearing::None;
      if (request.Address == kConfigurationAddress) return own == kConfigurationAddress ? Hearing::Own : Hearing::None;
      return Hearing::Broadcast;
  }
  return Hearing::None;
}

bool BusModule::Busy(std::uint64_t atUs) { return atUs < busyUntilUs_; }

bool BusModule::Complete() const { return std::all_of(present_.begin(), present_.end(), [](bool p) { return p; }); }

std::string BusModule::Tag() const {
  std::span<const std::uint8_t> covered(memory_);
  if (setup_.Kind == 2) {
    const std::uint32_t offset = Le32(covered, 0);
    covered = offset <= covered.size() ? covered.subspan(offset) : covered.last(0);
  }
  const std::uint32_t tag = FirmwareTag(covered);
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(Byte(tag >> shift));
  return out;
}

std::string BusModule::Description() const {
  if (memory_.size() < kDescription) return std::string(kDescription, '\xFF');
  return std::string(memory_.end() - static_cast<std::ptrdiff_t>(kDescription), memory_.end());
}

// The reply frame carrying reply to request, in the bus's framing.
std::string BusModule::Answer(const BusRequest& request, std::string_view reply) const {
  const char code = request.Message.empty() ? '\0' : request.Message[0];
  const std::uint16_t own = setup_.Address;
  switch (bus_) {
    case BusKind::Keypad: {
      // FF FF A L 82 code data S: L counts the bytes behind it but the sum.
      std::string frame{"\xFF\xFF"};
      frame.push_back(own <= 255 ? Byte(own) : '\0');
      frame.push_back(Byte(reply.size() + 3));
      frame.push_back(static_cast<char>(kKeypadReplyMark));
      frame.push_back(code);
      frame.append(reply);
      std::uint8_t sum = 0;
      for (char c : frame) IncByte(sum, static_cast<std::uint8_t>(c));
      frame.push_back(static_cast<char>(sum));
      return frame;
    }
    case BusKind::Expander: {
      // FF FF AH AL L FF code data CH CL: L counts the FF, the code and the data.
      std::string frame{"\xFF\xFF"};
      frame.push_back(Byte(own >> 8));
      frame.push_back(Byte(own));
      frame.push_back(Byte(reply.size() + 2));
      frame.push_back('\xFF');
      frame.push_back(code);
      frame.append(reply);
      std::uint16_t check = kAddRotStart;
      for (std::size_t i = 2; i < frame.size(); ++i) AddRotStep16(check, At(frame, i));
      frame.push_back(Byte(check >> 8));
      frame.push_back(Byte(check));
      return frame;
    }
    case BusKind::Reader: {
      // The S reply: mark FF, 53, address with the reply bit, 16-bit length (from 53 to the
      // CRC) low byte first, control, the reply, CRC-16 low byte first.
      std::string frame{"\xFF\x53"};
      frame.push_back(Byte((own & 0x7Fu) | kReplyBit));
      const std::size_t length = reply.size() + 7;
      frame.push_back(Byte(length));
      frame.push_back(Byte(length >> 8));
      frame.push_back(static_cast<char>(kControl));
      frame.append(reply);
      std::uint16_t crc = kCrc16Start;
      for (std::size_t i = 1; i < frame.size(); ++i) Crc16Step(crc, At(frame, i));
      frame.push_back(Byte(crc));
      frame.push_back(Byte(crc >> 8));
      return frame;
    }
  }
  return {};
}

// A data reply: the bytes themselves on the FF-frame buses; on the reader bus the
// manufacturer-specific reply 90, vendor code, 7F, the request code, then the data (the
// version reply without its leading "V", which the receiver puts back).
std::string BusModule::Acknowledge(const BusRequest& request) const {
  if (bus_ == BusKind::Reader) return Answer(request, std::string_view{&kAcknowledge, 1});
  return Answer(request, "+");
}

std::string BusModule::VersionReply() const {
  // "V", d, ".", d, d, type high, type low, then check A (8-bit sum of those seven), check B
  // (their XOR), and both inverted.
  std::string reply = "V" + setup_.Version.substr(0, 4);
  reply.push_back(Byte(setup_.Type >> 8));
  reply.push_back(Byte(setup_.Type));
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  for (char c : reply) {
    IncByte(a, static_cast<std::uint8_t>(c));
    b = static_cast<std::uint8_t>(b ^ static_cast<std::uint8_t>(c));
  }
  reply.push_back(static_cast<char>(a));
  reply.push_back(static_cast<char>(b));
  reply.push_back(static_cast<char>(~a));
  reply.push_back(static_cast<char>(~b));
  return reply;
}

std::string BusModule::BlockRequestReply() const {
  // The first block missing since the erase and how many missing blocks follow it in a row
  // (at most 255); 00 00 00 when every block is in.
  const auto first = std::find(present_.begin(), present_.end(), false);
  if (first == present_.end()) return std::string(3, '\0');
  const auto block = static_cast<std::size_t>(first - present_.begin());
  const auto next = std::find(first, present_.end(), true);
  const auto run = std::min<std::size_t>(static_cast<std::size_t>(next - first), 255);
  return {Byte(block >> 8), Byte(block), Byte(run)};
}

void BusModule::Write(std::string_view message, double missDraw) {
  if (message.size() != 4 + kBlock) return;
  const std::uint32_t offset = (std::uint32_t{At(message, 1)} << 16) | (std::uint32_t{At(message, 2)} << 8) | At(message, 3);
  if (offset % kBlock != 0 || offset / kBlock >= blocks_) return;
  const std::size_t block = offset / kBlock;
  if (setup_.MissBlocks.erase(static_cast<std::uint32_t>(block)) != 0 || missDraw < setup_.MissRate ||
      (setup_.NeverComplete && block + 1 == blocks_)) {
    ++blocksMissed_;
    return;
  }
  std::copy(message.begin() + 4, message.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
  if (bootLoader_) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(message.data()) + 4;
    bootLoader_->Store().WriteBlock(0, offset, std::span<const std::uint8_t>(data, kBlock));
  }
  present_[block] = true;
  ++blocksWritten_;
}

void BusModule::Restart(std::uint64_t atUs) {
  // The module comes back in its application when its memory holds a whole image, else its
  // boot loader keeps running.
  ++restarts_;
  isp_ = !Complete();
  busyUntilUs_ = atUs + kModuleRestartUs;
  // Its boot loader starts afresh (keys given before the restart no longer count).
  if (bootLoader_) bootLoader_->PowerCycle(atUs);
}

std::string BusModule::Take(const BusRequest& request, std::uint64_t atUs, double missDraw) {
  if (Busy(atUs)) return {};
  const Hearing hearing = Hears(request);
  if (request.Identification) {
    // Only the maker's readers and the adapter answer the packet identification: report 45,
    // vendor code, model, model version, 4-byte serial number, 3-byte firmware version.
    if (hearing != Hearing::Own || !IsReaderType(setup_.Type)) return {};
    ++taken_["identification"];
    std::string report;
    report.push_back(static_cast<char>(kIdentificationReport));
    for (std::uint8_t v : MakerVendorCode()) report.push_back(static_cast<char>(v));
    report.push_back(Byte(setup_.Type));
    report.push_back('\x01');
    report.append({Byte(setup_.Address >> 8), Byte(setup_.Address), Byte(setup_.Type >> 8), Byte(setup_.Type)});
    report.append({Digit(setup_.Version[0]), static_cast<char>(Digit(setup_.Version[2]) * 10 + Digit(setup_.Version[3])), '\0'});
    return Answer(request, report);
  }
  const std::string_view msg = request.Message;
  if (msg.empty()) return {};
  const std::uint8_t code = At(msg, 0);
  const auto dataReply = [&](std::string_view data) {
    if (bus_ != BusKind::Reader) return Answer(request, data);
    std::string reply;
    reply.push_back(static_cast<char>(kMakerReply));
    for (std::uint8_t v : MakerVendorCode()) reply.push_back(static_cast<char>(v));
    reply.push_back(static_cast<char>(kShortMark));
    reply.push_back(static_cast<char>(code));
    reply.append(data);
    return Answer(request, reply);
  };
  const auto word = [&](std::size_t at) { return static_cast<std::uint16_t>((At(msg, at) << 8) | At(msg, at + 1)); };
  const std::string ownAddress{Byte(setup_.Address >> 8), Byte(setup_.Address)};

  // Group and range identification: whatever the frame's address.
  if (code == kGroup || code == kGroupIsp) {
    if (msg.size() != 5 || (code == kGroupIsp) != isp_) return {};
    if ((setup_.Address & word(1)) != word(3)) return {};
    ++taken_[code == kGroup ? "group" : "group-isp"];
    return dataReply(ownAddress);
  }
  if (code == kRange) {
    if (msg.size() != 5 || setup_.Address < word(1) || setup_.Address > word(3)) return {};
    ++taken_["range"];
    return dataReply(ownAddress);
  }
  if (hearing == Hearing::None) return {};
  const bool own = hearing == Hearing::Own;
  const bool adapter = setup_.Type == kReaderAdapterType;

  switch (code) {
    case kStartIsp:
      if (msg.size() != 1) return {};
      ++taken_["start-isp"];
      isp_ = true;
      return {};
    case kRestart: {
      if (msg.size() != 1) return {};
      ++taken_["restart"];
      // An expander's boot loader, restarted on its own as a single device is, acknowledges
      // before it goes; a broadcast restart is never answered.
      const bool acknowledge = bus_ == BusKind::Expander && own && isp_;
      Restart(atUs);
      return acknowledge ? Acknowledge(request) : std::string{};
    }
    case kErase:
      if (msg.size() != 1 || !isp_) return {};
      ++taken_["erase"];
      std::fill(memory_.begin(), memory_.end(), 0xFF);
      if (bootLoader_) bootLoader_->Store().Erase(0);
      std::fill(present_.begin(), present_.end(), false);
      erasedOnce_ = true;
      ++erases_;
      busyUntilUs_ = atUs + kModuleEraseUs;
      return adapter && own ? Acknowledge(request) : std::string{};
    case kWrite: {
      if (!isp_) return {};
      ++taken_["write"];
      const int before = blocksWritten_;
      Write(msg, missDraw);
      busyUntilUs_ = atUs + kModuleWriteUs;
      return adapter && own && blocksWritten_ != before ? Acknowledge(request) : std::string{};
    }
    default: break;
  }
  if (!own) return {};
  switch (code) {
    case 'Y':
      if (msg.size() != 1) return {};
      ++taken_["Y"];
      return bus_ == BusKind::Reader ? dataReply(std::string_view{VersionReply()}.substr(1)) : dataReply(VersionReply());
    case 'W': {
      if (msg.size() != 1) return {};
      ++taken_["W"];
      // The FF-frame buses carry 65 bytes: the description and its 8-bit sum; the reader bus
      // the 64 bytes alone (the receiver adds the 65th).
      std::string description = Description();
      if (bus_ != BusKind::Reader) {
        // An expander's sum starts at 13, as its boot loader's check of the block does.
        std::uint8_t sum = bus_ == BusKind::Expander ? 13 : 0;
        for (char c : description) IncByte(sum, static_cast<std::uint8_t>(c));
        description.push_back(static_cast<char>(sum));
      }
      return dataReply(description);
    }
    case 'I':
      if (msg.size() != 1) return {};
      ++taken_["I"];
      return dataReply(Tag());
    case kRegisters: {
      if (msg.size() != 1) return {};
      ++taken_["registers"];
      std::string registers = "REG";
      registers.append(8, '\0');
      registers.push_back('\xAA');
      return dataReply(registers);
    }
    case kPrepare:
      if (msg.size() != 2 || At(msg, 1) != kPrepareKey) return {};
      ++taken_["prepare"];
      isp_ = true;
      return Acknowledge(request);
    case kBlockRequest:
      if (msg.size() != 1 || !isp_) return {};
      ++taken_["block-request"];
      return dataReply(BlockRequestReply());
    default:
      return {};
  }
}

}  // namespace quillon::sim
