// The framings of the device link: which family a device type speaks, the frame builders,
// the stuffed frame with its scrambler, and the receive side that turns incoming bytes back
// into reply payloads in the reply ring.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "link/serial_link.h"

namespace quillon {

// Frame families. None: no framing (the message goes out unchanged, replies are raw).
enum class FrameFamily : std::uint8_t { None, A, B, C, D, E, F, G, H };

// Messages and binary frames hold at most this many bytes.
inline constexpr std::size_t kFrameMax = 255;
// A stuffed frame is sent in chunks once its output exceeds this many bytes.
inline constexpr std::size_t kStuffedChunk = 248;

// The maker's 3-byte vendor code carried in S frames, first byte first.
std::array<std::uint8_t, 3> MakerVendorCode();

// The family SendFrame wraps a message in for the loaded device type and link options:
// A to F, H, or None (the message goes out unchanged).
FrameFamily SendFamily(const Context& ctx);
// The family whose de-framer takes the replies: A to F, or None (raw replies).
FrameFamily ReplyFamily(const Context& ctx);
// The family a command is built in before SendFrame: A to E, G (stuffed), or None (type 310).
FrameFamily CommandFamily(const Context& ctx);

// Frame builders; each returns the bytes for the wire.
std::string BuildFrameA(std::string_view msg, std::uint16_t address);
std::string BuildFrameB(std::string_view msg, std::uint16_t address);
// Uses and clears ctx.PendingHeader; reads BusAddress and the device type.
std::string BuildFrameC(Context& ctx, std::string_view msg);
std::string BuildFrameD(std::string_view msg);
std::string BuildFrameE(std::string_view msg);
std::string BuildFrameF(std::string_view msg);
std::string BuildFrameH(std::string_view msg, std::uint16_t deviceType);

// Wraps msg in the family of SendFamily (PendingHeader is consumed for S frames). Binary frames
// are cut at 255 bytes; hex text and VG frames are streamed and are not cut.
std::string BuildFrame(Context& ctx, std::string_view msg);

// Wraps one message and writes it to the port. For families A to E the pending input is
// drained and the frame assembly reset first. Families F and H are queued and flushed; the
// others are written at once, or, with splitDelayMs > 0, all but the last byte, then input is
// discarded for splitDelayMs (through the port's own wait), then the last byte.
void SendFrame(Context& ctx, SerialLink& link, std::string_view msg, std::uint16_t splitDelayMs);

// The link scrambler: returns b unchanged while ScramblerOn is false, else the scrambled byte,
// and moves ScrambleSeed on.
std::uint8_t ScrambleByte(Context& ctx, std::uint8_t b);

// Builds the stuffed frame of cmd (length byte, scrambled bytes, 00 55 stuffing, check, 00 69)
// and sends it with SendFrame, in chunks when it grows past kStuffedChunk bytes. Mode 1 with a
// command not starting with E1 sends the frame wrapped in a second one, behind an E1.
void SendStuffedFrame(Context& ctx, SerialLink& link, std::string_view cmd, std::uint8_t mode);

// Sends a command over the serial port in the device type's framing: A, B, C and E frames and
// type 310 through SendFrame, the CRC-32 family with its FF / FF E1 / FF E2 prefix (recording
// ExpectPrefix), every other type as a stuffed frame.
void SendCommandFrames(Context& ctx, SerialLink& link, std::string_view cmd, std::uint8_t mode);

// Feeds one received byte to the de-framer of ReplyFamily (or straight into the reply ring).
void FeedReplyByte(Context& ctx, std::uint8_t b);
// Reply ring access.
void PutReplyByte(Context& ctx, std::uint8_t b);
bool TakeReplyByte(Context& ctx, std::uint8_t& b);

// Returns one reply byte when one is available; never waits. Over USB HID it reads HidRx;
// over the serial port it reads at most one byte, de-frames it, then takes from the ring.
bool LinkGetByte(Context& ctx, SerialLink& link, std::uint8_t& b);

// Bytes the reply frame begun in the de-framer still needs before it is complete, as far as
// its family's header tells (family D); 0 when no frame is begun or the family does not say.
std::size_t ReplyFrameBytesMissing(const Context& ctx);

// Empties every receive buffer (frame assembly, ring, hex buffer, HID bytes).
void ClearReceiveState(Context& ctx);

}  // namespace quillon
