// quillon-frame: shows the bytes a command puts on the wire for a device type, and the reply
// bytes the receive side delivers for given wire bytes.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/helpers.h"
#include "protocol/frame_codec.h"
#include "protocol/memory_link.h"

namespace {

using namespace quillon;

// Printed to standard output for a lone --help or -h, and to standard error ahead of the reason
// when the command word is missing or wrong.
constexpr std::string_view kUsage =
    "usage: quillon-frame encode --type T [--address A] [--mode M] HEX\n"
    "       quillon-frame decode --type T HEX\n"
    "\n"
    "  encode  prints the bytes that go on the wire for the command HEX sent to a device of\n"
    "          type T (scrambler off); a stuffed frame sent in chunks prints its chunks in\n"
    "          order. --address sets the bus address (default 0), --mode the processor mode\n"
    "          0, 1 or 2.\n"
    "  decode  feeds the received wire bytes HEX through the receive side of type T, starting\n"
    "          from the state of a new programming run, and prints the delivered reply bytes\n"
    "          on one line (empty when nothing is delivered), then \"code XX\" when a reply set\n"
    "          the reply code.\n"
    "\n"
    "Numbers are decimal or 0x-prefixed hexadecimal. HEX is pairs of hexadecimal digits, spaces\n"
    "allowed. Output: upper-case pairs separated by single spaces.\n"
    "\n"
    "Exit codes:\n"
    "  0  the bytes were printed (or this text was shown)\n"
    "  2  a bad command line or bad input; the reason goes to standard error and nothing is\n"
    "     printed on standard output\n";

// Returns the exit code 2, so each caller can end main with return Fail(...).
int Fail(std::string_view message) {
  std::cerr << "quillon-frame: " << message << "\n";
  return 2;
}

// "0x29" gives 41 and "41" gives 41. "0x" alone is not taken as a prefix and fails on the 'x'.
// Eight digits at most keep even 99999999 or 0xFFFFFFFF inside 32 bits, and comparing with max
// after each digit rejects "70000" for max 0xFFFF. A sign or an empty text is refused.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= static_cast<std::uint32_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + digit;
    if (value > max) return std::nullopt;
  }
  return value;
}

// -1 marks a character that is not a hexadecimal digit, so ParseBytes uses the same function both
// to check and to convert.
int NibbleOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks and tabs are dropped before pairing, so "A B" gives the single byte 0xAB; an odd digit
// count is refused, and blank-only text gives no bytes.
std::optional<std::string> ParseBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (NibbleOf(c) < 0) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<char>((NibbleOf(digits[i]) << 4) | NibbleOf(digits[i + 1])));
  return bytes;
}

std::string HexLine(std::string_view bytes) {
  return SpacedHex(bytes);
}

// type stays empty until --type is seen, which lets main require it; address and mode default to
// 0.
struct Request {
  std::string command;
  std::optional<std::uint32_t> type;
  std::uint32_t address = 0;
  std::uint32_t mode = 0;
  std::string bytes;
};

int Encode(const Request& request) {
  Context ctx;
  ctx.FirmwareImage.DeviceType = static_cast<std::uint16_t>(*request.type);
  ctx.BusAddress = static_cast<std::uint16_t>(request.address);
  ctx.LinkChoice = 1;  // the serial port, also for types that could use USB
  MemoryLink link;
  // The casts keep all values, as ParseNumber limited the address to 0xFFFF and the mode to 2.
  SendCommandFrames(ctx, link, request.bytes, static_cast<std::uint8_t>(request.mode));
  std::cout << HexLine(link.Written()) << "\n";
  return 0;
}

int Decode(const Request& request) {
  // Two receivers differing only in the reply code's start value tell whether a reply set it.
  Context first;
  Context second;
  // Both receivers are set up identically, so only their reply-code start values differ.
  for (Context* ctx : {&first, &second}) {
    ctx->FirmwareImage.DeviceType = static_cast<std::uint16_t>(*request.type);
    ctx->LinkChoice = 1;
    ctx->ExpectFfEcho = true;
    ctx->ExpectPrefix = 0;
  }
  first.LastReplyCode = 0x00;
  second.LastReplyCode = 0xFF;
  std::string delivered;
  for (char c : request.bytes) {
    // Every byte goes to both receivers; only the first one's output is kept.
    FeedReplyByte(first, static_cast<std::uint8_t>(c));
    FeedReplyByte(second, static_cast<std::uint8_t>(c));
    std::uint8_t b = 0;
    while (TakeReplyByte(first, b)) delivered.push_back(static_cast<char>(b));
    // The second receiver's output is taken and dropped, so its queue stays in step with the
    // first.
    while (TakeReplyByte(second, b)) {
    }
  }
  std::cout << HexLine(delivered) << "\n";
  // A reply that sets the code to V changes at least one receiver, as V cannot be both 0x00 and
  // 0xFF. For V = 0x00 only the second one changes, and "code 00" comes from the first.
  if (first.LastReplyCode != 0x00 || second.LastReplyCode != 0xFF)
    std::cout << "code " << HexLine(std::string(1, static_cast<char>(first.LastReplyCode))) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // A missing or unknown command word gets the usage text and the reason on standard error, with
  // exit code 2.
  if (args.empty() || (args[0] != "encode" && args[0] != "decode")) {
    std::cerr << kUsage;
    return Fail("expected the command encode or decode");
  }
  Request request;
  request.command = std::string{args[0]};
  const bool encode = request.command == "encode";
  std::string hex;
  bool haveHex = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // --address and --mode are options only for encode; for decode they reach the unknown-option
    // check below.
    const bool option = arg == "--type" || (encode && (arg == "--address" || arg == "--mode"));
    if (option) {
      if (i + 1 >= args.size()) return Fail(std::string{arg} + " needs a value");
      // The next word is always taken as the value, even one starting with "--".
      const std::string_view value = args[++i];
      if (arg == "--type") {
        request.type = ParseNumber(value, 0xFFFF);
        if (!request.type) return Fail("bad device type: " + std::string{value} + " (0 to 65535)");
      } else if (arg == "--address") {
        const auto address = ParseNumber(value, 0xFFFF);
        if (!address) return Fail("bad address: " + std::string{value} + " (0 to 65535)");
        request.address = *address;
      } else {
        const auto mode = ParseNumber(value, 2);
        if (!mode) return Fail("bad mode: " + std::string{value} + " (0, 1 or 2)");
        request.mode = *mode;
      }
      continue;
    }
    // Only words beginning "--" count as options; anything else, "-x" included, is treated as
    // hexadecimal and judged by ParseBytes.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') return Fail("unknown option " + std::string{arg});
    // Separate words are joined with a blank, so "01 02" and "01" "02" give the same bytes.
    if (haveHex) hex.push_back(' ');
    hex.append(arg);
    haveHex = true;
  }
  // Checked after the loop, so options and bytes may come in any order.
  if (!request.type) return Fail("--type is required");
  if (!haveHex) return Fail("missing the hexadecimal bytes");
  const auto bytes = ParseBytes(hex);
  if (!bytes) return Fail("bad hexadecimal bytes: " + hex);
  // The length limit applies only to encode; decode accepts any number of received bytes.
  if (encode && bytes->size() > kFrameMax) return Fail("a command holds at most 255 bytes");
  request.bytes = *bytes;
  return encode ? Encode(request) : Decode(request);
}
