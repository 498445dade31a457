/*
 * Reads the modules' region register by sending the request repeatedly and accepting an answer
 * only after three consecutive identical 12-byte answers. CollectAnswer gathers one answer under
 * ctx.Countdown. ParseAnswer checks the answer's frame and turns its eight register bytes into
 * RunState.RegionText and RunState.PresetLetter by matching them against kRegions, which
 * RegionPatterns also exposes.
 */
#include "families/region_register.h"

#include <algorithm>
#include <string>

#include "core/helpers.h"
#include "link/serial_link.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr RegionPattern kRegions[] = {
    {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 'W'},
    {{0xFE, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, 'B'},
    {{0x00, 0x00, 0xFC, 0xFF, 0x07, 0x00, 0x00, 0x00}, 'G'},
    {{0x00, 0x00, 0x00, 0x00, 0xF8, 0xFF, 0x7F, 0x00}, 'Y'},
};

constexpr std::size_t kAnswerSize = 12;
constexpr int kTries = 8;
constexpr int kEqualAnswers = 3;

// Collects up to kAnswerSize bytes for 600 ms.
std::string CollectAnswer(Context& ctx) {
  std::string answer;
  ctx.Countdown = 800;
  for (;;) {
    IspTick(ctx);
    bool got = false;
    std::uint8_t b = 0;
    while (answer.size() < kAnswerSize && LinkGetByte(ctx, b)) {
      got = true;
      answer.push_back(static_cast<char>(b));
    }
    if (answer.size() == kAnswerSize || ctx.TimedOut || ctx.Countdown < 200) return answer;
    if (!got) IspIdle(ctx, ListeningLeft(ctx));
  }
}

bool ParseAnswer(Context& ctx, const std::string& answer) {
  if (answer.size() != kAnswerSize || answer.compare(0, 3, "REG") != 0 ||
      static_cast<std::uint8_t>(answer[kAnswerSize - 1]) != 0xAA)
    return false;
  std::array<std::uint8_t, 8> reg{};
  for (std::size_t k = 0; k < reg.size(); ++k) reg[k] = static_cast<std::uint8_t>(answer[3 + k]);
  // An all-0xFF register counts as parsed but leaves RegionText empty and PresetLetter as it was.
  if (std::all_of(reg.begin(), reg.end(), [](std::uint8_t v) { return v == 0xFF; })) return true;
  std::string text;
  // Example: register 01 00 00 00 00 00 00 00 gives the text 0100000000000000 = W and the letter
  // W; a register matching no row keeps '?' and gets no suffix.
  for (std::uint8_t v : reg) text += HexText(v, 2);
  ctx.RunState.PresetLetter = '?';
  for (const RegionPattern& p : kRegions) {
    if (p.Register == reg) {
      text += std::string{" = "} + p.Letter;
      ctx.RunState.PresetLetter = static_cast<std::uint8_t>(p.Letter);
    }
  }
  ctx.RunState.RegionText = text;
  return true;
}

}  // namespace

std::span<const RegionPattern> RegionPatterns() { return kRegions; }

bool readRegionRegister(Context& ctx) {
  ctx.RunState.RegionText.clear();
  ctx.RunState.RegionAnswer.clear();
  std::string previous;
  int same = 0;
  for (int attempt = 0; attempt < kTries && same < kEqualAnswers && !ctx.TimedOut; ++attempt) {
    ctx.Serial->RSclear(60);
    IspSend(ctx, "\xDD", 0);
    const std::string answer = CollectAnswer(ctx);
    if (answer.size() != kAnswerSize) continue;
    // Answers of the wrong size are skipped without resetting the run, while a differing answer
    // restarts it; e.g. answers A, A, B, B, B end the loop at the fifth try with B.
    if (answer != previous) same = 0;
    previous = answer;
    ++same;
  }
  if (same < kEqualAnswers) return false;
  ctx.RunState.RegionAnswer = previous;
  return ParseAnswer(ctx, previous);
}

}  // namespace quillon
