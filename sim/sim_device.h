// A simulated device: the boot loader of one device type as the updater's procedures expect
// it to behave, seen from the device's side of the line. It is a WirePeer, so it runs on the
// in-process simulated wire (virtual clock) and behind a pseudo-terminal (real time) alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_wire.h"

namespace quillon::sim {

// Faults the device (or its line) can be told to show. Rates are chances per byte (0..1);
// every draw comes from one generator seeded with Seed, so a run can be repeated exactly.
struct FaultPlan {
  double DropRate = 0;          // a byte on the line (either direction) is lost
  double CorruptRate = 0;       // a byte on the line arrives with a flipped bit
  double NoiseRate = 0;         // before a reply, a burst of random bytes goes out
  std::uint32_t NoiseBurstMax = 8;
  std::uint64_t SilentFromMs = 0;  // from this moment the device says nothing ...
  std::uint64_t SilentForMs = 0;   // ... for this long (0 = never silent)
  int ResetAtWrite = -1;        // the device resets in the middle of this write (0-based; -1 = never)
  int DisconnectAtWrite = -1;   // the link disappears in the middle of this write
  std::uint32_t SlowAckMs = 0;  // extra delay before every "+"
  std::uint64_t Seed = 1;
};

// What the device is and holds at the start.
struct DeviceSetup {
  std::uint16_t DeviceType = 0;
  // Type and version of the boot loader (ISP module) it answers identification with.
  std::uint16_t IspModuleType = 0;  // 0 = the device type
  std::string IspVersion = "1.05";
  // The firmware image the device holds: a container payload as the updater carries it
  // (plain, deciphered); empty = erased memory.
  std::vector<std::uint8_t> Firmware;
  // Container kind and length of the image the memory is laid out for (size class).
  std::uint8_t ContainerKind = 0;
  std::int32_t ContainerLength = 0;
  std::uint32_t SerialNumber = 0;
  std::uint8_t Region = 0xFF;  // 0xFF = no region set
  FaultPlan Faults;
};

// One line of the command log.
struct LogEntry {
  std::uint64_t AtUs = 0;
  std::string Text;
};

class SimDevice : public WirePeer {
 public:
  // The command log so far (time-stamped).
  virtual const std::vector<LogEntry>& Log() const = 0;
  // The summary a test or the program prints at the end: commands seen, anomalies (frames
  // with bad checks, unexpected commands), blocks written, a digest of the memory. JSON.
  virtual std::string SummaryJson() const = 0;
  // The device's memory as it stands (all parts, in address order).
  virtual const std::vector<std::uint8_t>& Memory() const = 0;
};

// Builds the simulated device for the setup; nullptr with a message in error when the
// device type is not one the simulator knows.
std::unique_ptr<SimDevice> MakeSimDevice(const DeviceSetup& setup, std::string& error);

// Reads the device options of the quillon-sim command line (everything but the transport
// options) into setup; false with a message in error for a bad option.
bool ParseDeviceOptions(const std::vector<std::string>& args, DeviceSetup& setup, std::string& error);
// One line per device option, for the program's usage text.
std::string DeviceOptionsUsage();

}  // namespace quillon::sim
