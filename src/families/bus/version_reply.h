// The 11-byte answer of a module to "Y": "V", digit, ".", digit, digit, type high and low
// byte, two check bytes and their complements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

inline constexpr std::size_t kVersionReplyLength = 11;

// True when reply has the form of a version answer: "V" and "." in their places and each
// check byte followed two places on by its complement. A good reply gets its check bytes
// replaced by fixed values (00 00 FF FF), so that two answers of one module compare equal
// whatever checks it chose.
bool SettleVersionReply(std::string& reply);

// The module's device type and version digits ("d.dd") of a settled reply.
std::uint16_t VersionReplyType(std::string_view reply);
std::string VersionReplyDigits(std::string_view reply);

}  // namespace quillon
