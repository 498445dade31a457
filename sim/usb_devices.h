// Simulated USB HID devices of the stream types, seen from the device's side of the bus: the
// output reports of a stream are put together into the stream's bytes, a reply is cut into
// input reports. The devices run on the in-process HID controller (virtual clock); a real-time
// driver can reuse them on any controller that delivers output reports and takes input
// reports the same way.
//
// UsbStreamDevice plays a device with an application and a boot loader: the application
// restarts into the boot loader on its restart request (leaving the bus and coming back), the
// boot loader answers the identification, and a network module's boot loader says "ISP" to an
// empty request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_hid.h"

namespace quillon::sim {

// Puts stream output reports together and cuts replies into stream input reports.
class HidStreamPeer : public HidPeer {
 public:
  void OnOutputReport(SimulatedHidController& hid, std::size_t slot, std::span<const std::uint8_t> report,
                      std::uint64_t atUs) override;
  // Every complete stream the device received (without its two count bytes), in order.
  const std::vector<std::string>& Streams() const { return streams_; }
  // When each of them was complete (clock microseconds).
  const std::vector<std::uint64_t>& StreamTimesUs() const { return streamTimesUs_; }

 protected:
  // One complete outgoing stream of the program (without its count bytes).
  virtual void OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) = 0;
  // Sends bytes back as one stream reply (count first), delayMs from now.
  static void Reply(SimulatedHidController& hid, std::size_t slot, std::string_view bytes, std::uint32_t delayMs);

 private:
  std::string pending_;
  std::uint8_t next_ = 0;
  std::vector<std::string> streams_;
  std::vector<std::uint64_t> streamTimesUs_;
};

// The command inside a stream: a stuffed frame (an E1 byte first for some types, then 00 00 00,
// the length byte and the command, each 00 followed by 55) is unpacked, any other stream is the
// command itself.
std::string StreamCommand(std::string_view stream);

// The identification answer of a boot loader: "Y", the version (digit, point, two digits),
// the type's high and low byte, and the 8-bit sum of the seven bytes before it.
std::string IdentificationAnswer(std::uint16_t type, std::string_view version);

struct UsbDeviceSetup {
  std::uint16_t Type = 41;              // the type the boot loader identifies as
  std::string Version = "1.05";
  bool InBootLoader = true;             // else its application runs
  std::string RestartRequest = "\xA4";  // what makes the application restart
  bool AnswersRestart = true;           // the application says "ISP-Ready" to it
  std::uint32_t LeaveAfterMs = 100;     // the device leaves the bus this long after it
  // The boot loader enumerates this long after the device left; nullopt = it never does.
  std::optional<std::uint32_t> ReturnAfterMs = 3000;
  std::optional<std::uint16_t> BootProductId;  // the boot loader's product ID (else the same)
  bool AnswersIdentification = true;    // false: a boot loader that never answers
  bool SaysIsp = false;                 // a network module's boot loader: "ISP" to an empty request
  std::uint32_t AnswerDelayMs = 2;
  // The boot loader takes every other command with "+" (erases and writes included) and
  // counts the block writes; it leaves the bus during this block write (0 = never).
  bool AcksCommands = false;
  int LeaveAtWrite = 0;
};

class UsbStreamDevice final : public HidStreamPeer {
 public:
  explicit UsbStreamDevice(UsbDeviceSetup setup) : setup_(std::move(setup)), inBootLoader_(setup_.InBootLoader) {}
  bool InBootLoader() const { return inBootLoader_; }
  // How often the application was asked to restart, and how often the boot loader identified.
  int RestartRequests() const { return restartRequests_; }
  int Identifications() const { return identifications_; }
  int BlockWrites() const { return blockWrites_; }

 protected:
  void OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) override;

 private:
  UsbDeviceSetup setup_;
  bool inBootLoader_;
  int restartRequests_ = 0;
  int identifications_ = 0;
  int blockWrites_ = 0;
};

// A device whose application runs first, in front of another peer that plays its boot loader
// (the serial boot loader behind its adapter, for instance): the application restarts on its
// restart request as UsbStreamDevice's does (setup's RestartRequest, AnswersRestart,
// LeaveAfterMs, ReturnAfterMs, BootProductId), and from then on every output report goes to
// the boot loader.
class UsbApplicationFront final : public HidStreamPeer {
 public:
  UsbApplicationFront(UsbDeviceSetup setup, HidPeer& bootLoader)
      : setup_(std::move(setup)), bootLoader_(bootLoader), inBootLoader_(setup_.InBootLoader) {}
  bool InBootLoader() const { return inBootLoader_; }
  int RestartRequests() const { return restartRequests_; }

  void OnOutputReport(SimulatedHidController& hid, std::size_t slot, std::span<const std::uint8_t> report,
                      std::uint64_t atUs) override;

 protected:
  void OnStream(SimulatedHidController& hid, std::size_t slot, const std::string& stream) override;

 private:
  UsbDeviceSetup setup_;
  HidPeer& bootLoader_;
  bool inBootLoader_;
  int restartRequests_ = 0;
};

}  // namespace quillon::sim
