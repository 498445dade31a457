/*
 * Simulates USB HID devices that the program sees through the HidController interface. Each slot
 * holds a device's identity, its peer, its current Device handle, any forced write error and every
 * report written to it. Timed actions (plug, unplug, return, input) are scheduled on the
 * VirtualClock, and their ids are kept so the destructor can cancel them. An input report goes
 * from SendInputAfter through Arrive, where the fault plan is applied, to Deliver and the
 * program's Data event. An output report goes from the handle's WriteReport through Write to the
 * peer's OnOutputReport.
 */
#include "link/simulated_hid.h"

#include <algorithm>
#include <utility>

namespace quillon {

// The program's handle of one plugged-in device; a device that comes back gets a new one.
class SimulatedHidController::Device final : public HidDeviceHandle {
 public:
  Device(SimulatedHidController& owner, std::size_t slot) : owner_(owner), slot_(slot) {}
  std::size_t SlotIndex() const { return slot_; }
  // Set by Bind and cleared by Unbind; Deliver drops every input report while it is false.
  bool BoundNow = false;
  int InputBuffers = 0;
  bool Gone = false;  // pulled out: the removal is on its way, writes fail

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
  // Reads the slot's identity on each call rather than keeping a copy, so a change made to the
  // slot shows through a live handle.
  const HidIdentity& Id() const { return owner_.slots_[slot_].Identity; }
  SimulatedHidController& owner_;
  std::size_t slot_;
};

SimulatedHidController::SimulatedHidController(VirtualClock& clock) : clock_(clock) {}

SimulatedHidController::~SimulatedHidController() {
  // Scheduled actions capture this, so every recorded timer id is cancelled. timers_ is never
  // pruned, so this includes timers that have already run.
  for (const int id : timers_) clock_.Cancel(id);
}

std::size_t SimulatedHidController::Add(const HidIdentity& identity, HidPeer* peer) {
  // The handle is made at once, with no Arrival or Change events, so the device is present and
  // listed by Devices immediately.
  slots_.push_back(Slot{identity, peer, nullptr, 0, {}});
  const std::size_t slot = slots_.size() - 1;
  slots_[slot].Current = std::make_unique<Device>(*this, slot);
  return slot;
}

std::size_t SimulatedHidController::PlugAfter(std::uint32_t ms, const HidIdentity& identity, HidPeer* peer) {
  // The slot exists at once but has no handle, so Present is false and Devices omits it until the
  // timer calls Plug.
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
    // The product ID changes before Plug, so the Arrival handler sees the new one. It changes even
    // when Plug then does nothing because the device is still plugged in.
    if (productId) slots_[slot].Identity.ProductId = *productId;
    Plug(slot);
  }));
}

void SimulatedHidController::SendInputAfter(std::size_t slot, std::uint32_t ms, std::uint8_t reportId,
                                            std::vector<std::uint8_t> data) {
  timers_.push_back(clock_.After(ms, [this, slot, reportId, data = std::move(data)]() mutable {
    Arrive(slot, reportId, std::move(data));
  }));
}

void SimulatedHidController::Deliver(std::size_t slot, std::uint8_t reportId, const std::vector<std::uint8_t>& data) {
  Device* handle = slots_[slot].Current.get();
  // A report of a device that is gone or not bound never reaches the program.
  if (handle == nullptr || !handle->BoundNow || !events_.Data) return;
  events_.Data(*handle, reportId, data);
}

void SimulatedHidController::SetFaults(const HidFaultPlan& plan) {
  faults_ = plan;
  // Reseeding restarts the fault sequence, so the same plan with the same traffic repeats the same
  // faults.
  faultPick_.seed(plan.Seed);
}

bool SimulatedHidController::Chance(double rate) {
  // A zero rate draws nothing from the generator, so a fault kind that is switched off does not
  // shift the draws of the others.
  if (rate <= 0) return false;
  return std::uniform_real_distribution<double>(0.0, 1.0)(faultPick_) < rate;
}

void SimulatedHidController::Corrupt(std::span<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // Example: with 4 bytes, a draw of 6 picks byte 2, and a draw of 11 flips bit 3 (mask 0x08).
  const std::size_t at = faultPick_() % bytes.size();
  bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1u << (faultPick_() % 8)));
  ++faultStats_.Corrupted;
}

void SimulatedHidController::Arrive(std::size_t slot, std::uint8_t reportId, std::vector<std::uint8_t> data) {
  if (Chance(faults_.DropInputRate)) {
    ++faultStats_.InputDropped;
    return;
  }
  if (Chance(faults_.InjectRate)) {
    // A stray report shaped like this one, but with another report ID or one byte more or
    // less (or nothing at all).
    ++faultStats_.Injected;
    std::vector<std::uint8_t> stray = data;
    std::uint8_t strayId = reportId;
    switch (faultPick_() % 4) {
      // The offset is 1 to 255, wrapped at 256, so the ID always differs. For example, 0xFF + 1 +
      // 0 gives 0x00.
      case 0: strayId = static_cast<std::uint8_t>(reportId + 1 + faultPick_() % 255); break;
      case 1: stray.push_back(static_cast<std::uint8_t>(faultPick_())); break;
      case 2: if (!stray.empty()) stray.pop_back(); break;
      default: stray.clear(); break;
    }
    Deliver(slot, strayId, stray);
  }
  if (Chance(faults_.CorruptRate)) Corrupt(data);
  // Only one report is held at a time. While one is held, no reorder chance is drawn at all.
  if (!held_ && Chance(faults_.ReorderInputRate)) {
    // Held back until the next report has arrived; a report that is the last of its kind
    // comes a little late instead.
    ++faultStats_.Reordered;
    held_ = Held{slot, reportId, std::move(data)};
    // Releases the report when no later one arrives. If a later Arrive already released it,
    // ReleaseHeld finds held_ empty.
    timers_.push_back(clock_.After(5, [this] { ReleaseHeld(); }));
    return;
  }
  Deliver(slot, reportId, data);
  if (Chance(faults_.DuplicateRate)) {
    ++faultStats_.Duplicated;
    Deliver(slot, reportId, data);
  }
  // Runs after the current report and its duplicate are delivered, which is what puts the held
  // report behind them.
  ReleaseHeld();
}

void SimulatedHidController::ReleaseHeld() {
  if (!held_) return;
  // held_ is cleared before delivery, so it is empty while the program's Data handler runs.
  const Held held = std::move(*held_);
  held_.reset();
  Deliver(held.Slot, held.ReportId, held.Data);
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
  // SlotOf matches only current handles, so a handle from before the device returned counts as
  // gone.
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
  // A new handle starts unbound with InputBuffers 0, so the program must bind it again after a
  // return.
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
  // Change is raised after the handle is destroyed, so Devices no longer lists it.
  if (events_.Change) events_.Change();
}

SimulatedHidController::Slot* SimulatedHidController::SlotOf(const HidDeviceHandle& device) {
  for (Slot& s : slots_)
    if (s.Current.get() == &device) return &s;
  return nullptr;
}

int SimulatedHidController::Write(Device& handle, std::span<const std::uint8_t> report) {
  const std::size_t slot = handle.SlotIndex();
  Slot& s = slots_[slot];
  // Checked before WriteError, so a vanished device returns kGoneError even when FailWrites is
  // set.
  if (handle.Gone) return kGoneError;
  if (s.WriteError != 0) return s.WriteError;
  s.Written.emplace_back(report.begin(), report.end());
  // Compares the count before this write. With VanishAtWrite 2, the third write vanishes. -1 never
  // matches because the count starts at 0 and only grows. The report is still recorded in Written
  // but never reaches the peer.
  if (faultStats_.Writes++ == faults_.VanishAtWrite) {
    // Pulled out while the report was on its way: it is lost, and the removal follows in the
    // next message pass.
    faultStats_.Vanished = true;
    handle.Gone = true;
    // A zero-delay timer makes the removal happen in the next message pass rather than inside the
    // program's write call.
    timers_.push_back(clock_.After(0, [this, slot] { Unplug(slot); }));
    return 0;
  }
  if (s.Peer == nullptr) return 0;
  if (Chance(faults_.DropOutputRate)) {
    ++faultStats_.OutputDropped;
    return 0;
  }
  std::vector<std::uint8_t> sent(report.begin(), report.end());
  // The report ID stays: a report with another ID is one the device does not take at all.
  if (sent.size() > 1 && Chance(faults_.CorruptRate)) Corrupt(std::span(sent).subspan(1));
  s.Peer->OnOutputReport(*this, slot, sent, clock_.NowUs());
  // Indexes slots_ afresh instead of using s, because OnOutputReport may call Add or PlugAfter,
  // which grow slots_ and can invalidate s.
  if (Chance(faults_.DuplicateRate) && slots_[slot].Peer != nullptr) {
    ++faultStats_.Duplicated;
    slots_[slot].Peer->OnOutputReport(*this, slot, sent, clock_.NowUs());
  }
  return 0;
}

}  // namespace quillon
