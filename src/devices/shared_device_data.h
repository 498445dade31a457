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

// ---- The enciphered handshake. ----

// ---- The families that end with the key exchange, the two boot-loader generations, family F,
// the USB-serial requests, the bursts and the common path's wake-up material. ----
// The 16-byte entry string of 26, 137, 160, 162, 232 and 305 (each its own), the 12-byte
// request of 157, 158, 218, 219, 256..259 and 301..304, the 4-byte request of 161 and the
// 24-byte reset request of 178; empty for any other family.
std::string_view SyncEntryString(std::uint16_t family);
// The 16-byte entry strings of 63 and 64; empty for any other family.
std::string_view PromptEntryString(std::uint16_t family);
// The 16-byte request of 116; empty for 117 (which is sent nothing) and any other family.
std::string_view PlainRequest(std::uint16_t family);
// The 4-byte requests of 50 and 62.
std::string_view FfBurstRequest(std::uint16_t family);
// The 13-byte requests of the USB-serial devices 43, 87, 96, 98 and 130.
std::string_view UsbSerialRequest(std::uint16_t family);
// The requests of the two-generation family: A (7 bytes), B (16) and C (10), by kind 0..2.
std::string_view TwoGenerationRequest(int kind);
// The 2-byte request of family F (24, 86).
std::string_view FfRequest();

}  // namespace quillon::device_data
