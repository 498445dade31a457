// One module on a simulated RS-485 module bus (a keypad, a reader, an expander or the reader
// bus's programming adapter), seen from the module's side: which frames it takes as its own,
// what it answers, and what its program memory holds.
//
// A module runs either its application or its boot loader (ISP mode). Both answer the
// identity requests ("Y", "W", "I", 0xDD); the application answers the group identification
// 0xFD, the boot loader the group identification 0xFE; both answer the range identification
// 0xFC. The application leaves for the boot loader on the start request 0xA4 or on the
// prepare request F1 AA (which it acknowledges). The boot loader erases on 0x8B, says which
// blocks it still needs on 0xF2, stores the blocks of 0x83 writes, and restarts on 0xF4.
//
// An expander is updated one module at a time, as a single device is: its boot loader also
// takes the single-device command set (erase, blank check, block writes, keys, block checks,
// ...) when a command is addressed to it, and acknowledges a restart addressed to it. Those
// commands are carried out by the simulator's boot loader (BootLoaderDevice) that every
// expander holds, over the module's memory; the bus's own requests stay the module's.
//
// Program memory. A module is made for one image layout, the flat images of container kind 1
// or 2 as the updater carries them; its memory holds the blocks the updater writes of such an
// image (kind 1: the whole blocks in front of the image's tag; kind 2: the header records and
// the part's data). From the memory the firmware reports:
//   "W": the last 64 bytes of the memory, where a sealed image keeps the copy of its
//        description block;
//   "I": the firmware tag, CRC-32 (polynomial 04C11DB7 from FFFFFFFF, no reflection) most
//        significant byte first, over the whole memory (kind 1) or over the part's data from
//        the offset the first header record names (kind 2).
// A module that holds an image sealed by quillon-sample --seal therefore reports the same
// description and tag as the updater's firmware list shows for it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_wire.h"

namespace quillon::sim {

class BootLoaderDevice;
struct DeviceProfile;

// The three module buses and the frame family each speaks.
enum class BusKind : std::uint8_t {
  Keypad,    // short addressed frames (FF FF A L 81 ..), one address byte
  Reader,    // S frames (the reader packets), 7-bit address, 127 = configuration address
  Expander,  // addressed FF frames (FF FF AH AL L FF ..), 16-bit address
};

const char* BusKindName(BusKind kind);
// Highest address a module of the bus can have.
std::uint16_t HighestAddress(BusKind kind);

// What one module is and holds at the start.
struct BusModuleSetup {
  std::uint16_t Address = 0;
  std::uint16_t Type = 0;
  // Version digits of the "Y" reply: digit, point, two digits.
  std::string Version = "1.00";
  // The image its memory holds (a payload as quillon-sample writes it, sealed); empty = an
  // older built-in image of the module's type (see DefaultModuleImage).
  std::vector<std::uint8_t> Image;
  std::uint8_t Kind = 1;          // container kind of the image layout: 1 or 2
  std::uint8_t Language = 1;      // language of the built-in image
  bool StartInIsp = false;        // the boot loader runs at the start
  // Faults: block numbers whose first broadcast the module does not hear; the chance that it
  // misses any block broadcast; a module that never stores its last block and so never
  // completes.
  std::set<std::uint32_t> MissBlocks;
  double MissRate = 0;
  bool NeverComplete = false;
  // Expander bus: offset of a memory cell that always reads 00 (-1 = none), so that the boot
  // loader's blank check fails there.
  std::int64_t StuckCellAt = -1;
};

// The built-in image of a module that is given none: a kind-1 image of kDefaultImageBlocks
// blocks with a description (format 5) of the type, version 0.90 of 2023-06-01, language as
// given, sealed as quillon-sample --seal seals it. It is older than the firmware quillon-sample
// makes by default, so an update always finds it worth updating.
inline constexpr std::size_t kDefaultImageBlocks = 32;
// Payload length of the built-in image: its blocks plus the tag and description behind them.
inline constexpr std::size_t kDefaultImageLength = kDefaultImageBlocks * 128 + 68;
std::vector<std::uint8_t> DefaultModuleImage(std::uint16_t type, std::uint8_t language);

// Blocks the updater writes of an image of this kind (kind 1: (length - 68) / 128; kind 2:
// first header word / 128 + second header word); nullopt when the payload cannot be such an
// image or would need more blocks than a block request can name.
std::optional<std::size_t> ImageBlocks(std::span<const std::uint8_t> payload, std::uint8_t kind);

// The decoded request as the module's receiver delivers it.
struct BusRequest {
  // Keypad bus: the address byte; expander bus: the 16-bit address; reader bus: the 7-bit
  // address.
  std::uint16_t Address = 0;
  // Reader bus: the mark byte behind the vendor code (7F or FF); 0 for the packet
  // identification request, which carries none.
  std::uint8_t Mark = 0;
  bool Identification = false;  // reader bus: the packet identification request (61 00)
  std::string Message;
};

// How a module hears a frame.
enum class Hearing : std::uint8_t {
  None,       // meant for another module
  Own,        // addressed to it: it answers requests
  Broadcast,  // meant for all: it acts on erase, write, restart and start-ISP, answers nothing
};

class BusModule {
 public:
  // The setup must have passed the checks of the bus options (address, kind, image).
  BusModule(BusKind bus, BusModuleSetup setup);
  ~BusModule();
  BusModule(BusModule&&) noexcept;
  BusModule& operator=(BusModule&&) noexcept;

  // The device's addressing rules:
  //   expander bus: address 0x400 is the broadcast, any other address is one module's;
  //   keypad bus: address byte A is the module's address when that is at most 255; a module
  //     above 255 listens on A = 0, as does the module at 0, and A = 0 also carries the
  //     broadcasts, which the other modules take without answering;
  //   reader bus: mark 7F addresses the module whose address is A; mark FF with A = 127
  //     addresses the module at the configuration address 127; mark FF with any other A is a
  //     broadcast (the host's broadcast address is a free address with bit 15 set); the packet
  //     identification request addresses the module at A.
  // Group and range identification requests are answered whatever the frame's address.
  Hearing Hears(const BusRequest& request) const;

  // Acts on a request at atUs; the reply frame to send (empty = none).
  std::string Take(const BusRequest& request, std::uint64_t atUs, double missDraw);

  // An expander in ISP mode hands a command of the single-device set addressed to it to its
  // boot loader instead of taking it itself.
  bool ForBootLoader(const BusRequest& request) const;
  // The boot loader takes the command at atUs; its answers go out on line when due.
  void TakeInBootLoader(DeviceEnd& line, const BusRequest& request, std::uint64_t atUs);
  // When the boot loader next has something to do, and letting it do what is due.
  std::optional<std::uint64_t> BootLoaderWakeUs() const;
  void WakeBootLoader(DeviceEnd& line, std::uint64_t atUs);

  // ---- state, for the summary and the tests ----
  std::uint16_t Address() const { return setup_.Address; }
  std::uint16_t Type() const { return setup_.Type; }
  bool InIsp() const { return isp_; }
  bool Erased() const { return erasedOnce_; }
  int Erases() const { return erases_; }
  int BlocksWritten() const { return blocksWritten_; }
  int BlocksMissed() const { return blocksMissed_; }
  int Restarts() const { return restarts_; }
  std::size_t Blocks() const { return blocks_; }
  // Every block since the last erase is in memory (or it was never erased).
  bool Complete() const;
  const std::vector<std::uint8_t>& Memory() const { return memory_; }
  // The 4-byte tag and the 64-byte description the firmware reports now.
  std::string Tag() const;
  std::string Description() const;
  // The tag the module reported at the start.
  const std::string& StartTag() const { return startTag_; }
  // Requests taken (answered or acted on), by name.
  const std::map<std::string, int>& Taken() const { return taken_; }

 private:
  bool Busy(std::uint64_t atUs);
  std::string Answer(const BusRequest& request, std::string_view reply) const;
  std::string Acknowledge(const BusRequest& request) const;
  std::string VersionReply() const;
  std::string BlockRequestReply() const;
  void Write(std::string_view message, double missDraw);
  void Restart(std::uint64_t atUs);
  void MakeBootLoader();

  BusKind bus_;
  BusModuleSetup setup_;
  std::size_t blocks_ = 0;
  std::vector<std::uint8_t> memory_;
  std::vector<bool> present_;
  bool isp_ = false;
  bool erasedOnce_ = false;
  int erases_ = 0;
  int blocksWritten_ = 0;
  int blocksMissed_ = 0;
  int restarts_ = 0;
  std::uint64_t busyUntilUs_ = 0;
  std::string startTag_;
  std::map<std::string, int> taken_;
  // Expanders: the profile of their boot loader and the boot loader itself, whose memory
  // holds the same bytes as memory_ (each side copies what it changes to the other).
  std::unique_ptr<DeviceProfile> profile_;
  std::unique_ptr<BootLoaderDevice> bootLoader_;
};

// The module's timings: a restart keeps it silent this long, an erase keeps its boot loader
// busy this long, and a block write this long.
inline constexpr std::uint64_t kModuleRestartUs = 200000;
inline constexpr std::uint64_t kModuleEraseUs = 1500000;
inline constexpr std::uint64_t kModuleWriteUs = 2000;

}  // namespace quillon::sim
