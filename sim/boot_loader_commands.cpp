// The boot loader's command set: the dispatch of a command by its first byte, and the
// handlers of identification, memory description, block checks, erase, blank check, write,
// keys, line speed and region.
#include "sim/boot_loader.h"

#include <algorithm>
#include <span>
#include <string>

#include "core/helpers.h"
#include "devices/stage_types.h"
#include "sim/boot_loader_common.h"

namespace quillon::sim {
namespace {

// Every write command carries exactly this many data bytes after its address. A write cut short by
// a fault keeps only half of them, 64 bytes.
constexpr std::size_t kBlock = 128;

// The progress scale of the updater's blank-check bar.
constexpr std::uint32_t kBlankScale = 8192;

// The boot loaders' serial rate settings, as the speed command carries them (":" then two
// bytes), with the rate each selects.
struct RateCode {
  std::uint8_t First;
  std::uint8_t Second;
  std::int32_t Bps;
};
// Speed accepts a command only when both bytes match one entry. Several byte pairs select the same
// rate, for example two entries each for 19200, 38400 and 57600.
constexpr RateCode kRateCodes[] = {
    {0x00, 0x4E, 6400},  {0x00, 0x1A, 19200}, {0x00, 0x0D, 38400}, {0x0B, 0x08, 115200}, {0x01, 0x34, 19200},
    {0xF6, 0xFF, 38400}, {0xF3, 0xFF, 57600}, {0xD9, 0xFF, 9600},  {0x0F, 0xDD, 57600},
};

}  // namespace

// Only the first byte names a command, so every write such as "#..." is counted under "#". Space
// and bytes above 0x7E fall through to the "0x" form with two hex digits.
std::string CommandName(std::string_view bytes) {
  if (bytes.empty()) return "(empty)";
  const std::uint8_t b = At(bytes, 0);
  if (b > 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
  return "0x" + HexText(b, 2);
}

// Takes the characters at positions 0, 2 and 3 of the version and compares them as text with
// "500". "5.01" gives "501" and is newer; "4.90" gives "490" and is older. A version shorter than
// four characters counts as "000".
bool BootLoaderDevice::NewerModule() const {
  const std::string& v = setup_.IspVersion;
  const std::string digits = v.size() >= 4 ? std::string{v[0], v[2], v[3]} : std::string("000");
  return digits >= "500";
}

// The code is recorded, counted and noted before any check, so empty or malformed commands are
// counted too, and even their Nack can lead with the code on a bus module.
void BootLoaderDevice::Dispatch(DeviceEnd& line, const Command& cmd) {
  const std::string& c = cmd.Bytes;
  commandCode_ = c.empty() ? '\0' : c[0];
  const std::string name = CommandName(c);
  ++stats_.Commands[name];
  Note(cmd.AtUs, "command " + name + (cmd.Area == 1 ? " (second)" : "") + ", " + std::to_string(c.size()) + " bytes");
  if (c.empty()) {
    Nack(cmd, cmd.AtUs + setup_.ReplyDelayUs, "unexpected_command");
    return;
  }
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::uint8_t first = At(c, 0);
  // The option family sees each command first, so a code it answers never reaches the switch.
  if (OptionCommand(cmd)) return;
  // A case that breaks instead of returning ends in the final unexpected_command Nack.
  switch (first) {
    case 'Y': Identify(cmd); return;
    case 'W':
      if (c.size() == 1) {
        Describe(cmd);
        return;
      }
      break;
    case 'L':
    case 'C': BlockCheckRequest(cmd); return;
    case 'I':
      // A memory of kind 0 has no tag answer, so "I" is refused.
      if (memory_.Kind() == 0) break;
      Answer(cmd, memory_.TagAnswer(cmd.Area), replyAt);
      return;
    case 0xC4:
      if (c.size() == 5 && profile_.Framing != DeviceFraming::FfFrames) {
        // The key is read little-endian from bytes 1 to 4: C4 01 02 03 04 sets 0x04030201. Devices
        // with FF framing refuse this command.
        descrambler_.SetKey(static_cast<std::uint32_t>(At(c, 1)) | (static_cast<std::uint32_t>(At(c, 2)) << 8) |
                            (static_cast<std::uint32_t>(At(c, 3)) << 16) | (static_cast<std::uint32_t>(At(c, 4)) << 24));
        Note(cmd.AtUs, "link key set");
        Ack(replyAt);
        return;
      }
      break;
    case ':': Speed(cmd); return;
    case 0x8A:
      if (c.size() == 3) {
        // Only logged: the value is 65536 minus the little-endian word. For example, 30 F8 gives
        // 0xF830 = 63536, which is noted as 2000.
        Note(cmd.AtUs, "time base " + std::to_string(65536 - (At(c, 1) | (At(c, 2) << 8))));
        Ack(replyAt);
        return;
      }
      break;
    case 0x5A:
      // Only the exact pair 5A 08 is acknowledged.
      if (c.size() == 2 && At(c, 1) == 0x08) {
        Ack(replyAt);
        return;
      }
      break;
    case 'k':
    // The two erase codes belong to different module versions; Erase refuses whichever one the
    // version does not expect.
    case 0x8B: Erase(cmd); return;
    case 0x95: BlankCheck(cmd); return;
    case '#':
    case 0x83: Write(line, cmd); return;
    case '(':
    case 'T':
    case 0xCC: Key(cmd); return;
    case 0xF4:
      if (c.size() == 1 && cmd.Area == 1) {
        // The second processor (or memory part) starts its new firmware; the main boot
        // loader goes on listening.
        Ack(replyAt);
        Note(cmd.AtUs, "second part restarted");
        return;
      }
      // Only the first part restarts here. For area 1 the single F4 was already answered above
      // without restarting.
      if (c.size() == 1) {
        Ack(replyAt);
        Action restart;
        restart.Kind = ActionKind::Restart;
        restart.Epoch = epoch_;
        restart.Bytes = "restart command";
        // Once the acknowledgement is out.
        Schedule(std::max(replyAt, lastSendUs_) + 2 * ByteTimeUs(line_), restart);
        return;
      }
      break;
    case 0xDD: Region(cmd); return;
    case 0x1D:
      // On other device types 1D is an unknown command.
      if (SecondUnlockType(setup_.DeviceType)) {
        EraseGuard(cmd);
        return;
      }
      break;
    case '2':
      if (c.size() == 1) {
        Ack(replyAt);
        return;
      }
      break;
    default: break;
  }
  Nack(cmd, replyAt, "unexpected_command");
}

std::string BootLoaderDevice::IdentifyReply() const {
  // A nonzero module type overrides the device type in every identify form that carries it.
  const std::uint16_t type = setup_.IspModuleType != 0 ? setup_.IspModuleType : setup_.DeviceType;
  const char high = Ch(type >> 8);
  const char low = Ch(type);
  char form = setup_.IdentifyForm;
  // Without a configured form, FF-framed devices answer with the "V" form and all others with the
  // "Y" form.
  if (form == 0) form = profile_.Framing == DeviceFraming::FfFrames ? 'V' : 'Y';
  std::string r;
  switch (form) {
    // A fixed four-byte reply that gets no checksum byte.
    case '-': return std::string{"\x31\x30\x33\x94", 4};
    case 'V': {
      r = "V" + setup_.IspVersion + high + low;
      const char x = Ch(serial_ >> 8);
      const char y = Ch(serial_);
      // The serial's two bytes followed by their complements: serial 0x1234 gives 12 34 ED CB.
      // This form also returns without a checksum.
      r += {x, y, static_cast<char>(~static_cast<unsigned char>(x)), static_cast<char>(~static_cast<unsigned char>(y))};
      return r;
    }
    case 'W': r = "W" + setup_.IspVersion + low; break;
    case 'L': r = "L" + setup_.IspVersion + high + low + Ch(setup_.IdentifyExtra); break;
    case 'v': r = "v" + setup_.IspVersion; break;
    default: r = "Y" + setup_.IspVersion + high + low; break;
  }
  // The remaining forms end with the ByteSum of all bytes before it.
  r.push_back(static_cast<char>(ByteSum(r)));
  return r;
}

void BootLoaderDevice::Identify(const Command& cmd) {
  Answer(cmd, IdentifyReply(), cmd.AtUs + setup_.ReplyDelayUs);
}

void BootLoaderDevice::Describe(const Command& cmd) {
  std::string block = memory_.Description(cmd.Area);
  // Any description that is not 64 bytes is replaced by 64 bytes of FF, so the answer is always 65
  // bytes.
  if (block.size() != 64) block.assign(64, '\xFF');
  // The check byte starts at 13 and then has the block's ByteSum added through IncByte.
  std::uint8_t check = 13;
  IncByte(check, ByteSum(block));
  block.push_back(static_cast<char>(check));
  Answer(cmd, block, cmd.AtUs + setup_.ReplyDelayUs);
}

void BootLoaderDevice::BlockCheckRequest(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::size_t addressBytes = memory_.AddressBytes();
  // The request is the code plus exactly AddressBytes address bytes; with three address bytes, "L"
  // requests are four bytes long.
  if (cmd.Bytes.size() != 1 + addressBytes) {
    Nack(cmd, replyAt, "malformed_request");
    return;
  }
  const std::uint32_t address = memory_.ReadAddress(std::string_view(cmd.Bytes).substr(1));
  // CheckOffset is empty when the address lies outside the area.
  const auto offset = memory_.CheckOffset(cmd.Area, address);
  if (!offset) {
    Nack(cmd, replyAt, "address_outside_memory");
    return;
  }
  Answer(cmd, memory_.CheckAnswer(cmd.Area, *offset, address), replyAt);
}

void BootLoaderDevice::Erase(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const bool newer = At(cmd.Bytes, 0) == 0x8B;
  if (newer != NewerModule()) {
    Nack(cmd, replyAt, "unexpected_command");
    return;
  }
  // A size of zero means the addressed area has no memory.
  if (memory_.AreaSize(cmd.Area) == 0) {
    Nack(cmd, replyAt, "no_second_memory");
    return;
  }
  // Only the main area needs the two-key unlock from Key; area 1 erases without it.
  if (cmd.Area == 0 && memory_.Layout().Unlock != EraseUnlock::None && !unlocked_) {
    Nack(cmd, replyAt, "erase_while_locked");
    return;
  }
  // Unlike the key lock, the guard applies to both areas.
  if (SecondUnlockType(setup_.DeviceType) && !eraseGuardOpen_) {
    Nack(cmd, replyAt, "erase_while_guarded");
    return;
  }
  memory_.Erase(cmd.Area);
  ++stats_.Erases;
  Note(cmd.AtUs, "erased memory " + std::to_string(cmd.Area));
  // The acknowledgement waits out the erase: with an EraseMs of 500 it comes 500000 µs after
  // replyAt.
  Ack(replyAt + std::uint64_t{setup_.EraseMs} * kUsPerMs);
}

// 1D 12 opens the erase guard, 1D 00 closes it again once the new firmware is written.
void BootLoaderDevice::EraseGuard(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  // Only 1D 12 and 1D 00 are valid; anything else leaves the guard as it was.
  if (cmd.Bytes.size() != 2 || (At(cmd.Bytes, 1) != 0x12 && At(cmd.Bytes, 1) != 0x00)) {
    Nack(cmd, replyAt, "malformed_request");
    return;
  }
  eraseGuardOpen_ = At(cmd.Bytes, 1) == 0x12;
  Note(cmd.AtUs, eraseGuardOpen_ ? "erase guard open" : "erase guard closed");
  Ack(replyAt);
}

void BootLoaderDevice::BlankCheck(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::size_t size = memory_.AreaSize(cmd.Area);
  if (size == 0) {
    Nack(cmd, replyAt, "no_second_memory");
    return;
  }
  // The number of dots in a full pass is 8192 / BlankStep, at least 1, with a BlankStep of 0
  // counted as 1. A BlankStep of 64 gives 128 dots.
  const std::uint32_t units = std::max<std::uint32_t>(1, kBlankScale / std::max<std::uint32_t>(memory_.Layout().BlankStep, 1));
  const auto failure = memory_.FirstNonBlank(cmd.Area);
  const std::size_t start = memory_.EraseStart(cmd.Area);
  std::uint32_t dots = units;
  if (failure) {
    const std::size_t span = std::max<std::size_t>(size - start, 1);
    // On failure the dots stop in proportion to how far the blank area reached. With 128 units,
    // start 0, size 65536 and the first non-blank byte at 16384, the result is 32 dots.
    dots = static_cast<std::uint32_t>(std::uint64_t{units} * (*failure - start) / span);
  }
  // The full check time is spread evenly over the units, at least 1 µs each: 1000 ms over 128
  // units gives 7812 µs per dot. A failed check therefore ends sooner.
  const std::uint64_t stepUs = std::max<std::uint64_t>(1, std::uint64_t{setup_.BlankCheckMs} * kUsPerMs / units);
  std::uint64_t at = replyAt;
  for (std::uint32_t i = 0; i < dots; ++i) {
    at += stepUs;
    Answer(cmd, ".", at);
  }
  if (failure) {
    Note(cmd.AtUs, "blank check failed at " + std::to_string(*failure));
    Nack(cmd, at + stepUs, "");
  } else {
    Ack(at + stepUs);
  }
}

void BootLoaderDevice::Write(DeviceEnd& line, const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const bool newer = At(cmd.Bytes, 0) == 0x83;
  if (newer != NewerModule()) {
    Nack(cmd, replyAt, "unexpected_command");
    return;
  }
  const std::size_t addressBytes = memory_.AddressBytes();
  // A write is the code, the address bytes and 128 data bytes, nothing more.
  if (cmd.Bytes.size() != 1 + addressBytes + kBlock) {
    Nack(cmd, replyAt, "malformed_write");
    return;
  }
  const std::uint32_t address = memory_.ReadAddress(std::string_view(cmd.Bytes).substr(1));
  const auto offset = memory_.BlockOffset(cmd.Area, address);
  if (!offset) {
    Nack(cmd, replyAt, "write_outside_memory");
    return;
  }
  // Blocks in the boot area are refused before anything is written or counted.
  if (memory_.InBootArea(cmd.Area, *offset)) {
    Nack(cmd, replyAt, "write_into_boot_area");
    return;
  }
  const std::string_view data = std::string_view(cmd.Bytes).substr(1 + addressBytes);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  // The index is zero-based and counts every well-formed write, including the one cut short. The
  // fault settings name a write by this index.
  const int index = writeCount_++;
  // The callback runs before the fault check, so it also sees the write that gets cut.
  if (setup_.OnBlockWrite) setup_.OnBlockWrite(index);
  if (index == setup_.Faults.ResetAtWrite || index == setup_.Faults.DisconnectAtWrite) {
    memory_.WritePartial(cmd.Area, *offset, bytes, kBlock / 2);
    Note(cmd.AtUs, "write " + std::to_string(index) + " cut short at offset " + std::to_string(*offset));
    if (index == setup_.Faults.DisconnectAtWrite) {
      // Clearing actions_ drops everything scheduled, including prompts and restarts, and no Ack
      // is sent.
      phase_ = Phase::Gone;
      stats_.Disconnected = true;
      actions_.clear();
      Note(cmd.AtUs, "link disconnected");
      line.Disconnect();
      return;
    }
    // The reset fault restarts the device without acknowledging the write.
    StartRestart(cmd.AtUs, "reset in write " + std::to_string(index));
    return;
  }
  memory_.WriteBlock(cmd.Area, *offset, bytes);
  ++stats_.BlocksWritten;
  Ack(replyAt + setup_.WriteUs);
}

void BootLoaderDevice::Key(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::string& c = cmd.Bytes;
  const std::uint8_t first = At(c, 0);
  const std::string_view rest = std::string_view(c).substr(1);
  // The link key of the small boot loaders: eight bytes, then the same eight inverted.
  if (rest.size() == 8 && first != 0xCC) {
    if (first == '(') {
      linkKey_ = rest;
      Ack(replyAt);
      return;
    }
    // Without a stored eight-byte key, every check command fails.
    bool inverse = linkKey_.size() == 8;
    for (std::size_t i = 0; inverse && i < 8; ++i) inverse = At(rest, i) == static_cast<std::uint8_t>(~At(linkKey_, i));
    if (!inverse) {
      Nack(cmd, replyAt, "link_key_mismatch");
      return;
    }
    Note(cmd.AtUs, "link key accepted");
    Ack(replyAt);
    return;
  }
  // The flash unlock keys: a first and a second key word, in the order and byte order of the
  // chip family.
  std::string want1;
  std::string want2;
  // The prefixes are "(" for the first key word and "T" for the second, except on CcKey chips,
  // which use 0xCC for both.
  std::uint8_t prefix1 = '(';
  std::uint8_t prefix2 = 'T';
  switch (memory_.Layout().Unlock) {
    case EraseUnlock::KeyMsbFirst: want1 = Be32(kKey1); want2 = Be32(kKey2); break;
    case EraseUnlock::PrgKeyLsbFirst: want1 = Le32(kPrgKey1); want2 = Le32(kPrgKey2); break;
    case EraseUnlock::CcKey:
      want1 = Le32(kKey1);
      want2 = Le32(kKey2);
      prefix1 = prefix2 = 0xCC;
      break;
    case EraseUnlock::Short: want1 = "\x60"; want2 = "\xD0"; break;
    case EraseUnlock::None: break;
  }
  // This is acknowledged at any unlock stage and changes neither the stage nor unlocked_.
  if (first == 0xCC && rest == Le32(kKey1) + Le32(kKey2)) {
    // Both key words in one command: the closing lock of some boot loaders.
    Ack(replyAt);
    return;
  }
  // For a layout without unlock, every key is acknowledged and unlocked_ stays false; Erase does
  // not ask for it there.
  if (want1.empty()) {
    // This boot loader erases without keys; it takes them all the same.
    Ack(replyAt);
    return;
  }
  // The unlock is two steps: the first word moves to stage 1, and the second word, only in stage
  // 1, unlocks the flash.
  if (unlockStage_ == 0 && first == prefix1 && rest == want1) {
    unlockStage_ = 1;
    Ack(replyAt);
    return;
  }
  if (unlockStage_ == 1 && first == prefix2 && rest == want2) {
    unlockStage_ = 0;
    unlocked_ = true;
    Note(cmd.AtUs, "flash unlocked");
    Ack(replyAt);
    return;
  }
  // Any wrong key sends the stage back to 0, so the pair must be sent again starting with the
  // first word.
  unlockStage_ = 0;
  Nack(cmd, replyAt, "wrong_unlock_key");
}

void BootLoaderDevice::Speed(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  if (cmd.Bytes.size() != 3) {
    Nack(cmd, replyAt, "malformed_request");
    return;
  }
  const RateCode* code = nullptr;
  for (const RateCode& r : kRateCodes) {
    if (r.First == At(cmd.Bytes, 1) && r.Second == At(cmd.Bytes, 2)) code = &r;
  }
  if (code == nullptr) {
    Nack(cmd, replyAt, "unknown_rate");
    return;
  }
  Ack(replyAt);
  // The acknowledgement goes out at the old rate; then the UART changes.
  Action change;
  change.Kind = ActionKind::SetLine;
  change.Epoch = epoch_;
  change.Line = {code->Bps, 'N'};
  // The change is scheduled two byte times after the later of the reply time and the last send,
  // measured at the old rate.
  Schedule(std::max(replyAt, lastSendUs_) + 2 * ByteTimeUs(line_), change);
}

void BootLoaderDevice::Region(const Command& cmd) {
  const std::uint64_t replyAt = cmd.AtUs + setup_.ReplyDelayUs;
  const std::string& c = cmd.Bytes;
  // A bare DD reads the register: "REG", the 8 register bytes, then AA, for 12 bytes.
  if (c.size() == 1) {
    std::string reply = "REG";
    for (std::uint8_t b : region_) reply.push_back(static_cast<char>(b));
    reply.push_back('\xAA');
    Answer(cmd, reply, replyAt);
    return;
  }
  // 0xDD, the 12-byte register answer wanted, the 4-byte token.
  if (c.size() != 17 || c.compare(1, 3, "REG") != 0 || At(c, 12) != 0xAA) {
    Nack(cmd, replyAt, "malformed_request");
    return;
  }
  for (std::size_t i = 0; i < region_.size(); ++i) region_[i] = At(c, 4 + i);
  Note(cmd.AtUs, "region register written");
  // The answer is four random bytes, big-endian; the token in the request is not compared with
  // anything.
  Answer(cmd, Be32(static_cast<std::uint32_t>(rng_())), replyAt);
}

}  // namespace quillon::sim
