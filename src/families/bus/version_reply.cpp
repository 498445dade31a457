/*
 * Checks and normalizes the 11-byte version answer, then reads its type and digits.
 * SettleVersionReply runs first; the readers give 0 or empty for short replies.
 */
#include "families/bus/version_reply.h"

namespace quillon {
namespace {

std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

bool SettleVersionReply(std::string& reply) {
  if (reply.size() != kVersionReplyLength || reply[0] != 'V' || reply[2] != '.') return false;
  // Example: a byte 7 of 0x3C needs 0xC3 at byte 9.
  if ((At(reply, 7) ^ At(reply, 9)) != 0xFF || (At(reply, 8) ^ At(reply, 10)) != 0xFF) return false;
  reply[7] = reply[8] = '\x00';
  reply[9] = reply[10] = '\xFF';
  return true;
}

std::uint16_t VersionReplyType(std::string_view reply) {
  if (reply.size() < kVersionReplyLength) return 0;
  return static_cast<std::uint16_t>(At(reply, 5) << 8 | At(reply, 6));
}

std::string VersionReplyDigits(std::string_view reply) {
  return reply.size() < kVersionReplyLength ? std::string{} : std::string{reply.substr(1, 4)};
}

}  // namespace quillon
