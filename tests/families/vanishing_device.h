// Scripted devices whose USB-serial port goes away while they restart: the port leaves and
// comes back on a schedule that starts when the device restarts, and the device answers the
// identification as its application or as its boot loader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/shared_device_data.h"
#include "link/simulated_wire.h"
#include "protocol/frame_codec.h"
#include "protocol/isp_test_support.h"

namespace quillon::reattach_test {

// The base: the port's schedule, and what the device heard.
class VanishingDevice : public WirePeer {
 public:
  explicit VanishingDevice(SimulatedWire& wire) : wire_(wire) { wire_.Attach(this); }
  ~VanishingDevice() override { wire_.Attach(nullptr); }
  VanishingDevice(const VanishingDevice&) = delete;
  VanishingDevice& operator=(const VanishingDevice&) = delete;

  // Milliseconds after a restart at which the port goes, comes back, goes again, and so on.
  std::vector<std::uint32_t> PortChangesMs = {1000, 4000};
  bool InBootLoader = false;  // a test may start the device in its boot loader
  std::vector<std::uint64_t> RestartsUs;
  std::string Heard;  // every byte that reached the device

  std::optional<std::uint64_t> NextWakeUs() const override {
    if (changes_.empty()) return std::nullopt;
    return changes_.front();
  }
  void OnWake(DeviceEnd& line, std::uint64_t atUs) override {
    while (!changes_.empty() && changes_.front() <= atUs) {
      changes_.pop_front();
      if (wire_.Connected()) {
        line.Disconnect();
      } else {
        wire_.Reconnect();
      }
      InBootLoader = changes_.empty() && wire_.Connected();
    }
  }
  // Restarted, and its port not yet through its schedule: the device answers nothing.
  bool Restarting() const { return !changes_.empty(); }

 protected:
  // The device restarts; its boot loader runs once the port has come back (at once when the
  // port stays).
  void Restart(std::uint64_t atUs) {
    RestartsUs.push_back(atUs);
    changes_.clear();
    for (const std::uint32_t ms : PortChangesMs) changes_.push_back(atUs + std::uint64_t{ms} * 1000);
    InBootLoader = changes_.empty();
  }
  bool HeardLast(std::string_view text) const {
    return Heard.size() >= text.size() && Heard.compare(Heard.size() - text.size(), text.size(), text) == 0;
  }
  SimulatedWire& wire_;

 private:
  std::deque<std::uint64_t> changes_;
};

// A device that restarts when it hears Text (raw): for the reset itself.
class TextResetDevice final : public VanishingDevice {
 public:
  TextResetDevice(SimulatedWire& wire, std::string text) : VanishingDevice(wire), text_(std::move(text)) {}
  void OnByte(DeviceEnd&, std::uint8_t b, std::uint64_t atUs) override {
    Heard.push_back(static_cast<char>(b));
    if (RestartsUs.empty() && HeardLast(text_)) Restart(atUs);
  }

 private:
  std::string text_;
};

// A CRC-32 panel (family D frames). Its application answers "Y" (sent behind 0xFF) with an
// identification of another length than the boot loader's nine bytes, the guard request with
// GuardReplies, and after the right answer to its challenge restarts on the next guard
// request. Replies carry the 0xFF echo where the panel gives one.
class PanelDevice final : public VanishingDevice {
 public:
  using VanishingDevice::VanishingDevice;
  std::string Challenge = "\x12\x34\x56\x78";
  // The frames (payloads) answering the guard request; by default code 0xFE and the challenge.
  std::vector<std::string> GuardReplies = {"\xFE" + Challenge};
  std::string ApplicationIdentification = "\xFFYapp";
  std::string BootIdentification = "\xFFYQn-BL-166";
  std::vector<std::string> Messages;  // the messages of the frames the panel received
  bool Unlocked = false;

  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override {
    Heard.push_back(static_cast<char>(b));
    frame_.push_back(static_cast<char>(b));
    // 00, length, message, four 00 and the CRC-32.
    while (!frame_.empty() && frame_[0] != '\0') frame_.erase(0, 1);
    if (frame_.size() < 2 || frame_.size() < std::size_t{static_cast<std::uint8_t>(frame_[1])} + 10) return;
    const std::string message = frame_.substr(2, static_cast<std::uint8_t>(frame_[1]));
    frame_.clear();
    Messages.push_back(message);
    if (Restarting()) return;
    if (message == "\xFFY") {
      Reply(line, InBootLoader ? BootIdentification : ApplicationIdentification, atUs);
    } else if (InBootLoader) {
      return;
    } else if (message == device_data::kGuardRequest) {
      if (Unlocked) {
        Restart(atUs);
        return;
      }
      for (const std::string& payload : GuardReplies) Reply(line, payload, atUs);
    } else if (message == device_data::GuardAnswer(Challenge)) {
      Unlocked = true;
    }
  }

 private:
  static void Reply(DeviceEnd& line, const std::string& payload, std::uint64_t atUs) {
    line.DeviceSend(BuildFrameD(payload), atUs + 2000);
  }
  std::string frame_;
};

// A type-179 device: "Y" comes in stuffed frames and is answered raw. Its application answers
// "app"; the fixed reset text restarts it; its boot loader answers BootAnswers in turn (the
// last one again and again).
class PlainDevice final : public VanishingDevice {
 public:
  explicit PlainDevice(SimulatedWire& wire) : VanishingDevice(wire) {
    frames_.OnCommand = [this](std::size_t, const std::string& payload) -> std::string {
      if (payload != "Y" || Restarting()) return {};
      ++Identifications;
      if (!InBootLoader) return "app";
      const std::size_t n = std::min(bootAnswers_++, BootAnswers.size() - 1);
      return BootAnswers[n];
    };
  }
  std::vector<std::string> BootAnswers = {"B1.00\x01\xB3"};
  int Identifications = 0;

  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override {
    Heard.push_back(static_cast<char>(b));
    frames_.OnByte(line, b, atUs);
    if (RestartsUs.empty() && !InBootLoader && HeardLast(device_data::kFixedResetText)) Restart(atUs);
  }

 private:
  isp_test::ScriptedDevice frames_;
  std::size_t bootAnswers_ = 0;
};

}  // namespace quillon::reattach_test
