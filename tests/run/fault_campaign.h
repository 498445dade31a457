// The fault campaign: whole unattended updates on the virtual clock against a simulated device
// whose line or boot loader misbehaves. A seed draws the target, both images, the fault and the
// operator's answers; the updater's own random choices (its generator is seeded from the clock
// at the click) are not drawn from it, so a seed repeats a run's set-up, not every byte of it.
// Runs over USB put the device's boot loader behind the simulated HID controller and draw
// one fault of the HID bus instead (a fault plan of the controller, seeded from the run's seed).
// The run tests hold a fixed set of seeds to it; quillon-campaign runs it at length and prints
// its figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/simulated_hid.h"
#include "sim/sim_device.h"

namespace quillon::campaign {

// A device the campaign updates: its type, the container kind and length of its image, the
// version its boot loader gives, whether it runs its application at the start (so that the
// run enters its boot loader through its family's entry procedure), and whether that
// application starts again after the restart (else the boot loader waits for the second pass).
struct Target {
  std::uint16_t Type;
  std::uint8_t Kind;
  std::size_t Length;
  const char* IspVersion;
  bool InApplication = false;
  bool ApplicationAfterRestart = true;
};

// Every target a run over the serial line may draw.
std::span<const Target> Targets();
// Every target a run over USB (the HID stream link) may draw: devices whose boot loader runs
// at the start, and a network module whose boot loader or application runs at the start.
std::span<const Target> UsbTargets();

// The kinds of fault a run may draw; one per run.
// The vanishing kinds concern the device's port at its restarts: gone for good, back under
// another name, or flapping before it settles.
// The USB kinds are faults of the HID bus: input or output reports lost, an input report
// overtaken by the next one, reports twice, a flipped bit in a report, stray reports of a
// wrong size or ID, the device pulled out at a write, or gone (or coming and going) while the
// run waits for it after its restart.
enum class FaultKind {
  Drop, Corrupt, Noise, Silent, Reset, Disconnect, SlowAck, GoneForGood, OtherName, Flapping,
  UsbDropInput, UsbDropOutput, UsbReorder, UsbDuplicate, UsbCorrupt, UsbStray, UsbPulledOut, UsbGoneAtReattach
};
inline constexpr std::size_t kSerialFaultKinds = 10;
inline constexpr std::size_t kFaultKinds = 18;
const char* FaultName(FaultKind kind);

// The longest a run may take on the virtual clock before it counts as hung.
inline constexpr std::uint32_t kRunLimitMs = 30 * 60 * 1000;

// How many of the board's last lines an outcome keeps.
inline constexpr std::size_t kBoardTailLines = 8;

struct Outcome {
  std::uint32_t Seed = 0;
  bool Usb = false;             // a run over USB
  std::size_t TargetIndex = 0;  // into Targets(), or UsbTargets() for a run over USB
  FaultKind Fault = FaultKind::Drop;
  std::string FaultDetail;      // the drawn fault with its figures, e.g. "reset at block write 12"
  std::uint32_t ExitCode = 0;   // the process exit code the run left
  bool Ended = false;           // false: stopped at the virtual-time limit (hung)
  bool DeviceHoldsImage = false;
  std::uint64_t VirtualMs = 0;  // the run's length on the virtual clock
  sim::DeviceStats Device;      // the simulator's counters at the end
  HidFaultStats Hid;            // what the HID bus's faults did (runs over USB)
  std::vector<std::string> BoardTail;  // the status board's last lines, status words included

  std::uint32_t Result() const { return ExitCode & 0xFFu; }
  // The run reports the firmware in place: "the same" (5) or "updated" (6).
  bool ReportsInPlace() const { return Result() == 5 || Result() == 6; }
  // It does so while the device's memory does not hold the image.
  bool Violation() const { return ReportsInPlace() && !DeviceHoldsImage; }
};

// A run that could not be set up (an image that cannot be sealed, a device the simulator
// does not build); the campaign's own fault, not the updater's.
class CampaignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest seed a run takes (the device's older image is drawn from seed + 1).
inline constexpr std::uint32_t kMaxSeed = 0xFFFFFFFEu;

// One seeded run from the click to its end; throws CampaignError when it cannot be set up.
Outcome RunOnce(std::uint32_t seed);
// The same over USB: a seeded run against a device behind the simulated HID controller,
// with one fault of the HID bus.
Outcome RunUsbOnce(std::uint32_t seed);

}  // namespace quillon::campaign
