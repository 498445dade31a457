// The "ISP" boot loaders' challenge: collecting it from the bytes the boot loader sends, and
// the answer it takes back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillon {

// Twelve bytes: "ISP", the 8-byte challenge, CR.
inline constexpr std::size_t kChallengeTextSize = 12;
using ChallengeBytes = std::array<std::uint8_t, 8>;

// Collects the challenge from the bytes received: the first byte is dropped whenever three or
// more are held and they do not start with "ISP", and the collection starts over when twelve
// are held and the twelfth is not CR. It never holds more than twelve bytes.
class ChallengeCollector {
 public:
  // One received byte; true when the collection is a whole challenge.
  bool Take(std::uint8_t b);
  // The challenge bytes of a whole collection.
  ChallengeBytes Challenge() const;
  std::size_t Held() const { return got_.size(); }
  void Reset() { got_.clear(); }

 private:
  std::string got_;
};

// The answer to a challenge: "isp", the transformed challenge, CR.
std::string ChallengeAnswerText(const ChallengeBytes& challenge);

}  // namespace quillon
