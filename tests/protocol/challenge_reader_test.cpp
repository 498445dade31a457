// Collecting the "ISP" boot loaders' challenge from what the device sends, and its answer.
#include <gtest/gtest.h>

#include <string>

#include "devices/shared_device_data.h"
#include "protocol/challenge_reader.h"

namespace quillon {
namespace {

// Feeds bytes; the number of whole challenges seen and the last one.
struct Collected {
  // Counts each byte for which Take reported a finished challenge.
  int Whole = 0;
  std::string Last;
};

// Last is copied only when Take returns true, so it holds the most recent whole challenge.
Collected Collect(const std::string& bytes) {
  ChallengeCollector collector;
  Collected c;
  for (const char b : bytes) {
    if (!collector.Take(static_cast<std::uint8_t>(b))) continue;
    ++c.Whole;
    const ChallengeBytes challenge = collector.Challenge();
    c.Last.assign(challenge.begin(), challenge.end());
  }
  return c;
}

TEST(ChallengeReader, FindsTheChallengeBehindGarbageAndBrokenStarts) {
  struct Case {
    const char* What;
    std::string Bytes;
    int Whole;
    std::string Last;
  };
  // In the cut-off case the eight bytes after the first ISP are "abcISPab" and the twelfth byte is
  // 'c', not CR, so the second challenge's start is used up and only the third is counted.
  const Case cases[] = {
      {"plain", "ISPabcdefgh\r", 1, "abcdefgh"},
      {"noise first", std::string("\x00\xFFxI", 4) + "ISPabcdefgh\r", 1, "abcdefgh"},
      {"twelfth not CR", "ISPabcdefghXISP12345678\r", 1, "12345678"},
      {"a challenge holding ISP", "ISPISPabcde\r", 1, "ISPabcde"},
      {"cut off, then whole", "ISPabc" "ISPabcdefgh\r" "ISPabcdefgh\r", 1, "abcdefgh"},
      {"two in a row", "ISPabcdefgh\rISP12345678\r", 2, "12345678"},
      {"lower case", "ispabcdefgh\r", 0, ""},
      {"too short", "ISPabcdefg\r", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const Collected got = Collect(c.Bytes);
    EXPECT_EQ(got.Whole, c.Whole);
    EXPECT_EQ(got.Last, c.Last);
  }
}

TEST(ChallengeReader, NeverHoldsMoreThanAChallenge) {
  ChallengeCollector collector;
  for (int i = 0; i < 1000; ++i) {
    // The bytes I, S and P come round every seven bytes, so a new header keeps starting while
    // others are still unfinished.
    collector.Take(static_cast<std::uint8_t>(i % 7 == 0 ? 'I' : i % 7 == 1 ? 'S' : i % 7 == 2 ? 'P' : i));
    EXPECT_LE(collector.Held(), kChallengeTextSize);
  }
}

// The answer has kChallengeTextSize bytes: "isp", eight bytes worked from the challenge rather
// than copied, and a CR.
TEST(ChallengeReader, TheAnswerIsLowerCaseMarkTransformedBytesAndCr) {
  ChallengeBytes a{1, 2, 3, 4, 5, 6, 7, 8};
  ChallengeBytes b = a;
  b[7] = 9;
  const std::string answerA = ChallengeAnswerText(a);
  const std::string answerB = ChallengeAnswerText(b);
  ASSERT_EQ(answerA.size(), kChallengeTextSize);
  EXPECT_EQ(answerA.substr(0, 3), "isp");
  EXPECT_EQ(answerA.back(), '\r');
  EXPECT_NE(answerA.substr(3, 8), std::string(a.begin(), a.end()));
  // Changing only the last challenge byte must change the answer.
  EXPECT_NE(answerA, answerB);
}

}  // namespace
}  // namespace quillon
