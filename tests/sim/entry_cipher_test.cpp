// The simulated application of the enciphered handshake: it answers only a request under
// the right key at its own rate, and starts its boot loader only on its own answer.
#include "sim_test_support.h"

#include "protocol/cipher_frames.h"

namespace quillon {
namespace {

using sim_test::SimBench;
using namespace std::string_view_literals;

// A setup for the given type that starts in its application, so the tests talk to the
// application's handshake and not to the boot loader.
sim::DeviceSetup InApplication(std::uint16_t type) {
  sim::DeviceSetup setup;
  setup.DeviceType = type;
  setup.StartInApplication = true;
  return setup;
}

// A device that has never refused an entry has no "entry_refused" key at all, so that case counts
// as zero.
int Refusals(const sim::SimDevice& device) {
  const auto it = device.Stats().Anomalies.find("entry_refused");
  return it == device.Stats().Anomalies.end() ? 0 : it->second;
}

// The byte source always returns 0x5A, so a given key always gives the same request.
std::string Request(std::string_view key) {
  return SealCipherFrame("\xFF\x00\x00\x00\x00"sv, CipherSide::Updater, key, [] { return std::uint8_t{0x5A}; });
}

TEST(CipherHandshakeApplication, AnswersOnlyTheRightKeyAtItsRate) {
  struct Case {
    std::int32_t Bps;
    bool RightKey;
    bool Answers;
  };
  // Cases: the right key at 19200 gets an answer; the wrong key at 19200 is refused; the right key
  // at 115200 gets neither an answer nor a refusal.
  for (const Case c : {Case{19200, true, true}, Case{19200, false, false}, Case{115200, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.Bps << " right key " << c.RightKey);
    SimBench bench(InApplication(146));
    SetLinkSpeed(bench.Ctx, bench.Wire, c.Bps, 'N');
    // The wrong key is the receive-side key, so the frame is well formed but sealed under a key
    // the device does not accept.
    bench.Wire.RSwrite(Request(c.RightKey ? settings::kCipherSendKey : settings::kCipherReceiveKey));
    const std::string answer = receiveCipherFrame(bench.Ctx);
    // An answer is the five-byte plain frame, and no answer is an empty string.
    EXPECT_EQ(answer.size(), c.Answers ? 5u : 0u);
    if (c.Answers) {
      EXPECT_EQ(static_cast<std::uint8_t>(answer[0]), 0xFF);
    }
    // Bytes at another rate arrive garbled: no frame, nothing to refuse.
    EXPECT_EQ(Refusals(*bench.Device), c.RightKey ? 0 : 1);
  }
}

// The updater sends the device's answer back. When it is altered first, the boot loader must not
// start.
TEST(CipherHandshakeApplication, StartsItsBootLoaderOnlyOnItsOwnAnswer) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own);
    SimBench bench(InApplication(263));
    SetLinkSpeed(bench.Ctx, bench.Wire, 19200, 'N');
    sendCipherFrame(bench.Ctx, "\xFF\x00\x00\x00\x00"sv);
    std::string answer = receiveCipherFrame(bench.Ctx);
    ASSERT_EQ(answer.size(), 5u);
    // Flipping the lowest bit of the last byte makes the frame something other than the device's
    // own answer.
    if (!own) answer[4] = static_cast<char>(answer[4] ^ 1);
    sendCipherFrame(bench.Ctx, answer);
    // Ten ms go by before the speed changes to 115200, the rate at which the prompts are read.
    bench.Clock.Advance(10);
    SetLinkSpeed(bench.Ctx, bench.Wire, 115200, 'N');
    const std::string prompts = bench.ReadUntil("????????", 1000);
    // Only the unaltered answer makes the device send the run of prompts within 1000 ms.
    EXPECT_EQ(prompts.ends_with("????????"), own) << prompts;
    EXPECT_EQ(Refusals(*bench.Device), own ? 0 : 1);
  }
}

// "lcl" is stored as given, while "x" is refused.
TEST(CipherHandshakeApplication, LeadOptionTakesOnlyItsFrameLetters) {
  sim::DeviceSetup setup;
  std::string error;
  EXPECT_TRUE(sim::ParseDeviceOptions({"--cipher-lead", "lcl"}, setup, error)) << error;
  EXPECT_EQ(setup.CipherLeadFrames, "lcl");
  EXPECT_FALSE(sim::ParseDeviceOptions({"--cipher-lead=x"}, setup, error));
}

}  // namespace
}  // namespace quillon
