// The USB device list and the window's HID handlers. Handles come from the controller and
// are valid until their device's removal has been told: the list drops every reference to a
// leaving device inside that event, so no entry, binding or selection outlives its handle.
#include "protocol/hid_device_list.h"

#include <algorithm>
#include <utility>

#include "devices/hid_types.h"
#include "link/event_pump.h"
#include "protocol/hid_transport.h"

namespace quillon {
namespace {

// Input reports the system keeps for a device while the GUI thread is busy.
constexpr int kInputBuffers = 128;

}  // namespace

HidDeviceList::HidDeviceList(Context& ctx, HidController& controller) : ctx_(ctx), controller_(controller) {
  HidControllerEvents events;
  events.Change = [this] { Rebuild(); };
  events.Arrival = [this](HidDeviceHandle& device) { OnArrival(device); };
  events.Removal = [this](HidDeviceHandle& device) { OnRemoval(device); };
  events.Data = [this](HidDeviceHandle& device, std::uint8_t reportId, std::span<const std::uint8_t> data) {
    OnData(device, reportId, data);
  };
  // A failing read usually means the device is going away; its removal says the rest.
  events.DataError = [](HidDeviceHandle&, const std::string&) {};
  controller_.SetEvents(std::move(events));
}

void HidDeviceList::Rebuild() {
  if (!HidLinkActive(ctx_)) return;
  entries_.clear();
  for (HidDeviceHandle* device : controller_.Devices()) {
    if (device == nullptr || !HidDeviceAccepted(ctx_, device->VendorId(), device->ProductId())) continue;
    if (!onlySerial_.empty() && device->SerialNumberString() != onlySerial_) continue;
    device->SetInputBuffers(kInputBuffers);
    entries_.push_back(Entry{device, DeviceName(*device)});
  }
  if (Changed) Changed();
}

std::string HidDeviceList::StatusPanelText() const {
  if (entries_.size() != 1) return " ";
  const HidDeviceHandle& device = *entries_.front().Device;
  return " " + device.ProductString() + "  " + device.SerialNumberString();
}

bool HidDeviceList::Select(std::size_t index) {
  if (!HidLinkActive(ctx_) || index >= entries_.size()) return false;
  HidDeviceHandle& device = *entries_[index].Device;
  if (bound_ != nullptr) controller_.Unbind(*bound_);
  bound_ = nullptr;
  HidSelect(ctx_, &device);
  Bind(device);
  picked_ = true;
  return true;
}

void HidDeviceList::Release() {
  if (bound_ != nullptr) controller_.Unbind(*bound_);
  bound_ = nullptr;
  ctx_.HidDevice = nullptr;
}

void HidDeviceList::OnArrival(HidDeviceHandle& device) {
  if (!HidArrival(ctx_, device)) return;
  // The device a run waits for is back under its caption: its reports go to the run again.
  if (bound_ != nullptr) controller_.Unbind(*bound_);
  bound_ = nullptr;
  Bind(device);
}

void HidDeviceList::OnRemoval(HidDeviceHandle& device) {
  HidRemoval(ctx_, device);
  if (bound_ == &device) {
    controller_.Unbind(device);
    bound_ = nullptr;
  }
  const auto gone = std::erase_if(entries_, [&device](const Entry& e) { return e.Device == &device; });
  if (gone != 0 && Changed) Changed();
}

void HidDeviceList::OnData(HidDeviceHandle& device, std::uint8_t reportId, std::span<const std::uint8_t> data) {
  // Reports of any other device (one that was bound a moment ago, say) are not the run's.
  if (&device != ctx_.HidDevice || &device != bound_) return;
  HidData(ctx_, reportId, data);
  // The run's wait looks at the report at once rather than at the end of its slice.
  if (ctx_.Pump != nullptr) ctx_.Pump->Wake();
}

void HidDeviceList::Bind(HidDeviceHandle& device) {
  openError_ = controller_.Bind(device);
  bound_ = openError_.empty() ? &device : nullptr;
}

}  // namespace quillon
