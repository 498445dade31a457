// Feeds arbitrary device bytes to the collector of the "ISP" boot loaders' challenge and traps
// when it holds more than a challenge, or when it reports a challenge that is not the last
// twelve bytes received ("ISP", the eight challenge bytes, CR).
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/challenge_reader.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillon::ChallengeCollector collector;
  std::string received;
  for (std::size_t i = 0; i < size; ++i) {
    received.push_back(static_cast<char>(data[i]));
    const bool whole = collector.Take(data[i]);
    Require(collector.Held() <= quillon::kChallengeTextSize);
    if (!whole) continue;
    const std::string last = received.substr(received.size() - quillon::kChallengeTextSize);
    Require(last.compare(0, 3, "ISP") == 0 && last.back() == '\r');
    const quillon::ChallengeBytes challenge = collector.Challenge();
    for (std::size_t k = 0; k < challenge.size(); ++k) Require(challenge[k] == static_cast<std::uint8_t>(last[3 + k]));
    Require(quillon::ChallengeAnswerText(challenge).size() == quillon::kChallengeTextSize);
  }
  return 0;
}
