#include "sim/usb_network_module.h"

#include <utility>

#include "devices/shared_device_data.h"
#include "sim/device_link.h"

namespace quillon::sim {
namespace {

constexpr std::string_view kReadyAnswer = "ISP-Ready";
constexpr std::string_view kBootLoaderAnswer = "ISP";
constexpr std::string_view kPrompt = "?";
constexpr std::string_view kStartText = "Start ISP mode\r\n";
constexpr std::string_view kOwnParts[] = {"ETH", "VG", "TALVA"};
// The boot loader's name for the restart command in its counts.
constexpr std::string_view kRestartCommand = "0xF4";

}  // namespace

bool KnownOwnPart(std::string_view part) {
  for (const std::string_view known : kOwnParts)
    if (part == known) return true;
  return false;
}

bool TakeNetworkModuleOptions(std::vector<std::string>& args, NetworkModuleSetup& setup, std::string& error) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string> value;
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    if (name == "--waits-for-start" && !value) {
      setup.WaitsForStart = true;
    } else if (name == "--own-update") {
      if (!value) {
        if (i + 1 >= args.size()) {
          error = "--own-update needs a value";
          return false;
        }
        value = args[++i];
      }
      if (!KnownOwnPart(*value)) {
        error = "bad value '" + value->substr(0, 64) + "' for --own-update (ETH, VG or TALVA)";
        return false;
      }
      setup.OwnParts.push_back(*value);
    } else {
      rest.push_back(args[i]);
    }
  }
  args = std::move(rest);
  return true;
}

std::string NetworkModuleOptionsUsage() {
  return "Network modules (--usb 131, 144, 154 or 191): the module's application restarts into its\n"
         "boot loader on the \"VG\" request; after the update the new firmware stays on the bus 4 s\n"
         "and comes back as the application.\n"
         "  --own-update PART the new firmware updates its part PART (ETH, VG or TALVA) and says\n"
         "                    \"OK:PART\" before it leaves the bus; given again, one more part\n"
         "  --waits-for-start the boot loader takes commands only once asked for its ISP mode\n"
         "                    (the boot request, then \"Start ISP mode\")\n";
}

UsbNetworkModule::UsbNetworkModule(VirtualClock& clock, SimulatedHidController& hid, SimDevice& bootLoader,
                                   NetworkModuleSetup setup)
    : BootLoaderLineEnd(clock, hid, bootLoader),
      bootLoader_(bootLoader),
      setup_(std::move(setup)),
      state_(setup_.InApplication ? State::Application : State::BootLoader) {}

void UsbNetworkModule::OnOutputReport(SimulatedHidController& hid, std::size_t slot,
                                      std::span<const std::uint8_t> report, std::uint64_t atUs) {
  // FF FF in place of the count of a stream's first report: the program resets the stream.
  if (report.size() >= 4 && report[0] == 1 && (report[1] & 0x7Fu) == 0)
    resetting_ = report[2] == 0xFF && report[3] == 0xFF;
  HidStreamPeer::OnOutputReport(hid, slot, report, atUs);
}

void UsbNetworkModule::OnStream(SimulatedHidController&, std::size_t, const std::string& stream) {
  if (resetting_) {
    // The stream starts afresh; what the reset carries is not a command.
    resetting_ = false;
    ++streamResets_;
    return;
  }
  if (state_ == State::Application) {
    ApplicationStream(stream);
  } else if (state_ == State::BootLoader) {
    BootLoaderStream(stream);
  }
  // Restarting or gone: nobody listens.
}

void UsbNetworkModule::ApplicationStream(const std::string& stream) {
  // The application takes the "VG" request only; anything else is not meant for it.
  if (stream != device_data::NetworkModuleRequest() || !setup_.TakesStartRequest) return;
  ++startRequests_;
  Reply(hid_, slot_, kReadyAnswer, setup_.AnswerDelayMs);
  // It restarts into its boot loader, which enumerates as a new device.
  hid_.UnplugAfter(slot_, setup_.LeaveAfterMs);
  if (setup_.BootReturnMs) hid_.ReturnAfter(slot_, setup_.LeaveAfterMs + *setup_.BootReturnMs);
  state_ = State::BootLoader;
  asked_ = started_ = false;
}

void UsbNetworkModule::BootLoaderStream(const std::string& stream) {
  if (stream.empty()) {
    Reply(hid_, slot_, kBootLoaderAnswer, setup_.AnswerDelayMs);
    return;
  }
  if (stream == "\xFF\xFF" + std::string(device_data::BootRequest())) {
    ++bootRequests_;
    asked_ = true;
    Reply(hid_, slot_, kPrompt, setup_.AnswerDelayMs);
    return;
  }
  if (stream == kStartText) {
    // The start text counts only behind the boot request.
    if (!asked_) return;
    ++startTexts_;
    started_ = true;
    Reply(hid_, slot_, kReadyAnswer, setup_.AnswerDelayMs);
    return;
  }
  // A framed command: one stuffed frame, plain, with a good check. Anything else is dropped,
  // as the boot loader drops a frame that does not hold.
  std::string command;
  if (!DecodeStuffedFrame(stream, command)) {
    ++droppedFrames_;
    return;
  }
  if (setup_.WaitsForStart && !started_) return;
  const std::uint64_t now = clock_.NowUs();
  for (const char c : command) device_.OnByte(*this, static_cast<std::uint8_t>(c), now);
}

void UsbNetworkModule::DeviceSend(std::string_view bytes, std::uint64_t atUs) {
  // Only the running boot loader speaks on the bus.
  if (state_ != State::BootLoader || !connected_ || bytes.empty()) return;
  Reply(hid_, slot_, bytes, DelayMs(atUs));
}

void UsbNetworkModule::Disconnect() {
  connected_ = false;
  if (bootLoader_.Stats().Disconnected) {
    // Pulled out: gone at once, for good.
    state_ = State::Gone;
    hid_.UnplugAfter(slot_, 0);
    return;
  }
  // A restart the program asked for starts the new firmware; a reset of the boot loader (in
  // the middle of a write, say) does not.
  const auto& commands = bootLoader_.Stats().Commands;
  const auto asked = commands.find(std::string(kRestartCommand));
  const int restarts = asked == commands.end() ? 0 : asked->second;
  const bool commanded = restarts > restartsSeen_;
  restartsSeen_ = restarts;
  if (state_ == State::BootLoader && commanded) {
    // The boot loader restarts into the new firmware, which updates the module's own parts
    // while it is still on the bus and reports each.
    const auto parts = static_cast<std::uint32_t>(setup_.OwnParts.size());
    for (std::uint32_t i = 0; i < parts; ++i) {
      Reply(hid_, slot_, "OK:" + setup_.OwnParts[i], setup_.HandOverMs / (parts + 1) * (i + 1));
      ++partReports_;
    }
  }
  state_ = State::Restarting;
  hid_.UnplugAfter(slot_, setup_.HandOverMs);
}

bool UsbNetworkModule::ReconnectAs(const std::string&) {
  if (state_ == State::Gone) return false;
  connected_ = true;
  // Back on the bus after the restart's time: the new firmware's application runs.
  state_ = State::Application;
  hid_.ReturnAfter(slot_, setup_.HandOverMs);
  return true;
}

}  // namespace quillon::sim
