#include "link/simulated_hid.h"

#include <algorithm>
#include <utility>

namespace quillon {

// The program's handle of one plugged-in device; a device that comes back gets a new one.
class SimulatedHidController::Device final : public HidDeviceHandle {
 public:
  Device(SimulatedHidController& owner, std::size_t slot) : owner_(owner), slot_(slot) {}
  std::size_t SlotIndex() const { return slot_; }
  bool BoundNow = false;
  int InputBuffers = 0;

  std::uint16_t VendorId() const override { return Id().VendorId; }
  std::uint16_t ProductId() const override { return Id().ProductId; }
  std::string ProductString() const override { return Id().Product; }
  std::string SerialNumberString() const override { return Id().SerialNumber; }
  std::string ManufacturerString() const override { return Id().Manufacturer; }
  std::uint16_t OutputReportLength() const override { return Id().OutputReportLength; }
  void SetInputBuffers(int count) override { InputBuffers = count; }
  int WriteReport(std::span<const std::uint8_t> report) override { return owner_.Write(*this, report); }
  std::string ErrorText(int code) const override { return "simulated write error " + std::to_string(code); }

 private:
  const HidIdentity& Id() const { return owner_.slots_[slot_].Identity; }
  SimulatedHidController& owner_;
  std::size_t slot_;
};

SimulatedHidController::SimulatedHidController(VirtualClock& clock) : clock_(clock) {}

SimulatedHidController::~SimulatedHidController() {
  for (const int id : timers_) clock_.Cancel(id);
}

std::size_t SimulatedHidController::Add(const HidIdentity& identity, HidPeer* peer) {
  slots_.push_back(Slot{identity, peer, nullptr, 0, {}});
  const std::size_t slot = slots_.size() - 1;
  slots_[slot].Current = std::make_unique<Device>(*this, slot);
  return slot;
}

std::size_t SimulatedHidController::PlugAfter(std::uint32_t ms, const HidIdentity& identity, HidPeer* peer) {
  slots_.push_back(Slot{identity, peer, nullptr, 0, {}});
  const std::size_t slot = slots_.size() - 1;
  timers_.push_back(clock_.After(ms, [this, slot] { Plug(slot); }));
  return slot;
}

void SimulatedHidController::UnplugAfter(std::size_t slot, std::uint32_t ms) {
  timers_.push_back(clock_.After(ms, [this, slot] { Unplug(slot); }));
}

void SimulatedHidController::ReturnAfter(std::size_t slot, std::uint32_t ms, std::optional<std::uint16_t> productId) {
  timers_.push_back(clock_.After(ms, [this, slot, productId] {
    if (productId) slots_[slot].Identity.ProductId = *productId;
    Plug(slot);
  }));
}

void SimulatedHidController::SendInputAfter(std::size_t slot, std::uint32_t ms, std::uint8_t reportId,
                                            std::vector<std::uint8_t> data) {
  timers_.push_back(clock_.After(ms, [this, slot, reportId, data = std::move(data)] {
    Device* handle = slots_[slot].Current.get();
    // A report of a device that is gone or not bound never reaches the program.
    if (handle == nullptr || !handle->BoundNow || !events_.Data) return;
    events_.Data(*handle, reportId, data);
  }));
}

void SimulatedHidController::FailWrites(std::size_t slot, int code) { slots_[slot].WriteError = code; }

bool SimulatedHidController::Present(std::size_t slot) const { return slots_[slot].Current != nullptr; }

HidDeviceHandle* SimulatedHidController::Handle(std::size_t slot) const { return slots_[slot].Current.get(); }

bool SimulatedHidController::Bound(std::size_t slot) const {
  return slots_[slot].Current != nullptr && slots_[slot].Current->BoundNow;
}

const HidIdentity& SimulatedHidController::Identity(std::size_t slot) const { return slots_[slot].Identity; }

const std::vector<std::vector<std::uint8_t>>& SimulatedHidController::Written(std::size_t slot) const {
  return slots_[slot].Written;
}

int SimulatedHidController::InputBuffers(std::size_t slot) const {
  return slots_[slot].Current != nullptr ? slots_[slot].Current->InputBuffers : 0;
}

std::vector<HidDeviceHandle*> SimulatedHidController::Devices() {
  std::vector<HidDeviceHandle*> present;
  for (Slot& s : slots_)
    if (s.Current != nullptr) present.push_back(s.Current.get());
  return present;
}

std::string SimulatedHidController::Bind(HidDeviceHandle& device) {
  Slot* slot = SlotOf(device);
  if (slot == nullptr) return "the device is gone";
  if (!bindError_.empty()) return bindError_;
  slot->Current->BoundNow = true;
  bindLog_.push_back("bind " + std::to_string(slot->Current->SlotIndex()));
  return {};
}

void SimulatedHidController::Unbind(HidDeviceHandle& device) {
  Slot* slot = SlotOf(device);
  if (slot == nullptr) return;
  slot->Current->BoundNow = false;
  bindLog_.push_back("unbind " + std::to_string(slot->Current->SlotIndex()));
}

void SimulatedHidController::Plug(std::size_t slot) {
  Slot& s = slots_[slot];
  if (s.Current != nullptr) return;
  s.Current = std::make_unique<Device>(*this, slot);
  if (events_.Arrival) events_.Arrival(*s.Current);
  if (events_.Change) events_.Change();
}

void SimulatedHidController::Unplug(std::size_t slot) {
  Slot& s = slots_[slot];
  if (s.Current == nullptr) return;
  // The handle stays valid while the removal is told, and is gone afterwards.
  std::unique_ptr<Device> leaving = std::move(s.Current);
  if (events_.Removal) events_.Removal(*leaving);
  leaving.reset();
  if (events_.Change) events_.Change();
}

SimulatedHidController::Slot* SimulatedHidController::SlotOf(const HidDeviceHandle& device) {
  for (Slot& s : slots_)
    if (s.Current.get() == &device) return &s;
  return nullptr;
}

int SimulatedHidController::Write(Device& handle, std::span<const std::uint8_t> report) {
  Slot& s = slots_[handle.SlotIndex()];
  if (s.WriteError != 0) return s.WriteError;
  s.Written.emplace_back(report.begin(), report.end());
  if (s.Peer != nullptr) s.Peer->OnOutputReport(*this, handle.SlotIndex(), report, clock_.NowUs());
  return 0;
}

}  // namespace quillon
