// The device sides of the common boot-loader path.
//
// The wake-up side: an application that must hear its wake-up before it starts its boot loader:
// a burst of 0xFF and a request, two 0xFF and a request, two 0xFF and a text at 1200 bit/s, or
// the wake-up and its 16-byte entry string (the directly connected 199 also takes a 12-byte
// request at 115200 bit/s). Type 94 first needs its unframed wake request. The boot loader
// then exchanges the key at the profile's boot rate.
//
// The challenge side: the "ISP" boot loaders. Started by the operator's service function (or, for
// the byte-frame types, by their unframed wake request), the boot loader sends "ISP", an
// 8-byte challenge and CR at 115200 bit/s again and again until it hears the answer ("isp",
// the transformed challenge, CR; one byte per frame for the byte-frame types); then it
// exchanges the key at that rate.
#include <algorithm>
#include <optional>
#include <string>

#include "core/helpers.h"
#include "devices/entry_table.h"
#include "devices/frame_families.h"
#include "devices/link_offers.h"
#include "devices/shared_device_data.h"
#include "devices/stage_types.h"
#include "protocol/challenge_reader.h"
#include "protocol/tokens.h"
#include "sim/boot_loader_common.h"
#include "sim/device_link.h"
#include "sim/device_profiles.h"
#include "sim/entry_listener.h"
#include "sim/entry_table_devices.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

using Heard = EntryMatcher::Heard;

// The rate the challenge boot loaders talk at.
constexpr std::int32_t kChallengeBps = 115200;
// Time between two challenges while none is answered.
constexpr std::uint64_t kChallengeEveryUs = 300'000;
// The shortest 0xFF burst the burst-wake applications take as their wake-up.
constexpr int kBurstLead = 200;
// The 0xFF bytes in front of the pair-wake request and of the text request.
constexpr int kPairLead = 2;

// A request that counts only right behind a lead of at least minFf 0xFF bytes.
class LeadRequestMatcher {
 public:
  LeadRequestMatcher(int minFf, std::string request) : minFf_(minFf), request_(std::move(request)) {}

  Heard Feed(std::uint8_t b, std::string& what) {
    if (collecting_) {
      got_.push_back(static_cast<char>(b));
      if (got_.size() < request_.size()) return Heard::Nothing;
      collecting_ = false;
      if (got_ == request_) return Heard::Entry;
      what = "unknown request " + Printable(got_);
      return Heard::Refused;
    }
    if (b == 0xFF) {
      ++ffRun_;
      return Heard::Nothing;
    }
    if (ffRun_ >= minFf_) {
      ffRun_ = 0;
      got_.assign(1, static_cast<char>(b));
      collecting_ = true;
      tail_.Clear();
      return Heard::Nothing;
    }
    ffRun_ = 0;
    tail_.Add(b);
    if (!tail_.EndsWith(request_)) return Heard::Nothing;
    tail_.Clear();
    what = "request without its 0xFF lead";
    return Heard::Refused;
  }

 private:
  int minFf_;
  std::string request_;
  int ffRun_ = 0;
  bool collecting_ = false;
  std::string got_;
  HeardTail tail_;
};

// The unframed wake request of the family-H types: heard outside the frames, or, on a direct
// connection, among everything heard.
class WakeRequestWatch {
 public:
  WakeRequestWatch(std::string request, bool framed) : request_(std::move(request)), framed_(framed) {}
  bool Wanted() const { return !request_.empty(); }
  // A byte outside the frames; true when it completes the request.
  bool Unframed(std::uint8_t b) {
    unframed_.Add(b);
    if (!unframed_.EndsWith(request_)) return false;
    unframed_.Clear();
    return true;
  }
  // A byte of the command stream: true when it completes the request (direct connection);
  // with the frames, a request inside them is refused.
  Heard Framed(std::uint8_t b, std::string& what) {
    if (!Wanted()) return Heard::Nothing;
    framedTail_.Add(b);
    if (!framedTail_.EndsWith(request_)) return Heard::Nothing;
    framedTail_.Clear();
    if (!framed_) return Heard::Entry;
    what = "wake request inside a frame";
    return Heard::Refused;
  }

 private:
  std::string request_;
  bool framed_;
  HeardTail unframed_;
  HeardTail framedTail_;
};

std::string WakeRequestOf(std::uint16_t type) { return std::string(device_data::FamilyHWakeRequest(type)); }

class CommonPathWakeApp final : public ApplicationEntry {
 public:
  // Started at power-on, the boot loader exchanges the key.
  BootStart BootAtPowerOn() const override { return BootStart::KeyExchange; }

  CommonPathWakeApp(std::uint16_t type, std::uint16_t family, std::int32_t bps, std::int32_t bootBps, bool framed)
      : family_(family), bps_(bps), bootBps_(bootBps), wake_(WakeRequestOf(type), framed) {
    if (BurstWakeType(type)) {
      lead_.emplace(kBurstLead, std::string(device_data::BurstGroupRequest()));
    } else if (PairWakeType(type)) {
      lead_.emplace(kPairLead, std::string(device_data::PairGroupRequest()));
    } else if (TextRequestType(type)) {
      lead_.emplace(kPairLead, std::string(device_data::StartTextRequest(type)));
    } else {
      entry_.emplace(std::string(device_data::CommonPathEntryString(family)), std::string{}, true);
    }
  }

  void Start(EntryHost& host, std::uint64_t atUs) override {
    done_ = false;
    woken_ = false;
    lastRequest_.Clear();
    host.SetUart({bps_, 'N'}, atUs);
  }

  void OnUnframedByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    if (done_ || !wake_.Wanted()) return;
    if (wake_.Unframed(b)) Woken(host, atUs);
  }

  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    if (done_) return;
    std::string what;
    switch (wake_.Framed(b, what)) {
      case Heard::Entry: Woken(host, atUs); return;
      case Heard::Refused: host.Refuse(atUs, what); return;
      case Heard::Nothing: break;
    }
    Heard heard = Heard::Nothing;
    if (lead_) {
      heard = lead_->Feed(b, what);
    } else {
      heard = entry_->Feed(b, atUs, what);
      if (heard == Heard::Nothing && family_ == kDirect199Framing) {
        // The last attempt's request comes without a wake-up.
        lastRequest_.Add(b);
        if (lastRequest_.EndsWith(device_data::Direct199LastRequest())) heard = Heard::Entry;
      }
    }
    if (heard == Heard::Refused) host.Refuse(atUs, what);
    if (heard != Heard::Entry) return;
    if (wake_.Wanted() && !woken_) {
      host.Refuse(atUs, "request without the wake request before it");
      return;
    }
    done_ = true;
    host.Note(atUs, "entry taken at " + std::to_string(bps_) + " bit/s");
    if (bootBps_ != bps_) host.SetUart({bootBps_, 'N'}, atUs + kHandOverUs);
    host.StartBootLoader(BootStart::KeyExchange, atUs + kHandOverUs);
  }

 private:
  void Woken(EntryHost& host, std::uint64_t atUs) {
    woken_ = true;
    host.Note(atUs, "wake request heard");
  }

  std::uint16_t family_;
  std::int32_t bps_;
  std::int32_t bootBps_;
  WakeRequestWatch wake_;
  std::optional<LeadRequestMatcher> lead_;
  std::optional<EntryMatcher> entry_;
  HeardTail lastRequest_;
  bool woken_ = false;
  bool done_ = false;
};

// The answer as the challenge boot loader hears it: plain, or one byte per frame (head, byte,
// check byte).
class ChallengeAnswerMatcher {
 public:
  explicit ChallengeAnswerMatcher(bool byteFrames) : byteFrames_(byteFrames) {}
  void Expect(std::string answer) {
    expected_ = std::move(answer);
    frame_.clear();
    answer_.clear();
  }

  Heard Feed(std::uint8_t b, std::string& what) {
    if (byteFrames_) {
      const std::string_view head = device_data::ByteFrameHead();
      frame_.push_back(static_cast<char>(b));
      // Synchronise on the head.
      while (!frame_.empty() &&
             head.substr(0, std::min(head.size(), frame_.size())) !=
                 std::string_view(frame_).substr(0, std::min(head.size(), frame_.size())))
        frame_.erase(0, 1);
      if (frame_.size() < head.size() + 2) return Heard::Nothing;
      const std::uint8_t byte = At(frame_, head.size());
      const std::uint8_t check = At(frame_, head.size() + 1);
      frame_.clear();
      if (ByteFrameCheck(byte) != check) {
        answer_.clear();
        what = "answer byte with a bad check byte";
        return Heard::Refused;
      }
      b = byte;
    }
    answer_.push_back(static_cast<char>(b));
    // The answer starts with "isp".
    const std::string_view mark = "isp";
    while (!answer_.empty() && mark.substr(0, std::min(mark.size(), answer_.size())) !=
                                   std::string_view(answer_).substr(0, std::min(mark.size(), answer_.size())))
      answer_.erase(0, 1);
    if (answer_.size() < expected_.size()) return Heard::Nothing;
    const bool right = answer_ == expected_;
    answer_.clear();
    if (right) return Heard::Entry;
    what = "wrong challenge answer";
    return Heard::Refused;
  }

 private:
  bool byteFrames_;
  std::string expected_;
  std::string frame_;
  std::string answer_;
};

class ChallengeBootApp final : public ApplicationEntry {
 public:
  // Started at power-on (restart mode), the boot loader skips the challenge and exchanges the key.
  BootStart BootAtPowerOn() const override { return BootStart::KeyExchange; }

  ChallengeBootApp(std::uint16_t type, std::int32_t bps, bool framed, std::uint32_t serviceAfterMs, std::string lead)
      : bps_(bps), wake_(WakeRequestOf(type), framed), serviceAfterMs_(serviceAfterMs), lead_(std::move(lead)),
        answer_(ByteFrameEntryType(type)) {}

  void Start(EntryHost& host, std::uint64_t atUs) override {
    started_ = false;
    done_ = false;
    host.SetUart({bps_, 'N'}, atUs);
    if (serviceAfterMs_ != 0) host.WakeAt(atUs + std::uint64_t{serviceAfterMs_} * kUsPerMs);
  }

  void OnUnframedByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    if (started_ || !wake_.Wanted()) return;
    if (wake_.Unframed(b)) StartChallenges(host, atUs + kHandOverUs, "wake request heard");
  }

  void OnByte(EntryHost& host, std::uint8_t b, std::uint64_t atUs) override {
    if (done_) return;
    std::string what;
    if (!started_) {
      switch (wake_.Framed(b, what)) {
        case Heard::Entry: StartChallenges(host, atUs + kHandOverUs, "wake request heard"); return;
        case Heard::Refused: host.Refuse(atUs, what); return;
        case Heard::Nothing: return;
      }
    }
    switch (answer_.Feed(b, what)) {
      case Heard::Nothing: return;
      case Heard::Refused: host.Refuse(atUs, what); return;
      case Heard::Entry: break;
    }
    done_ = true;
    host.Note(atUs, "challenge answered");
    host.StartBootLoader(BootStart::KeyExchange, atUs + kHandOverUs);
  }

  void OnWake(EntryHost& host, std::uint64_t atUs) override {
    if (done_) return;
    if (!started_) {
      StartChallenges(host, atUs, "service function started");
      return;
    }
    // The operator's service function after the wake request started the challenges: nothing.
    if (atUs != nextChallengeUs_) return;
    host.Send(text_, atUs);
    nextChallengeUs_ = atUs + kChallengeEveryUs;
    host.WakeAt(nextChallengeUs_);
  }

 private:
  void StartChallenges(EntryHost& host, std::uint64_t atUs, std::string why) {
    started_ = true;
    host.Note(atUs, std::move(why));
    ChallengeBytes challenge{};
    for (std::size_t i = 0; i < challenge.size(); i += 4) {
      const std::uint32_t r = host.Random();
      for (std::size_t k = 0; k < 4; ++k) challenge[i + k] = static_cast<std::uint8_t>((r >> (8 * k)) & 0xFFu);
    }
    text_ = "ISP";
    for (const std::uint8_t c : challenge) text_.push_back(static_cast<char>(c));
    text_.push_back('\r');
    answer_.Expect(ChallengeAnswerText(challenge));
    host.SetUart({kChallengeBps, 'N'}, atUs);
    host.Send(lead_, atUs);
    host.Send(text_, atUs);
    nextChallengeUs_ = atUs + kChallengeEveryUs;
    host.WakeAt(nextChallengeUs_);
  }

  std::int32_t bps_;
  WakeRequestWatch wake_;
  std::uint32_t serviceAfterMs_;
  std::string lead_;
  ChallengeAnswerMatcher answer_;
  std::string text_;
  std::uint64_t nextChallengeUs_ = 0;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<ApplicationEntry> MakeCommonPathEntry(const DeviceProfile& profile, const DeviceSetup& setup) {
  const std::uint16_t type = profile.Type;
  const std::int32_t bps = setup.EntryBps != 0 ? setup.EntryBps : profile.ListenBps != 0 ? profile.ListenBps : 115200;
  const bool framed = IsFamilyH(type) && !setup.DirectConnection;
  if (ChallengeBootType(type))
    return std::make_unique<ChallengeBootApp>(type, bps, framed, setup.ServiceFunctionAfterMs, setup.ChallengeLead);
  // The entry family of a device that is connected directly: 30199 for the 199.
  const std::uint16_t family = FramingType(type, false, true);
  return std::make_unique<CommonPathWakeApp>(type, family, bps, profile.BootBps, framed);
}

}  // namespace quillon::sim
