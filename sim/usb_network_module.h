// A simulated network module on USB (131, 144, 154, 191), seen from the device's side of the
// bus. Its application answers the module's "VG" request with "ISP-Ready", leaves the bus and
// comes back as its boot loader. The boot loader says "ISP" to an empty stream, answers the
// boot request with "?" and the start text with "ISP-Ready", and hands the commands of the
// framed streams (the stuffed frame unpacked, its check verified) to a serial boot loader
// (a SimDevice of the type, unframed) whose answers go back as stream replies. When that boot
// loader restarts on the restart command, the module's new firmware starts on the bus: it
// updates its own parts and says so ("OK:ETH", "OK:VG", "OK:TALVA"), then leaves the bus for
// the restart's time and comes back as its application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_hid.h"
#include "link/simulated_wire.h"
#include "link/virtual_clock.h"
#include "sim/usb_line_end.h"
#include "sim/sim_device.h"
#include "sim/usb_devices.h"

namespace quillon::sim {

struct NetworkModuleSetup {
  bool InApplication = false;        // its application runs at the start (else its boot loader)
  // The application answers the "VG" request with "ISP-Ready" and restarts into its boot
  // loader; false: it ignores the request.
  bool TakesStartRequest = true;
  std::uint32_t LeaveAfterMs = 100;  // it leaves the bus this long after that request
  // Its boot loader enumerates this long after it left; nullopt = it never does.
  std::optional<std::uint32_t> BootReturnMs = 3000;
  // The boot loader takes framed commands only once it was asked for its ISP mode (the boot
  // request, then the start text); until then it leaves the identification unanswered.
  bool WaitsForStart = false;
  // After the restart that ends an update the new firmware stays on the bus this long, says
  // "OK:" + each of its own parts updated meanwhile (evenly spread), then leaves.
  std::uint32_t HandOverMs = 4000;
  std::vector<std::string> OwnParts;
  std::uint32_t AnswerDelayMs = 2;
};

// The parts a module may update on its own, as its reports name them.
bool KnownOwnPart(std::string_view part);

// Takes the module's own options out of args (the rest is left for the device options):
// "--own-update PART" (ETH, VG or TALVA; given again, one more part) and "--waits-for-start".
// Both "--name value" and "--name=value" are accepted. False with a message in error for a
// bad value.
bool TakeNetworkModuleOptions(std::vector<std::string>& args, NetworkModuleSetup& setup, std::string& error);
// The usage lines of those options.
std::string NetworkModuleOptionsUsage();

class UsbNetworkModule final : public HidStreamPeer, public BootLoaderLineEnd {
 public:
  // bootLoader runs its own timed actions through the module, which joins the clock as a wake
  // source until it is destroyed.
  UsbNetworkModule(VirtualClock& clock, SimulatedHidController& hid, SimDevice& bootLoader, NetworkModuleSetup setup);
  UsbNetworkModule(const UsbNetworkModule&) = delete;
  UsbNetworkModule& operator=(const UsbNetworkModule&) = delete;

  bool InBootLoader() const { return state_ == State::BootLoader; }
  bool InApplication() const { return state_ == State::Application; }
  // "VG" requests the application took, boot requests and start texts the boot loader
  // answered, framed streams it dropped (bad check, or not a frame), own-part reports sent,
  // stream resets heard.
  int StartRequests() const { return startRequests_; }
  int BootRequests() const { return bootRequests_; }
  int StartTexts() const { return startTexts_; }
  int DroppedFrames() const { return droppedFrames_; }
  int PartReports() const { return partReports_; }
  int StreamResets() const { return streamResets_; }

  void OnOutputReport(SimulatedHidController& hid, std::size_t slot, std::span<const std::uint8_t> report,
                      std::uint64_t atUs) override;

  // ---- DeviceEnd (the boot loader's line) ----
  void DeviceSend(std::string_view bytes, std::uint64_t atUs) override;
  void Disconnect() override;
  bool ReconnectAs(const std::string& name) override;

 protected:
  void OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) override;

 private:
  enum class State { Application, BootLoader, Restarting, Gone };
  void ApplicationStream(const std::string& stream);
  void BootLoaderStream(const std::string& stream);

  SimDevice& bootLoader_;  // the same as the line end's device, with its counters
  NetworkModuleSetup setup_;
  State state_;
  bool asked_ = false;    // the boot request was heard
  bool started_ = false;  // the start text followed it
  int startRequests_ = 0;
  int bootRequests_ = 0;
  int startTexts_ = 0;
  int droppedFrames_ = 0;
  int partReports_ = 0;
  int streamResets_ = 0;
  int restartsSeen_ = 0;    // restart commands the boot loader had taken at its last restart
  bool resetting_ = false;  // the stream being received began with FF FF
};

}  // namespace quillon::sim
