// One request to a module on a bus (or a boot loader being polled) and the collection of its
// answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"

namespace quillon {

// Sends request (through IspSend when viaIspSend, else as one frame through SendFrame) and
// collects the answer until expectedLength bytes are there or timeoutMs have passed. With
// repeat the request is sent again until an answer of exactly that length came; only TimedOut
// ends that, set by Stop or, in a program nobody can stop by hand (BoundedWait), after
// kUnattendedWaitLimitMs of repeats. The CRC-32 panels that echo 0xFF get a 0xFF in front of a request sent through
// SendFrame (IspSend puts it there itself). Returns the bytes collected (at most
// expectedLength); empty when TimedOut is or becomes set.
std::string queryModule(Context& ctx, std::string_view request, bool viaIspSend, std::size_t expectedLength,
                        std::uint32_t timeoutMs, bool repeat);

}  // namespace quillon
