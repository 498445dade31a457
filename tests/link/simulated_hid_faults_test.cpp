// The simulated HID bus's faults: each kind does to the reports what it says, seeded plans
// repeat, and a faultless plan changes nothing. The fault campaign's USB runs rely on them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "link/simulated_hid.h"
#include "link/virtual_clock.h"

namespace quillon {
namespace {

// What the device got: every output report, in order.
struct RecordingPeer final : HidPeer {
  std::vector<std::vector<std::uint8_t>> Reports;
  void OnOutputReport(SimulatedHidController&, std::size_t, std::span<const std::uint8_t> report,
                      std::uint64_t) override {
    Reports.emplace_back(report.begin(), report.end());
  }
};

struct Received {
  std::uint8_t Id;
  std::vector<std::uint8_t> Data;
};

// One bound device; the program's side records the input reports and removals.
struct FaultBench {
  VirtualClock Clock;
  SimulatedHidController Hid{Clock};
  RecordingPeer Peer;
  std::size_t Slot = 0;
  std::vector<Received> Inputs;
  int Removals = 0;

  explicit FaultBench(const HidFaultPlan& plan) {
    HidControllerEvents events;
    events.Data = [this](HidDeviceHandle&, std::uint8_t id, std::span<const std::uint8_t> data) {
      Inputs.push_back({id, std::vector<std::uint8_t>(data.begin(), data.end())});
    };
    events.Removal = [this](HidDeviceHandle&) { ++Removals; };
    Hid.SetEvents(std::move(events));
    HidIdentity id;
    id.VendorId = 1;
    id.ProductId = 2;
    Slot = Hid.Add(id, &Peer);
    EXPECT_EQ(Hid.Bind(*Hid.Handle(Slot)), "");
    Hid.SetFaults(plan);
  }
  // Input reports 1..n of 63 bytes, their first byte their number, all due at once.
  void SendInputs(std::uint8_t n) {
    for (std::uint8_t i = 1; i <= n; ++i) {
      std::vector<std::uint8_t> data(63, 0x55);
      data[0] = i;
      Hid.SendInputAfter(Slot, 1, 1, data);
    }
    // The reports, then what was held back.
    for (int pass = 0; pass < 3; ++pass) {
      Clock.Advance(10);
      Clock.ProcessMessages();
    }
  }
  int Write(std::uint8_t n) {
    HidDeviceHandle* handle = Hid.Handle(Slot);
    if (handle == nullptr) return -1;
    std::vector<std::uint8_t> report(64, 0xAA);
    report[0] = 1;
    report[1] = n;
    return handle->WriteReport(report);
  }
  std::vector<int> InputOrder() const {
    std::vector<int> order;
    for (const Received& r : Inputs) order.push_back(r.Id == 1 && r.Data.size() == 63 ? r.Data[0] : -1);
    return order;
  }
};

int BitsDiffering(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int bits = 0;
  for (std::size_t i = 0; i < a.size(); ++i) bits += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
  return bits;
}

TEST(SimulatedHidFaults, EachKindDoesWhatItSaysToTheInputReports) {
  struct Case {
    const char* Name;
    HidFaultPlan Plan;
    std::vector<int> Order;  // report numbers the program got (-1: a stray one)
  };
  HidFaultPlan none, drop, reorder, duplicate, stray;
  drop.DropInputRate = 1;
  reorder.ReorderInputRate = 1;  // the first is held back, the second overtakes it, and so on
  duplicate.DuplicateRate = 1;
  stray.InjectRate = 1;
  const Case cases[] = {
      {"no faults", none, {1, 2, 3, 4}},
      {"lost", drop, {}},
      {"overtaken", reorder, {2, 1, 4, 3}},
      {"twice", duplicate, {1, 1, 2, 2, 3, 3, 4, 4}},
      {"stray before each", stray, {-1, 1, -1, 2, -1, 3, -1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultBench b(c.Plan);
    b.SendInputs(4);
    EXPECT_EQ(b.InputOrder(), c.Order);
  }
}

TEST(SimulatedHidFaults, AHeldBackReportThatNothingOvertakesStillArrives) {
  HidFaultPlan reorder;
  reorder.ReorderInputRate = 1;
  FaultBench b(reorder);
  b.SendInputs(1);
  EXPECT_EQ(b.InputOrder(), std::vector<int>{1});
  EXPECT_EQ(b.Hid.FaultStats().Reordered, 1);
}

TEST(SimulatedHidFaults, CorruptionFlipsOneBitAndKeepsTheOutputReportId) {
  HidFaultPlan corrupt;
  corrupt.CorruptRate = 1;
  FaultBench b(corrupt);
  b.SendInputs(3);
  ASSERT_EQ(b.Inputs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> sent(63, 0x55);
    sent[0] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(BitsDiffering(b.Inputs[i].Data, sent), 1);
  }
  for (std::uint8_t n = 0; n < 3; ++n) EXPECT_EQ(b.Write(n), 0);
  ASSERT_EQ(b.Peer.Reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.Peer.Reports[i][0], 1);
    EXPECT_EQ(BitsDiffering(b.Peer.Reports[i], b.Hid.Written(b.Slot)[i]), 1);
  }
  EXPECT_EQ(b.Hid.FaultStats().Corrupted, 6);
}

TEST(SimulatedHidFaults, StrayReportsHaveAnotherIdOrSize) {
  HidFaultPlan stray;
  stray.InjectRate = 1;
  FaultBench b(stray);
  b.SendInputs(40);
  ASSERT_EQ(b.Inputs.size(), 80u);
  for (std::size_t i = 0; i < b.Inputs.size(); i += 2) {
    const Received& r = b.Inputs[i];
    EXPECT_TRUE(r.Id != 1 || r.Data.size() != 63) << i;
  }
}

TEST(SimulatedHidFaults, OutputReportsAreLostOrComeTwice) {
  struct Case {
    const char* Name;
    HidFaultPlan Plan;
    std::size_t Arrived;
  };
  HidFaultPlan drop, duplicate;
  drop.DropOutputRate = 1;
  duplicate.DuplicateRate = 1;
  for (const Case& c : {Case{"lost", drop, 0}, Case{"twice", duplicate, 6}}) {
    SCOPED_TRACE(c.Name);
    FaultBench b(c.Plan);
    for (std::uint8_t n = 0; n < 3; ++n) EXPECT_EQ(b.Write(n), 0);
    EXPECT_EQ(b.Peer.Reports.size(), c.Arrived);
    // The program's writes themselves succeeded and are on record.
    EXPECT_EQ(b.Hid.Written(b.Slot).size(), 3u);
  }
}

TEST(SimulatedHidFaults, ADevicePulledOutAtAWriteLosesItAndLeavesTheBus) {
  HidFaultPlan pulled;
  pulled.VanishAtWrite = 2;
  FaultBench b(pulled);
  EXPECT_EQ(b.Write(0), 0);
  EXPECT_EQ(b.Write(1), 0);
  EXPECT_EQ(b.Write(2), 0);  // on its way when the cable went
  EXPECT_EQ(b.Peer.Reports.size(), 2u);
  // Until the removal is told, writes fail.
  EXPECT_EQ(b.Write(3), SimulatedHidController::kGoneError);
  EXPECT_EQ(b.Removals, 0);
  b.Clock.ProcessMessages();
  EXPECT_EQ(b.Removals, 1);
  EXPECT_FALSE(b.Hid.Present(b.Slot));
  EXPECT_TRUE(b.Hid.FaultStats().Vanished);
  EXPECT_EQ(b.Peer.Reports.size(), 2u);
}

TEST(SimulatedHidFaults, ASeedRepeatsItsFaults) {
  HidFaultPlan plan;
  plan.DropInputRate = 0.3;
  plan.ReorderInputRate = 0.3;
  plan.Seed = 7;
  FaultBench first(plan);
  FaultBench second(plan);
  first.SendInputs(30);
  second.SendInputs(30);
  EXPECT_EQ(first.InputOrder(), second.InputOrder());
  // Some were lost, some overtaken: the rates did something.
  EXPECT_GT(first.Hid.FaultStats().InputDropped, 0);
  EXPECT_GT(first.Hid.FaultStats().Reordered, 0);
  EXPECT_LT(first.Inputs.size(), 30u);
}

}  // namespace
}  // namespace quillon
