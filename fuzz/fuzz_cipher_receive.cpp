// Feeds arbitrary bytes to receiveCipherFrame through a simulated line on the virtual clock,
// and traps when it returns more than a device frame can carry, when its window runs past
// 1400 ms, or when a valid frame at the front of the line is not the one it returns. Input:
// the first byte chooses the form: even, the rest are the received wire bytes; odd, the next
// byte is a data length n, the n bytes after it are sealed into a valid device frame that
// goes first, and what remains follows it on the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/settings.h"
#include "link/virtual_clock.h"
#include "protocol/cipher_frames.h"
#include "protocol/memory_link.h"

namespace {

using namespace quillon;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  VirtualClock clock;
  MemoryLink link(&clock);
  auto ctx = std::make_unique<Context>();
  ctx->Serial = &link;
  ctx->Pump = &clock;
  ctx->LastTick = clock.TickCount();
  ctx->FirmwareImage.DeviceType = 146;
  ctx->LinkChoice = 1;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string expected;
  bool framed = false;
  if ((data[0] & 1) != 0 && !rest.empty()) {
    const std::size_t n = std::min<std::size_t>(static_cast<std::uint8_t>(rest[0]), rest.size() - 1);
    if (n <= kCipherReceiveMax) {
      expected = rest.substr(1, n);
      std::uint8_t next = data[0];
      link.QueueInput(SealCipherFrame(expected, CipherSide::Device, settings::kCipherReceiveKey,
                                      [&next] { return next = static_cast<std::uint8_t>(next * 13 + 7); }));
      link.QueueInput(std::string_view(rest).substr(1 + n));
      framed = true;
    }
  }
  if (!framed) link.QueueInput(rest);
  const std::string got = receiveCipherFrame(*ctx);
  Require(got.size() <= kCipherReceiveMax);
  Require(clock.NowUs() <= 1400u * 1000u);
  Require(!ctx->TimedOut);
  if (framed) Require(got == expected);
  return 0;
}
