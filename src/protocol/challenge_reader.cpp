/*
 * Collects a twelve-byte ISP challenge one received byte at a time and hands out its eight middle
 * bytes. It also builds the lowercase isp answer around whatever ChallengeAnswer leaves in those
 * bytes.
 */
#include "protocol/challenge_reader.h"

#include "protocol/tokens.h"

namespace quillon {

bool ChallengeCollector::Take(std::uint8_t b) {
  // A completed challenge is still held after Take returns true, so it is dropped when the next
  // byte arrives.
  if (got_.size() >= kChallengeTextSize) got_.clear();
  // The loop after this drops leading bytes until the held text starts with ISP. For example, x,
  // I, S becomes I, S, and a following P completes the prefix.
  got_.push_back(static_cast<char>(b));
  while (got_.size() >= 3 && got_.compare(0, 3, "ISP") != 0) got_.erase(0, 1);
  if (got_.size() < kChallengeTextSize) return false;
  if (got_[kChallengeTextSize - 1] == '\r') return true;
  got_.clear();
  return false;
}

ChallengeBytes ChallengeCollector::Challenge() const {
  ChallengeBytes challenge{};
  if (got_.size() != kChallengeTextSize) return challenge;
  // The challenge starts after the three-byte prefix, at offsets 3 to 10.
  for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(got_[3 + i]);
  return challenge;
}

std::string ChallengeAnswerText(const ChallengeBytes& challenge) {
  std::uint8_t bytes[8];
  for (std::size_t i = 0; i < challenge.size(); ++i) bytes[i] = challenge[i];
  ChallengeAnswer(bytes);
  std::string answer = "isp";
  for (const std::uint8_t c : bytes) answer.push_back(static_cast<char>(c));
  answer.push_back('\r');
  return answer;
}

}  // namespace quillon
