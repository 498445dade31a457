#include "sim/device_profiles.h"

#include <string>

namespace quillon::sim {
namespace {

using F = DeviceFraming;
using A = AppEntryKind;

// Sample product data that the maker replaces: the simulated device types and the images
// their memories are laid out for by default.
constexpr DeviceProfile kProfiles[] = {
    // Boot loaders of the common path that exchange a key at 4800 bit/s and then read plain;
    // their application reports its serial number.
    {28, F::Stuffed, 4800, true, 0, 0x8004, 24, "rdy", true},
    {38, F::Stuffed, 4800, true, 0, 0x8004, 24, "rdy", true},
    {176, F::Stuffed, 4800, true, 0, 0x8004, 24, "rdy", true},
    // Scrambled boot loaders of the common path.
    {81, F::Stuffed, 4800, false, 0, 0x10004, 0, "", false},
    {88, F::Stuffed, 115200, false, 0, 0x1E004, 0, "", false},
    // Boot loaders polled for identification in FF frames at 115200 bit/s.
    {208, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {210, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {211, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {212, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {213, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {214, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {228, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {233, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {234, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {235, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {236, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {237, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {238, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {249, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {250, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {251, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {252, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {253, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {285, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {288, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {289, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {300, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {313, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},
    {314, F::FfFrames, 115200, true, 1, 0x20004, 0, "", false},

    // ---- The inline families of the entry table: word entries, service functions, the speed ladder,
    // the boot request, the challenge of type 7, the region entries, the word cycle, 240. ----
    // Applications that take an entry string and a parameter word; the boot loader talks at the
    // family's restart rate after power-on.
    {1, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {58, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {6, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {57, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {9, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {11, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {13, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {18, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {46, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {47, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {48, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    {66, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordEntry},
    // Service functions started on the device.
    {2, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::ServiceFunction},
    {45, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::ServiceFunction},
    {4, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::ServiceFunction},
    {44, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::ServiceFunction},
    {110, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::ServiceFunction},
    // The speed ladder.
    {3, F::Stuffed, 28800, false, 1, 0x1004, 0, "", false, A::SpeedLadder},
    {8, F::Stuffed, 28800, false, 1, 0x1004, 0, "", false, A::SpeedLadder},
    // The boot request.
    {5, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::BootRequest},
    {34, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::BootRequest},
    {99, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::BootRequest},
    {231, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::BootRequest},
    // The challenge, the faster request, the region entries, the word cycle, 240.
    {7, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::Challenge},
    {10, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::RequestThenFaster},
    {19, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::RegionEntry},
    {56, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::RegionEntry},
    {104, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::RegionEntry},
    {254, F::Stuffed, 19200, false, 1, 0x1004, 0, "", false, A::WordCycle},
    {255, F::Stuffed, 9600, false, 1, 0x1004, 0, "", false, A::WordCycle},
    {240, F::Stuffed, 57600, false, 1, 0x1004, 0, "", false, A::FourTries, {}, 0, PowerOnStart::Prompt},

    // ---- The procedures with parameter tables: GSM modules, string and acknowledge, testers,
    // addressed cards. ----
    // Applications that start their boot loaders on an entry string, the card buses; after a
    // restart their boot loaders wait at the rate of the updater's restart mode.
    {12, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {25, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {27, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {33, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {36, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {40, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {61, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmModule},
    {29, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmCountModule, {}, 0, PowerOnStart::Prompt},
    {30, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmCountModule, {}, 0, PowerOnStart::Prompt},
    {37, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmCountModule, {}, 0, PowerOnStart::Prompt},
    {42, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::GsmCountModule, {}, 0, PowerOnStart::Prompt},
    {21, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {22, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {23, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {35, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {49, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {52, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {65, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {92, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {102, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck, {}, 0, PowerOnStart::Prompt},
    {103, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {123, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck, {}, 0, PowerOnStart::Prompt},
    {127, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::StringAndAck},
    {17, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::Tester},
    {31, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::Tester},
    {32, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::Tester},
    {14, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {15, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {16, F::Stuffed, 9600, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {20, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {59, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {60, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus},
    {227, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::CardBus, {}, 0, PowerOnStart::Prompt},

    // ---- The enciphered handshake. ----
    // Applications that answer the enciphered handshake at 19200 bit/s; their boot loaders
    // exchange a key at 115200 bit/s, scrambled ...
    {146, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {147, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {148, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {152, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {153, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {169, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {170, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {171, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {172, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {173, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {174, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {175, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {209, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {215, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {216, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {242, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {244, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {246, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {248, F::Stuffed, 115200, false, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    // ... or reading the link plain afterwards.
    {163, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {220, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {223, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {224, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {229, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {241, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {243, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {245, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {247, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {263, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {264, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {265, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {266, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {267, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {268, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {269, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {270, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},
    {272, F::Stuffed, 115200, true, 0, 0x10004, 0, "", false, AppEntryKind::CipherHandshake},

    // ---- The families that end with the key exchange, the two boot-loader generations, family F,
    // the USB-serial requests, the bursts and the common path's wake-up material. ----
    // Applications that take an entry string or request and start a boot loader that exchanges
    // the key (or answers a single "?"); the boot loaders of 51 start at power-on.
    {26, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {137, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {160, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {162, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {157, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {158, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {218, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {219, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {256, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {257, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {258, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {259, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {301, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {302, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {303, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {304, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {161, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {178, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange},
    {232, F::Stuffed, 115200, true, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange, "ISP-Ready"},
    {305, F::Stuffed, 115200, true, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenKeyExchange, "ISP-Ready"},
    {63, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenPrompt},
    {64, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::RequestThenPrompt},
    // 116 and 117 are always updated in restart mode: their boot loaders run from power-on, 116
    // saying its ready text unasked, 117 waiting for the ready request.
    {116, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest, {}, 0, PowerOnStart::ReadyText},
    {117, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::None, {}, 0, PowerOnStart::Quiet},
    {50, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    {62, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    {43, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    {87, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    {96, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    {98, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    {130, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    {135, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::TwoGenerations, {}, 0, PowerOnStart::Prompt},
    {140, F::Stuffed, 19200, false, 0, 0x8004, 0, "", false, AppEntryKind::TwoGenerations, {}, 0, PowerOnStart::Prompt},
    {271, F::Stuffed, 19200, true, 0, 0x8004, 0, "", false, AppEntryKind::TwoGenerations},
    {292, F::Stuffed, 19200, true, 0, 0x8004, 0, "", false, AppEntryKind::TwoGenerations},
    {51, F::Stuffed, 57600, false, 0, 0x8004, 0, "", false},
    // Family F: applications that take a 2-byte request and boot loaders that speak hex text
    // frames at 57600 bit/s.
    {24, F::HexText, 57600, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    {86, F::HexText, 57600, false, 0, 0x8004, 0, "", false, AppEntryKind::PlainRequest},
    // ---- The common boot-loader path: the wake-up material, the challenge boot loaders, the
    // pattern synchronisation. ----
    // The applications listen at the rate of their wake-up material and start a boot loader
    // that exchanges the key at its boot rate (the rate of its power-on boot loader too):
    // a 0xFF burst and a request (76..79), two 0xFF and a request (91, 113; 94 also needs
    // its unframed wake request and takes "VG" frames), two 0xFF and a text at 1200 bit/s
    // (67, 89), the wake-up and the entry string (90, 93, 112, 132; 199 as the directly
    // connected device, which also takes the last attempt's request at 115200, and reads the
    // link plain after the key exchange).
    {76, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 9600},
    {77, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 9600},
    {78, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 9600},
    {79, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    {91, F::Stuffed, 9600, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 9600},
    {113, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    {94, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    {67, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 1200},
    {89, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 1200},
    {90, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 4800},
    {93, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 4800},
    {112, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 4800},
    {132, F::Stuffed, 4800, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 4800},
    {199, F::Stuffed, 4800, true, 0, 0x8004, 0, "", false, A::CommonPath, {}, 19200},
    // Boot loaders that send "ISP" challenges at 115200 bit/s once the operator's service
    // function (or, for 95 and 129, their unframed wake request) starts them; 95 and 129 take
    // "VG" frames and the answer one byte per frame.
    {53, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    {54, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    {55, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    {68, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    {95, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    {129, F::Stuffed, 115200, false, 0, 0x8004, 0, "", false, A::CommonPath, {}, 115200},
    // The boot loader synchronised by the sixteen-byte pattern, started at power-on.
    {109, F::Stuffed, 4800, true, 0, 0x8004, 0, "", false},

    // ---- USB-serial devices that re-enumerate into their boot loader. ----
    // 310: its application ignores the line; the updater closing the port makes it restart
    // into a boot loader that takes unframed commands at 115200 bit/s and waits silently to be
    // identified. Behind a pseudo-terminal the close cannot be seen: there it starts in its
    // boot loader.
    {310, F::Unframed, 115200, true, 0, 0x8004, 0, "", false, A::PortClose, {}, 0, PowerOnStart::Quiet},

    // ---- USB HID devices whose link is not the plain report stream. ----
    // The checked network devices: their USB module hands the boot loader the command inside
    // each framed stream once it has been checked (usb_check_device.h).
    {39, F::Unframed, 115200, true, 1, 0x1004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    {100, F::Unframed, 115200, true, 1, 0x1004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    {308, F::Unframed, 115200, true, 1, 0x1004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    // The single-report types: the command at the start of each output report
    // (usb_single_report.h); 159 is the keypad bus adapter reached over USB.
    {138, F::Unframed, 115200, true, 1, 0x1004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    {159, F::Unframed, 115200, true, 1, 0x1004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    {189, F::Unframed, 115200, true, 1, 0x1004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},

    // ---- USB HID devices of the stream types, behind the HID stream link (usb_boot_loader.h). ----
    // 41: its boot loader takes the command bytes of each stream unframed and waits silently
    // to be identified.
    {41, F::Unframed, 115200, true, 0, 0x8004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    // 131, 144, 154, 191: the network modules' boot loaders take the commands their module
    // unpacks from the framed streams (usb_network_module.h) and wait silently as 41's does.
    {131, F::Unframed, 115200, true, 0, 0x8004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    {144, F::Unframed, 115200, true, 0, 0x8004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    {154, F::Unframed, 115200, true, 0, 0x8004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
    {191, F::Unframed, 115200, true, 0, 0x8004, 0, "", false, A::None, {}, 0, PowerOnStart::Quiet},
};

}  // namespace

const DeviceProfile* FindProfile(std::uint16_t type) {
  for (const DeviceProfile& p : kProfiles) {
    if (p.Type == type) return &p;
  }
  return nullptr;
}

std::string_view EntryKindText(AppEntryKind kind) {
  switch (kind) {
    case AppEntryKind::None: return "boot loader at power-on, no application entry";
    case AppEntryKind::WordEntry: return "entry string and parameter word";
    case AppEntryKind::ServiceFunction: return "service function started by the operator";
    case AppEntryKind::SpeedLadder: return "speed ladder, answer at 28800 bit/s";
    case AppEntryKind::BootRequest: return "boot request";
    case AppEntryKind::Challenge: return "challenge and response";
    case AppEntryKind::RequestThenFaster: return "request, then a faster boot loader";
    case AppEntryKind::RegionEntry: return "region entry strings";
    case AppEntryKind::WordCycle: return "word cycle over three rates";
    case AppEntryKind::FourTries: return "request, up to four tries";
    case AppEntryKind::GsmModule: return "GSM module, entry string and word";
    case AppEntryKind::GsmCountModule: return "GSM module, entry string and count byte";
    case AppEntryKind::StringAndAck: return "string and acknowledge";
    case AppEntryKind::Tester: return "tester string";
    case AppEntryKind::CardBus: return "addressed cards on the card bus";
    case AppEntryKind::CipherHandshake: return "enciphered handshake";
    case AppEntryKind::RequestThenKeyExchange: return "request, then the key exchange";
    case AppEntryKind::RequestThenPrompt: return "entry string, then a single prompt";
    case AppEntryKind::PlainRequest: return "plain request, then a single prompt";
    case AppEntryKind::TwoGenerations: return "two boot-loader generations";
    case AppEntryKind::PortClose: return "USB-serial, boot loader once the port is closed";
    case AppEntryKind::CommonPath: return "common boot-loader path: wake-up material or challenge";
  }
  return "";
}

std::string_view EntryFamiliesText() {
  static const std::string text = [] {
    // One line per entry family, in the order the profiles first name it.
    std::string lines;
    bool done[256] = {};
    for (const DeviceProfile& first : kProfiles) {
      const auto index = static_cast<std::size_t>(first.Entry);
      if (done[index]) continue;
      done[index] = true;
      std::string types;
      for (const DeviceProfile& p : kProfiles)
        if (p.Entry == first.Entry) types += (types.empty() ? "" : ", ") + std::to_string(p.Type);
      lines += "  " + std::string(EntryKindText(first.Entry)) + ": " + types + "\n";
    }
    return lines;
  }();
  return text;
}

std::string_view KnownTypesText() {
  static const std::string text = [] {
    std::string list;
    for (const DeviceProfile& p : kProfiles) list += (list.empty() ? "" : ", ") + std::to_string(p.Type);
    return list;
  }();
  return text;
}

}  // namespace quillon::sim
