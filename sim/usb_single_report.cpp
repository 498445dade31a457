#include "sim/usb_single_report.h"

#include <algorithm>

#include "sim/device_memory.h"
#include "sim/device_profiles.h"

namespace quillon::sim {
namespace {

constexpr std::size_t kBlock = 128;

// Vendor-defined usage page, one application collection; report ID 1 with 32 bytes and report
// ID 2 with 132 bytes of 0..255, each as output and as input.
constexpr std::uint8_t kSingleDescriptor[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  //
    0x85, 0x01, 0x95, 0x20, 0x09, 0x02, 0x91, 0x02, 0x09, 0x03, 0x81, 0x02,              //
    0x85, 0x02, 0x96, 0x84, 0x00, 0x09, 0x04, 0x91, 0x02, 0x09, 0x05, 0x81, 0x02,        //
    0xC0};

}  // namespace

std::span<const std::uint8_t> SingleReportDescriptor() { return kSingleDescriptor; }

std::size_t SingleReportCommandLength(std::span<const std::uint8_t> data, std::size_t addressBytes) {
  if (data.empty()) return 0;
  std::size_t length = data.size();
  switch (data[0]) {
    // Identification, description, tag, erase, blank check, closing, restart.
    case 'Y':
    case 'W':
    case 'I':
    case 'k':
    case 0x8B:
    case 0x95:
    case '2':
    case 0xF4: length = 1; break;
    // Block checks: the letter and the block's address.
    case 'L':
    case 'C': length = 1 + addressBytes; break;
    // Block writes: the prefix, the address and the block.
    case '#':
    case 0x83: length = 1 + addressBytes + kBlock; break;
    // Line speed and time base: two bytes behind the code; the short time base one.
    case ':':
    case 0x8A: length = 3; break;
    case 0x5A: length = 2; break;
    // Link key halves: eight bytes behind the code.
    case '(':
    case 'T': length = 9; break;
    // The descrambler key: four bytes.
    case 0xC4: length = 5; break;
    // Region write: the 12-byte register answer and the 4-byte token.
    case 0xDD: length = 17; break;
    default: break;
  }
  return std::min(length, data.size());
}

std::size_t AddressBytesOf(const DeviceSetup& setup) {
  std::uint8_t kind = setup.ContainerKind;
  std::int32_t length = setup.ContainerLength;
  if (length == 0 && !setup.Firmware.empty()) {
    length = static_cast<std::int32_t>(std::min<std::size_t>(setup.Firmware.size(), 0x7FFFFFF0u) + 4);
  } else if (length == 0) {
    if (const DeviceProfile* profile = FindProfile(setup.DeviceType)) {
      kind = profile->Kind;
      length = profile->ContainerLength;
    }
  }
  if (kind == 1 || kind == 2) return 3;
  const SizeClassLayout* layout = LayoutOfClass(length);
  // Without a size class the image is addressed with two bytes, least significant first.
  if (layout == nullptr) return 2;
  return layout->Form == AddressForm::Le2 ? 2 : 3;
}

HidSingleReportAdapter::HidSingleReportAdapter(VirtualClock& clock, SimulatedHidController& hid, WirePeer& device,
                                               std::size_t addressBytes)
    : BootLoaderLineEnd(clock, hid, device), addressBytes_(addressBytes) {}

void HidSingleReportAdapter::OnOutputReport(SimulatedHidController&, std::size_t, std::span<const std::uint8_t> report,
                                            std::uint64_t atUs) {
  // Report ID 1 carries 32 command bytes, ID 2 carries 132; anything else is not this link.
  if (report.empty() || (report[0] != 1 && report[0] != 2)) {
    ++foreignReports_;
    return;
  }
  const std::size_t carried = report[0] == 1 ? kSingleReportShort : kSingleReportLong;
  if (report.size() < 1 + carried) {
    ++foreignReports_;
    return;
  }
  const std::span<const std::uint8_t> data = report.subspan(1, carried);
  const std::size_t length = SingleReportCommandLength(data, addressBytes_);
  std::string command(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  commands_.push_back(command);
  if (!connected_) return;
  for (const char c : command) device_.OnByte(*this, static_cast<std::uint8_t>(c), atUs);
}

void HidSingleReportAdapter::DeviceSend(std::string_view bytes, std::uint64_t atUs) {
  if (!connected_ || bytes.empty()) return;
  // One input report per send: a longer answer (none of the boot loader's is) goes on in
  // further reports.
  for (std::size_t at = 0; at < bytes.size(); at += kSingleReportLong) {
    const std::string_view part = bytes.substr(at, kSingleReportLong);
    const bool shortReport = part.size() <= kSingleReportShort;
    std::vector<std::uint8_t> data(shortReport ? kSingleReportShort : kSingleReportLong, 0);
    std::copy(part.begin(), part.end(), data.begin());
    hid_.SendInputAfter(slot_, DelayMs(atUs), shortReport ? 1 : 2, std::move(data));
  }
}

void HidSingleReportAdapter::Disconnect() {
  connected_ = false;
  hid_.UnplugAfter(slot_, DropDelayMs);
}

bool HidSingleReportAdapter::ReconnectAs(const std::string&) {
  connected_ = true;
  hid_.ReturnAfter(slot_, DropDelayMs);
  return true;
}

}  // namespace quillon::sim
