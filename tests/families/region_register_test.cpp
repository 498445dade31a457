/*
 * Tests readRegionRegister against a simulated device on a wire bench that answers each 0xDD
 * request from a scripted list, and also checks RegionPatterns. RegisterAnswer builds the device's
 * reply from hex digits, and RegionBench serves those replies by request index. The tests check
 * the region text, the preset letter, the stored raw answer and how many requests went out.
 */
#include "families/region_register.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/isp.h"
#include "protocol/isp_test_support.h"

namespace quillon {
namespace {

using isp_test::WireBench;

constexpr std::uint16_t kPlainType = 28;

// The 12-byte register answer for 16 hexadecimal digits.
std::string RegisterAnswer(const std::string& digits) {
  // Eight bytes from 16 hex digits, two at a time, between "REG" and 0xAA: "0100000000000000"
  // gives "REG", 0x01, seven 0x00 bytes and 0xAA, 12 bytes in all.
  std::string answer = "REG";
  for (std::size_t i = 0; i < 16; i += 2)
    answer.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  answer.push_back('\xAA');
  return answer;
}

// A device that answers the n-th register request with answers[n] (the last one from then on).
struct RegionBench : WireBench {
  explicit RegionBench(std::vector<std::string> answers) : WireBench(kPlainType, 115200) {
    Device.OnCommand = [list = std::move(answers)](std::size_t n, const std::string&) {
      // Requests past the list's end get its last entry, so the list needs at least one answer.
      return list[std::min(n, list.size() - 1)];
    };
  }
};

TEST(ReadRegionRegister, PatternsTextsAndLetters) {
  struct Case {
    std::string Digits;
    std::uint32_t LetterBefore;
    std::string Text;
    std::uint32_t Letter;
  };
  // Changing one byte of a known pattern (the trailing 01) gives the bare digits and '?'. All-FF
  // digits give empty text and leave the earlier letter as it was, 0 or 'B'.
  const Case cases[] = {
      {"0100000000000000", 0, "0100000000000000 = W", 'W'},
      {"FEFF030000000000", 0, "FEFF030000000000 = B", 'B'},
      {"0000FCFF07000000", 0, "0000FCFF07000000 = G", 'G'},
      {"00000000F8FF7F00", 0, "00000000F8FF7F00 = Y", 'Y'},
      {"00000000F8FF7F01", 0, "00000000F8FF7F01", '?'},
      {"0102030405060708", 'W', "0102030405060708", '?'},
      {"FFFFFFFFFFFFFFFF", 0, "", 0},
      {"FFFFFFFFFFFFFFFF", 'B', "", 'B'},
  };
  for (const Case& c : cases) {
    RegionBench bench({RegisterAnswer(c.Digits)});
    bench.Ctx.RunState.PresetLetter = c.LetterBefore;
    bench.Ctx.RunState.RegionText = "old";
    EXPECT_TRUE(readRegionRegister(bench.Ctx)) << c.Digits;
    EXPECT_EQ(bench.Ctx.RunState.RegionText, c.Text);
    EXPECT_EQ(bench.Ctx.RunState.PresetLetter, c.Letter) << c.Digits;
    EXPECT_EQ(bench.Ctx.RunState.RegionAnswer, RegisterAnswer(c.Digits));
    // A single repeated answer agrees after exactly three identical reads.
    EXPECT_EQ(bench.Device.Commands, std::vector<std::string>(3, "\xDD"));
  }
}

// Three equal answers in a row are needed, within eight tries; short answers do not count.
TEST(ReadRegionRegister, AgreementOfThreeAnswers) {
  const std::string a = RegisterAnswer("0100000000000000");
  const std::string b = RegisterAnswer("00000000F8FF7F00");
  struct Case {
    std::vector<std::string> Answers;
    bool Parsed;
    std::size_t Requests;
    std::string Text;
  };
  // {a, b, b, b} agrees on b at request 4, and {a, a, b, a, a, a} only at request 6 because b
  // breaks the run of a. The 11-byte answers are skipped without resetting the run, so a at
  // requests 2, 4 and 5 agrees. Alternating answers give up after eight requests.
  const std::vector<Case> cases = {
      {{a, b, b, b}, true, 4, "00000000F8FF7F00 = Y"},
      {{a, a, b, a, a, a}, true, 6, "0100000000000000 = W"},
      {{a.substr(0, 11), a, a.substr(0, 11), a, a}, true, 5, "0100000000000000 = W"},
      {{a, b, a, b, a, b, a, b, a}, false, 8, ""},
      {{a, a, b, b, a, a, b, b, a}, false, 8, ""},
      {{""}, false, 8, ""},
  };
  for (const Case& c : cases) {
    RegionBench bench(c.Answers);
    EXPECT_EQ(readRegionRegister(bench.Ctx), c.Parsed) << c.Requests;
    EXPECT_EQ(bench.Device.Commands.size(), c.Requests);
    EXPECT_EQ(bench.Ctx.RunState.RegionText, c.Text);
    if (!c.Parsed) {
      EXPECT_TRUE(bench.Ctx.RunState.RegionAnswer.empty());
      EXPECT_EQ(bench.Ctx.RunState.PresetLetter, 0u);
    }
    EXPECT_FALSE(bench.Ctx.TimedOut);
  }
}

// An agreed answer that is not a register answer is kept as read but not parsed.
TEST(ReadRegionRegister, MalformedAnswersAreNotParsed) {
  std::string wrongTail = RegisterAnswer("0100000000000000");
  // The trailer is no longer 0xAA.
  wrongTail.back() = '\x55';
  std::string wrongHead = RegisterAnswer("0100000000000000");
  // The "REG" head is broken.
  wrongHead[1] = 'X';
  for (const std::string& answer : {wrongTail, wrongHead}) {
    RegionBench bench({answer});
    EXPECT_FALSE(readRegionRegister(bench.Ctx));
    EXPECT_EQ(bench.Device.Commands.size(), 3u);
    EXPECT_EQ(bench.Ctx.RunState.RegionText, "");
    EXPECT_EQ(bench.Ctx.RunState.RegionAnswer, answer);
    EXPECT_EQ(bench.Ctx.RunState.PresetLetter, 0u);
  }
}

TEST(ReadRegionRegister, StopEndsTheTries) {
  RegionBench bench({""});
  // The device's answers are empty, so it never agrees, and the stop at 700 ms ends the loop
  // before a third request.
  bench.Clock.After(700, [&] { IspStop(bench.Ctx); });
  EXPECT_FALSE(readRegionRegister(bench.Ctx));
  EXPECT_LT(bench.Device.Commands.size(), 3u);
}

TEST(RegionPatterns, FourDistinctLetters) {
  const auto patterns = RegionPatterns();
  ASSERT_EQ(patterns.size(), 4u);
  // The patterns come in the order W, B, G, Y.
  EXPECT_EQ(std::string({patterns[0].Letter, patterns[1].Letter, patterns[2].Letter, patterns[3].Letter}), "WBGY");
}

}  // namespace
}  // namespace quillon
