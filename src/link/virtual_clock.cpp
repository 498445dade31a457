#include "link/virtual_clock.h"

#include <algorithm>

namespace quillon {
namespace {

constexpr std::uint64_t kUsPerMs = 1000;

std::optional<std::uint64_t> Earlier(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::uint32_t VirtualClock::TickCount() { return static_cast<std::uint32_t>((nowUs_ / kUsPerMs) & 0xFFFFFFFFu); }

void VirtualClock::ProcessMessages() {
  ++messagePasses_;
  // A timer's function may add or cancel timers; each pass runs what was due when it began.
  for (;;) {
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->DueUs <= nowUs_ && (due == timers_.end() || it->DueUs < due->DueUs)) due = it;
    }
    if (due == timers_.end()) return;
    std::function<void()> fn = due->Fn;
    if (due->PeriodMs != 0) {
      // A periodic timer that fell behind fires once and continues from now, like a window timer.
      due->DueUs = std::max(due->DueUs + due->PeriodMs * kUsPerMs, nowUs_ + 1);
    } else {
      timers_.erase(due);
    }
    fn();
  }
}

void VirtualClock::WaitReadable(int /*fd*/, std::uint32_t ms) { WaitFor(ms, {}); }

void VirtualClock::Sleep(std::uint32_t ms) { Advance(ms); }

int VirtualClock::After(std::uint32_t ms, std::function<void()> fn, std::uint32_t periodMs) {
  const int id = nextId_++;
  timers_.push_back({id, nowUs_ + ms * kUsPerMs, periodMs, std::move(fn)});
  return id;
}

void VirtualClock::Cancel(int id) {
  std::erase_if(timers_, [id](const Timer& t) { return t.Id == id; });
}

void VirtualClock::AddSource(WakeSource& source) {
  if (std::find(sources_.begin(), sources_.end(), &source) == sources_.end()) sources_.push_back(&source);
}

void VirtualClock::RemoveSource(WakeSource& source) { std::erase(sources_, &source); }

std::optional<std::uint64_t> VirtualClock::NextSourceWake() const {
  std::optional<std::uint64_t> next;
  for (const WakeSource* source : sources_) next = Earlier(next, source->NextWakeUs());
  return next;
}

std::optional<std::uint64_t> VirtualClock::NextTimerDueAfter(std::uint64_t us) const {
  std::optional<std::uint64_t> next;
  for (const Timer& t : timers_) {
    if (t.DueUs > us) next = Earlier(next, t.DueUs);
  }
  return next;
}

std::optional<std::uint64_t> VirtualClock::NextEventUs() const {
  std::optional<std::uint64_t> next = NextSourceWake();
  for (const Timer& t : timers_) next = Earlier(next, t.DueUs);
  return next;
}

void VirtualClock::AdvanceTo(std::uint64_t us) {
  for (;;) {
    // Sources run copied: a source may add or remove others while it acts.
    const std::vector<WakeSource*> sources = sources_;
    for (WakeSource* source : sources) source->RunUntil(nowUs_);
    if (nowUs_ >= us) return;
    const std::optional<std::uint64_t> wake = NextSourceWake();
    if (!wake) {
      nowUs_ = us;
    } else if (*wake > nowUs_) {
      nowUs_ = std::min(*wake, us);
    } else {
      // A source keeps claiming the present without acting on it: move on by a microsecond
      // rather than loop.
      nowUs_ += 1;
    }
  }
}

void VirtualClock::Advance(std::uint32_t ms) { AdvanceTo(nowUs_ + ms * kUsPerMs); }

void VirtualClock::WaitFor(std::uint32_t ms, const std::function<bool()>& ready) {
  ++waits_;
  const std::uint64_t startUs = nowUs_;
  const std::uint64_t deadline = nowUs_ + ms * kUsPerMs;
  for (;;) {
    if (ready && ready()) return;
    if (nowUs_ >= deadline) return;
    // A timer that falls due while waiting wakes the wait, as a window event would; one that
    // was already due when the wait began (nobody let messages through) does not.
    const std::optional<std::uint64_t> timer = NextTimerDueAfter(startUs);
    if (timer && *timer <= nowUs_) return;
    std::uint64_t next = deadline;
    if (const auto wake = NextSourceWake()) next = std::min(next, std::max(*wake, nowUs_));
    if (timer) next = std::min(next, *timer);
    if (next == nowUs_) next = nowUs_ + 1;
    AdvanceTo(next);
  }
}

}  // namespace quillon
