/*
 * Looks for the version mark in the first 8192 bytes from the executable's appended-data offset.
 * Each byte is shifted into a 28-byte window and the window is tested once it is full. Opening and
 * reading the executable is tried up to three times: an exception, or a file that cannot be
 * opened, starts a new attempt. When every attempt fails, the default text is returned.
 */
#include "firmware/version_mark.h"

#include <array>
#include <cstring>
#include <exception>

#include "firmware/container.h"

namespace quillon {
namespace {

constexpr std::size_t kMarkLength = 28;
constexpr std::size_t kSearchLength = 8192;
constexpr int kAttempts = 3;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// digit "." digit digit "." digit digit digit
bool IsVersion(const std::uint8_t* v) {
  return IsDigit(v[0]) && v[1] == '.' && IsDigit(v[2]) && IsDigit(v[3]) && v[4] == '.' &&
         IsDigit(v[5]) && IsDigit(v[6]) && IsDigit(v[7]);
}

bool IsFourHashes(const std::uint8_t* p) { return std::memcmp(p, "####", 4) == 0; }

// "####" "/" V "==" V "/" "####" with both copies of V equal.
bool IsVersionMark(const std::array<std::uint8_t, kMarkLength>& w) {
  // Window layout: bytes 0-3 "####", 4 "/", 5-12 the first V, 13-14 "==", 15-22 the second V, 23
  // "/", 24-27 "####", which makes 28 bytes in all.
  return IsFourHashes(&w[0]) && w[4] == '/' && IsVersion(&w[5]) && w[13] == '=' && w[14] == '=' &&
         std::memcmp(&w[5], &w[15], 8) == 0 && w[23] == '/' && IsFourHashes(&w[24]);
}

}  // namespace

std::string ReadVersionText(ProgramFiles& files) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    try {
      auto file = files.OpenExecutable();
      if (!file) continue;
      BufferedReader reader(*file, kAppendedDataOffset);
      std::array<std::uint8_t, kMarkLength> window{};
      std::size_t filled = 0;
      for (std::size_t n = 0; n < kSearchLength; ++n) {
        std::uint8_t b = 0;
        if (!reader.ReadByte(b)) break;
        std::memmove(window.data(), window.data() + 1, window.size() - 1);
        window.back() = b;
        if (filled < window.size()) ++filled;
        if (filled < window.size() || !IsVersionMark(window)) continue;
        const std::string version(reinterpret_cast<const char*>(&window[5]), 8);
        // For V = "1.08.000" the tail "000" gives "1.08"; "1.08.123" is returned whole.
        return version.substr(5) != "000" ? version : version.substr(0, 4);
      }
      // A read that finds no mark ends the search at once, without a further attempt.
      return std::string(kDefaultVersionText);
    } catch (const std::exception&) {
      // A failed attempt is tried again.
    }
  }
  return std::string(kDefaultVersionText);
}

}  // namespace quillon
