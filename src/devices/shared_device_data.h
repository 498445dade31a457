// Data the updater shares with the devices' firmware and boot loaders: the entry strings and
// requests that make a device start its boot loader, and the constants of the boot loaders'
// challenge answers. Sample product data: the maker replaces it with the values its devices
// use (src/devices/shared_device_data.cpp is the one place it lives).
#pragma once

#include <cstdint>
#include <string_view>

namespace quillon::device_data {

// A 16-byte entry string of the common boot-loader path for an entry family (a device type,
// or 30199 for the directly connected type-199 device); the shared string for every family
// without one of its own.
std::string_view CommonPathEntryString(std::uint16_t family);
// The 12-byte request of the fourth entry attempt of the directly connected type-199 device.
std::string_view Direct199LastRequest();
// Unframed wake requests: 8 bytes for type 94, 9 bytes for types 95 and 129.
std::string_view Type94Request();
std::string_view Type95Request();
// The 6-byte request after the 0xFF burst of the fast-link group.
std::string_view BurstGroupRequest();
// The 5-byte request of types 91, 94, 113, 128 and 133.
std::string_view PairGroupRequest();

// The challenge answer of the "ISP" boot loaders: start value, derivation constant and number
// of passes of the transformation of the 8 challenge bytes.
inline constexpr std::uint8_t kChallengeStart = 0x5D;
inline constexpr std::uint8_t kChallengeDerive = 0xA3;
inline constexpr int kChallengePasses = 3;
// Types 95 and 129 take the answer one byte per frame: a fixed head, the byte, and a check
// byte made by adding kByteFrameAdd and rotating left by one bit.
std::string_view ByteFrameHead();
inline constexpr std::uint8_t kByteFrameAdd = 0x39;

// The closing command of the 19CCB images after their verification (three bytes).
std::string_view ClosingCommand19CCB();

// ---- The inline families of the entry table: word entries, service functions, the speed ladder,
// the boot request, the challenge of type 7, the region entries, the word cycle, 240. ----

// ---- The procedures with parameter tables: GSM modules, string and acknowledge, testers,
// addressed cards. ----

// The 16-character entry string of a GSM module type (12 and 25 share one); empty for a
// type that is not a GSM module.
std::string_view GsmEntryString(std::uint16_t type);
// The entry string of a string-and-acknowledge type: 16 bytes of eight characters each
// followed by 0xFF (22 and 23: 0xFE behind their last four characters), a 14-byte binary
// frame for 35, 103 and 127, empty for 102 and 123 (and for a type of another family).
std::string_view AckEntryString(std::uint16_t type);
// The 16-character tester string of a tester type; empty for another type.
std::string_view TesterEntryString(std::uint16_t type);

// ---- The enciphered handshake. ----

// ---- The families that end with the key exchange, the two boot-loader generations, family F,
// the USB-serial requests, the bursts and the common path's wake-up material. ----

}  // namespace quillon::device_data
