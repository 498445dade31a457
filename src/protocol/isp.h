// The transactions every stage of a run builds on: the time base that counts down while the
// window stays responsive, timed waits, the command sender that picks the transport, the
// scrambler resynchronisation, the identification exchange, and the command that waits for
// its "+" with retries and finally asks the operator.
//
// All of it runs on the GUI thread through ctx.Serial, ctx.Pump, ctx.Board and ctx.Dialogs.
// A wait never blocks for long: it alternates IspTick (which lets window messages through)
// with short sleeps on the port's readiness, so Stop and the window timers get their turn
// and a silent device costs next to no processor time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "protocol/keep_alive.h"

namespace quillon {

// Longest single sleep of a wait, in milliseconds: well inside the tick cap, so sleeping never
// loses time, and long enough that a silent device costs next to no processor time.
inline constexpr std::uint32_t kIdleSliceMs = 50;
// Longest time one IspTick charges to the countdown, in milliseconds.
inline constexpr std::uint32_t kTickCapMs = 100;

// Lets window messages through, then lowers Countdown by the time since the previous tick
// (at most kTickCapMs); when it runs out it stays at 1 and TimedOut is set.
void IspTick(Context& ctx);

// Sleeps up to ms (at most kIdleSliceMs, at least 1), waking early for port input
// (watchPort) or a window event.
void IspIdle(Context& ctx, std::uint32_t ms, bool watchPort = true);
// Milliseconds until a wait that ends when Countdown falls below 200 is over.
std::uint32_t ListeningLeft(const Context& ctx);

// Waits ms milliseconds (raising Countdown to ms + 120 when it is lower, so the time-out
// cannot fire inside). With drain, received bytes are read and dropped; without, they stay
// queued. Ends early when TimedOut is set.
void IspDelay(Context& ctx, std::uint32_t ms, bool drain);

// One reply byte if one is available (de-framed serial bytes or HID bytes); never waits.
bool LinkGetByte(Context& ctx, std::uint8_t& b);

// Sends a command over the link of the loaded device type. Restarts the keep-alive period;
// for two-part images the mode is the memory part being programmed.
void IspSend(Context& ctx, std::string_view cmd, std::uint8_t mode);

// True when the link of the loaded device type carries no scrambled bytes.
bool PlainLinkType(const Context& ctx);

// Brings the device's descrambler into step with ScrambleSeed (up to four tries, each
// answered "+"), then switches the scrambler on.
void IspResync(Context& ctx);

// How the identification buffer looks so far.
enum class IdentifyReply { Incomplete, Valid, Invalid };
// Classifies (and, for some forms, rewrites) the bytes received after "Y".
IdentifyReply ClassifyIdentifyReply(const Context& ctx, std::string& buffer);

// Sends "Y" until the same valid reply has come repeats times in a row (tries and repeats 0
// mean 16 and 3). In wait mode the tries are not counted and a failed round reopens the port
// at 115200 bit/s. On success reply holds the reply and typeWord / extra what it says.
bool IspIdentify(Context& ctx, std::string& reply, std::uint16_t& typeWord, std::uint8_t& extra,
                 std::uint8_t tries, std::uint8_t repeats, std::uint8_t mode, bool waitMode);

// The time-out of IspCommand for the loaded image, in milliseconds.
std::uint32_t CommandTimeout(const Context& ctx, bool longWait);

// Sends one command and waits for "+": four attempts (resynchronising the scrambler between
// them), then the question "Error - try again ?". Success is TimedOut clear afterwards.
void IspCommand(Context& ctx, std::string_view cmd, bool longWait, std::uint8_t mode);

// Collects reply bytes until count have come, the received text ends with until (when not
// empty), the countdown of ms falls below 200, or TimedOut.
std::string IspReadReply(Context& ctx, std::size_t count, std::uint32_t ms, std::string_view until = {});

// Reads the port until it has been silent for 800 ms (or TimedOut), then empties every
// receive buffer.
void LinkFlush(Context& ctx);

// The Stop command: the current wait ends at the next tick and the run stops.
void IspStop(Context& ctx);

// The longest an unattended program (FullAuto, or nobody at the window) waits for a device
// that an operator would be given all the time they need for, pressing Stop when done.
inline constexpr std::uint32_t kUnattendedWaitLimitMs = 120000;
// The countdown for a wait of ms (0 = without limit): unchanged, except that an unlimited
// wait is bounded by kUnattendedWaitLimitMs where nobody could stop it by hand.
std::uint32_t BoundedWait(const Context& ctx, std::uint32_t ms);

// Switches the link to the faster rate of the device type after entry (nothing with the
// slow-mode option or for types without one). Leaves TimedOut set when the device did not
// take the command.
void SpeedUpAfterEntry(Context& ctx);

// The keep-alive's view of the device link.
class IspKeepAliveLink final : public KeepAliveLink {
 public:
  explicit IspKeepAliveLink(Context& ctx) : ctx_(ctx) {}
  void Send(std::string_view command) override;
  void DrainReplies(unsigned milliseconds) override;

 private:
  Context& ctx_;
};

}  // namespace quillon
