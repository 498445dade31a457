// Data the updater shares with the devices' firmware and boot loaders: the entry strings and
// requests that make a device start its boot loader, and the constants of the boot loaders'
// challenge answers. Sample product data: the maker replaces it with the values its devices
// use (src/devices/shared_device_data.cpp is the one place it lives).
#pragma once

#include <cstdint>
#include <string>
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
// The unframed wake request of a family-H type (the two above); empty for any other type.
std::string_view FamilyHWakeRequest(std::uint16_t type);
// The text request at 1200 bit/s: "Start ISP mode" for type 67, "Start-ISP-mode" for type 89
// (texts the devices' firmware fixes); empty for any other type.
std::string_view StartTextRequest(std::uint16_t type);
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

// The entry string the application firmware of a word-entry or speed-ladder type takes before
// its parameter word: 16 bytes (type 58: type 1's with another last character; type 46: 18
// bytes; types 47 and 48: the 15-byte tester string, followed by the low byte of the type).
// Empty for any other type.
std::string_view WordEntryString(std::uint16_t type);
// The 16-byte boot request of types 5, 34, 99 and 231 (sent behind two 0xFF).
std::string_view BootRequest();
// Type 7's challenge: the 9-byte request, the device's fixed 7-byte answer, and the 6-byte head
// of the response; the response's check byte starts at kType7CheckStart and takes each byte by
// a rotation left by one bit and an addition of the byte and kType7CheckAdd.
std::string_view Type7Request();
std::string_view Type7Answer();
std::string_view Type7ResponseHead();
inline constexpr std::uint8_t kType7CheckStart = 0x6B;
inline constexpr std::uint8_t kType7CheckAdd = 0x2D;
std::uint8_t Type7Check(std::string_view bytes);
// The 4-byte request of type 10.
std::string_view Type10Request();
// The 16-byte entry strings of types 19, 56 and 104: a common head and a 4-byte tail per type;
// type 19 has three (attempt 0, 1, 2), the others one. Empty for any other type or attempt.
std::string_view RegionEntryString(std::uint16_t type, int attempt);
// The 16-byte entry strings of types 254 and 255; empty for any other type.
std::string_view WordCycleEntryString(std::uint16_t type);
// The 16-byte request of type 240.
std::string_view Type240Request();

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
// The enciphered request that asks the application for its handshake answer: 0xFF and four
// zero bytes. The answer is five bytes that start with 0xFF.
std::string_view CipherHandshakeRequest();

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
// The 2-byte request of family F (24 and 86), sent in their hex text frame.
std::string_view FamilyFRequest();

// ---- The devices whose USB-serial port goes away while they restart (166..168, 179). ----
// Sample product data, like everything here: the maker puts its devices' own bytes in.
// The 18-character text that makes a type-179 device restart into its boot loader.
extern const std::string_view kFixedResetText;
// The guard request of the CRC-32 panels (166..168): 0xFE and five bytes the panels know. It
// asks for a 4-byte challenge (answered behind the reply code 0xFE) and, once the challenge
// has been answered, makes the panel restart into its boot loader.
extern const std::string_view kGuardRequest;
// The answer to a guard challenge: 0xFE, then each challenge byte combined with the
// constant of its position (kGuardAnswerMask). Bytes past the fourth are ignored; a shorter
// challenge gives a shorter answer.
inline constexpr std::uint8_t kGuardAnswerMask[4] = {0x3C, 0xA7, 0x5E, 0xC1};
std::string GuardAnswer(std::string_view challenge);

// ---- The USB devices (39, 41, 100, 105, 141, 142, 165, 261, 262, 307, 308) and the network
// modules on USB (131, 144, 154, 191). ----
// The 7-byte check request of 39, 100 and 308, sent unframed.
std::string_view UsbCheckRequest();
// The request that restarts a USB device's application into its boot loader: the single byte
// 0xA4 (41, 105, 165, 261, 307), 13 bytes each for 141 and 142, the four bytes A1 A2 A3 A4 for
// 262; empty for any other family.
std::string_view UsbRestartRequest(std::uint16_t family);
// The 13-byte "VG" request that makes a network module start its boot loader.
std::string_view NetworkModuleRequest();

}  // namespace quillon::device_data
