// The clock's next planned event, which a driver that moves the clock along with real time
// sleeps until.
#include "link/virtual_clock.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillon {
namespace {

class PlannedSource final : public WakeSource {
 public:
  std::optional<std::uint64_t> Wake;
  std::optional<std::uint64_t> NextWakeUs() const override { return Wake; }
  void RunUntil(std::uint64_t us) override {
    if (Wake && *Wake <= us) Wake.reset();
  }
};

TEST(VirtualClock, NextEventIsTheEarliestTimerOrSourceWake) {
  VirtualClock clock;
  EXPECT_EQ(clock.NextEventUs(), std::nullopt);
  const int timer = clock.After(50, [] {});
  EXPECT_EQ(clock.NextEventUs(), std::optional<std::uint64_t>(50000));
  PlannedSource source;
  source.Wake = 20000;
  clock.AddSource(source);
  EXPECT_EQ(clock.NextEventUs(), std::optional<std::uint64_t>(20000));
  // The source acts at its moment; the timer is next.
  clock.AdvanceTo(30000);
  EXPECT_EQ(clock.NextEventUs(), std::optional<std::uint64_t>(50000));
  // A timer that fell due and was not run yet is still planned (in the past).
  clock.AdvanceTo(60000);
  EXPECT_EQ(clock.NextEventUs(), std::optional<std::uint64_t>(50000));
  clock.ProcessMessages();
  EXPECT_EQ(clock.NextEventUs(), std::nullopt);
  clock.Cancel(timer);
  clock.RemoveSource(source);
}

}  // namespace
}  // namespace quillon
