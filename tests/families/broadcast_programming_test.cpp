// The broadcast update of the keypad and reader buses against a scripted bus of modules in
// their boot loaders, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "devices/bus_types.h"
#include "families/bus/bus_procedures.h"
#include "protocol/isp.h"
#include "scripted_broadcast_bus.h"

namespace quillon {
namespace {

using broadcast_test::BusFamily;
using broadcast_test::EventBoard;
using broadcast_test::HostFrame;
using broadcast_test::Module;
using broadcast_test::ModuleFirmware;
using broadcast_test::ScriptedBus;

constexpr std::uint8_t kPrepareCode = 0xF1;
constexpr std::uint8_t kEraseCode = 0x8B;
constexpr std::uint8_t kBlockRequestCode = 0xF2;
constexpr std::uint8_t kWriteCode = 0x83;
constexpr std::uint8_t kRestartCode = 0xF4;
constexpr std::uint8_t kTagCode = 'I';

// The free address a reader bus's search found for the broadcasts.
constexpr std::uint16_t kReaderBroadcast = 0x8000 | 100;
constexpr std::int32_t kLineBps = 115200;
// A kind-1 payload of 4096 bytes: (4100 - 72) / 128 blocks in front of its tag.
constexpr std::size_t kPayloadLength = 4096;
constexpr std::uint32_t kKindOneBlocks = (kPayloadLength + 4 - 72) / 128;

std::uint32_t Le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | broadcast_test::At(s, at + i);
  return v;
}

std::vector<std::uint32_t> Range(std::uint32_t count) {
  std::vector<std::uint32_t> v(count);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

struct Bench {
  VirtualClock Clock;
  SimulatedWire Wire{Clock};
  ScriptedBus Bus;
  EventBoard Board;
  test::Harness H;
  Context& Ctx = H.Ctx;

  Bench(BusFamily family, std::uint16_t busType) : Bus(family) {
    Wire.Attach(&Bus);
    Wire.SetDeviceLine({kLineBps, 'N'});
    Ctx.Serial = &Wire;
    Ctx.Pump = &Clock;
    Ctx.Board = &Board;
    Ctx.SelectedPort = "COM1";
    Ctx.LinkChoice = 1;
    Ctx.FirmwareImage.DeviceType = busType;
    // The firmwares are in the store already; loading one does not enter it again.
    Ctx.SetMode = true;
    Ctx.BroadcastAddress = family == BusFamily::C ? kReaderBroadcast : kNoBusAddress;
    Wire.RSinitbps("COM1", kLineBps, 'N');
    Ctx.LastTick = Clock.TickCount();
  }

  // Stores a firmware of the type as the program carries it, and tells the bus what a module
  // holds once it has all of it. kind 2: header words total bytes and extra blocks.
  void AddFirmware(std::uint16_t type, int kind, std::size_t length = kPayloadLength,
                   std::uint32_t kindTwoBytes = 0, std::uint32_t kindTwoExtra = 0) {
    test::Bytes payload = test::DescribedPayload(kind, type, "2.00", length);
    std::string bytes(payload.begin(), payload.end());
    ModuleFirmware fw;
    const std::size_t containerLength = payload.size() + 4;
    if (kind == 1) {
      fw.Blocks = static_cast<std::uint32_t>((containerLength - 72) / 128);
      fw.Tag = bytes.substr(containerLength - 72, 4);
    } else if (kind == 2) {
      for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(kindTwoBytes >> (8 * i));
        bytes[static_cast<std::size_t>(4 + i)] = static_cast<char>(kindTwoExtra >> (8 * i));
      }
      fw.Blocks = Le32(bytes, 0) / 128 + Le32(bytes, 4);
      fw.Tag = {bytes[11], bytes[10], bytes[9], bytes[8]};
    }
    fw.Bytes = bytes;
    Bus.Firmware[type] = fw;
    StoreSlot& slot = Ctx.FirmwareStore.Slots[static_cast<std::size_t>(Ctx.FirmwareStore.SlotCount++)];
    slot.Type = type;
    slot.ContainerLength = static_cast<std::int32_t>(containerLength);
    slot.ContainerKind = static_cast<std::uint8_t>(kind);
    std::memcpy(slot.Bytes.data(), bytes.data(), bytes.size());
    slot.Bytes.NoteWritten(bytes.size());
  }

  // A module found on the bus and listed; checked and enabled unless told otherwise.
  Module& AddModule(std::uint16_t address, std::uint16_t type, bool checked = true, bool enabled = true) {
    Ctx.BusModuleTable[address].Type = type;
    Ctx.ModuleList.Items.push_back({"module", address, enabled, checked});
    Module& m = Bus.Modules.emplace_back();
    m.Address = address;
    m.Type = type;
    return m;
  }

  std::int32_t Result(std::uint16_t address) const { return Ctx.BusModuleTable[address].Result; }
  std::uint32_t NowMs() { return Clock.TickCount(); }
  void Run() { programSelectedModules(Ctx); }

  // Ends the run with Stop delayMs after the n-th (0-based) frame with code; StopAtMs then says when.
  void StopAfter(std::uint8_t code, int n, std::uint32_t delayMs) {
    Bus.OnFrame = [this, code, n, delayMs, seen = 0](const HostFrame& f) mutable {
      if (f.Code() != code || seen++ != n) return;
      Clock.After(delayMs, [this] {
        StopAtMs = NowMs();
        IspStop(Ctx);
      });
    };
  }
  std::uint32_t StopAtMs = 0;

  // The progress steps shown on the first line with this text.
  std::vector<std::string> ProgressOfLine(const std::string& text) const {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& e : Board.Events) {
      if (e.rfind("line:", 0) == 0) {
        if (in) break;
        in = e == "line:" + text;
        continue;
      }
      if (in && e.rfind("progress:", 0) == 0) out.push_back(e);
    }
    return out;
  }
};

std::string BlockBytes(const ScriptedBus& bus, std::uint16_t type, std::uint32_t block) {
  return bus.Firmware.at(type).Bytes.substr(block * 128u, 128);
}

// Two modules of one type on each bus: the first asks for every block, the second heard them
// all and is complete at its first request. Every block goes out once, as a broadcast.
TEST(BroadcastProgramming, TwoModulesOfOneTypeShareEveryBroadcast) {
  struct Case {
    BusFamily Family;
    std::uint16_t Type;
    std::uint16_t First;
    std::uint16_t Second;
    std::string Title;
    std::uint32_t RestartPeriodMs;
  };
  const Case cases[] = {
      {BusFamily::B, 159, 5, 9, "Writing to memory", 350},
      {BusFamily::C, 190, 3, 4, "Writing to memory", 1000},
      {BusFamily::A, 193, 0x101, 0x102, "Programming", 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    Bench b(c.Family, c.Type);
    b.AddFirmware(c.Type, 1);
    b.AddModule(c.First, c.Type);
    b.AddModule(c.Second, c.Type);
    b.Run();

    EXPECT_FALSE(b.Ctx.TimedOut);
    EXPECT_EQ(b.Result(c.First), 6);
    EXPECT_EQ(b.Result(c.Second), 6);
    EXPECT_EQ(b.Bus.WrittenBlocks(), Range(kKindOneBlocks));
    EXPECT_EQ(b.Bus.Sent(kBlockRequestCode, c.Second).size(), 1u);
    EXPECT_EQ(b.Bus.Sent(kBlockRequestCode, c.First).size(), 2u);
    EXPECT_EQ(b.Bus.Sent(kPrepareCode, c.First).size(), 1u);
    EXPECT_EQ(b.Bus.Sent(kPrepareCode, c.Second).size(), 1u);
    EXPECT_EQ(b.Bus.Find(c.First)->TagRequests, 1);
    EXPECT_EQ(b.Bus.Find(c.Second)->TagRequests, 1);
    // Erase, blocks and restart are broadcasts: on the reader bus to the free address.
    for (std::uint8_t code : {kEraseCode, kWriteCode, kRestartCode}) {
      const std::vector<HostFrame> frames = b.Bus.Sent(code);
      ASSERT_FALSE(frames.empty()) << int{code};
      for (const HostFrame& f : frames) {
        EXPECT_TRUE(f.Broadcast) << int{code};
        if (c.Family == BusFamily::C) {
          EXPECT_EQ(f.Address, kReaderBroadcast & 0x7F);
        }
      }
    }
    EXPECT_EQ(b.Bus.Sent(kEraseCode).size(), 1u);
    EXPECT_EQ(b.Bus.Sent(kRestartCode).size(), 1u);
    EXPECT_EQ(b.Bus.Sent(kWriteCode)[7].Message.substr(4), BlockBytes(b.Bus, c.Type, 7));
    EXPECT_EQ(b.Board.Lines(),
              (std::vector<std::string>{"Preparing", "Erasing", c.Title, "Restarting", "Verifying"}));
    EXPECT_EQ(std::count(b.Board.Events.begin(), b.Board.Events.end(), "status:ok"), 5);
    // The restart wait: sixty periods of the bus type before the first tag request.
    const std::uint64_t restartUs = b.Bus.Sent(kRestartCode).front().AtUs;
    const std::uint64_t firstTagUs = b.Bus.Sent(kTagCode).front().AtUs;
    EXPECT_GE(firstTagUs - restartUs, 60u * c.RestartPeriodMs * 1000u);
    EXPECT_LT(firstTagUs - restartUs, (60u * c.RestartPeriodMs + 500u) * 1000u);
  }
}

// A module that misses broadcast blocks asks for them again; only those go out a second time.
TEST(BroadcastProgramming, MissedBlocksAreAskedForAgain) {
  Bench b(BusFamily::B, 159);
  b.AddFirmware(159, 1);
  b.AddModule(5, 159);
  Module& deaf = b.AddModule(6, 159);
  deaf.MissOnce = {3, 4, 20};
  b.Run();

  EXPECT_EQ(b.Result(5), 6);
  EXPECT_EQ(b.Result(6), 6);
  std::vector<std::uint32_t> expected = Range(kKindOneBlocks);
  expected.insert(expected.end(), {3, 4, 20});
  EXPECT_EQ(b.Bus.WrittenBlocks(), expected);
  EXPECT_EQ(deaf.Tag, b.Bus.Firmware.at(159).Tag);
}

// Blocks are counted and sent as each kind of image gives them: kind 1 up to its tag, kind 2
// from its header (bytes / 128 + extra blocks).
TEST(BroadcastProgramming, BlockCountOfEachKind) {
  struct Case {
    int Kind;
    std::uint32_t Bytes;
    std::uint32_t Extra;
    std::uint32_t Blocks;
  };
  const Case cases[] = {{1, 0, 0, kKindOneBlocks}, {2, 3000, 2, 25}, {2, 128, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Blocks);
    Bench b(BusFamily::C, 190);
    b.AddFirmware(190, c.Kind, kPayloadLength, c.Bytes, c.Extra);
    b.AddModule(3, 190);
    b.Run();
    EXPECT_EQ(b.Result(3), 6);
    EXPECT_EQ(b.Bus.WrittenBlocks(), Range(c.Blocks));
    const std::vector<std::string> programming = b.ProgressOfLine("Writing to memory");
    ASSERT_FALSE(programming.empty());
    EXPECT_EQ(programming.back(), "progress:" + std::to_string(c.Blocks) + "/" + std::to_string(c.Blocks));
  }
}

// Two module types: the image of the first pending module in list order is loaded, that group
// is finished up to its verification, then the other type follows. Unchecked and disabled
// modules take no part.
TEST(BroadcastProgramming, ModuleTypesAreServedOneAfterTheOther) {
  Bench b(BusFamily::C, 190);
  b.AddFirmware(190, 1, kPayloadLength);
  b.AddFirmware(217, 1, kPayloadLength + 256);
  b.AddModule(5, 217);
  b.AddModule(3, 190);
  b.AddModule(7, 217);
  b.AddModule(9, 217, false);
  b.AddModule(11, 190, true, false);
  // A list line whose object is no bus address takes no part either.
  b.Ctx.ModuleList.Items.push_back({"stray", 2000, true, true});
  b.Run();

  EXPECT_FALSE(b.Ctx.TimedOut);
  EXPECT_EQ(b.Result(5), 6);
  EXPECT_EQ(b.Result(7), 6);
  EXPECT_EQ(b.Result(3), 6);
  EXPECT_EQ(b.Result(9), 0);
  EXPECT_EQ(b.Result(11), 0);
  EXPECT_TRUE(b.Bus.Sent(kPrepareCode, 9).empty());
  EXPECT_TRUE(b.Bus.Sent(kPrepareCode, 11).empty());
  EXPECT_EQ(b.Ctx.FirmwareImage.DeviceType, 190);

  const std::vector<HostFrame> erases = b.Bus.Sent(kEraseCode);
  ASSERT_EQ(erases.size(), 2u);
  ASSERT_EQ(b.Bus.Sent(kRestartCode).size(), 2u);
  // Group 217 from its prepare to its verification, all before group 190 is prepared.
  EXPECT_LT(b.Bus.FirstIndex(kPrepareCode, 5), b.Bus.FirstIndex(kEraseCode));
  EXPECT_LT(b.Bus.FirstIndex(kPrepareCode, 7), b.Bus.FirstIndex(kEraseCode));
  EXPECT_LT(b.Bus.LastIndex(kTagCode, 5), b.Bus.FirstIndex(kPrepareCode, 3));
  EXPECT_LT(b.Bus.LastIndex(kTagCode, 7), b.Bus.FirstIndex(kPrepareCode, 3));
  // Each group's blocks are its own image's.
  const std::vector<std::uint32_t> written = b.Bus.WrittenBlocks();
  const std::uint32_t blocks217 = (kPayloadLength + 256 + 4 - 72) / 128;
  std::vector<std::uint32_t> expected = Range(blocks217);
  const std::vector<std::uint32_t> second = Range(kKindOneBlocks);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(written, expected);
  const std::vector<HostFrame> writes = b.Bus.Sent(kWriteCode);
  EXPECT_EQ(writes.front().Message.substr(4), BlockBytes(b.Bus, 217, 0));
  EXPECT_EQ(writes[blocks217].Message.substr(4), BlockBytes(b.Bus, 190, 0));
  EXPECT_EQ(b.Board.Lines(), (std::vector<std::string>{"Preparing", "Erasing", "Writing to memory", "Restarting",
                                                      "Verifying", "Preparing", "Erasing", "Writing to memory",
                                                      "Restarting", "Verifying"}));
}

// After the restart the tag decides: a module that kept its old firmware is an error even
// though it reported all blocks; an image of a kind without blocks or tag fails every module.
TEST(BroadcastProgramming, TagAfterRestartDecides) {
  {
    Bench b(BusFamily::B, 159);
    b.AddFirmware(159, 1);
    b.AddModule(5, 159);
    b.AddModule(6, 159).KeepsOldTag = true;
    b.Run();
    EXPECT_FALSE(b.Ctx.TimedOut);
    EXPECT_EQ(b.Result(5), 6);
    EXPECT_EQ(b.Result(6), 4);
  }
  {
    Bench b(BusFamily::B, 159);
    b.AddFirmware(159, 0, 0x8000);
    b.AddModule(5, 159);
    b.AddModule(6, 159);
    b.Run();
    EXPECT_FALSE(b.Ctx.TimedOut);
    EXPECT_EQ(b.Result(5), 4);
    EXPECT_EQ(b.Result(6), 4);
    EXPECT_TRUE(b.Bus.WrittenBlocks().empty());
    EXPECT_EQ(b.Bus.Sent(kTagCode).size(), 2u);
  }
}

// A block at or above 8192 is sent at its offset but not counted for the progress.
TEST(BroadcastProgramming, BlocksBeyondTheCountedOnesAreSentUncounted) {
  Bench b(BusFamily::C, 190);
  b.AddFirmware(190, 1);
  Module& m = b.AddModule(3, 190);
  // The highest block number a module can name, and a run that goes past it.
  m.ExtraRuns = {{9000, 1}, {8191, 2}, {0xFFFF, 2}};
  b.Run();

  EXPECT_EQ(b.Result(3), 6);
  const std::vector<HostFrame> writes = b.Bus.Sent(kWriteCode);
  ASSERT_GE(writes.size(), 5u);
  EXPECT_EQ(writes[0].Message.substr(0, 4), std::string("\x83\x11\x94\x00", 4));
  EXPECT_EQ(writes[1].Message.substr(0, 4), std::string("\x83\x0F\xFF\x80", 4));
  EXPECT_EQ(writes[2].Message.substr(0, 4), std::string("\x83\x10\x00\x00", 4));
  EXPECT_EQ(writes[3].Message.substr(0, 4), std::string("\x83\x7F\xFF\x80", 4));
  EXPECT_EQ(writes[4].Message.substr(0, 4), std::string("\x83\x80\x00\x00", 4));
  EXPECT_EQ(writes[4].Message.size(), 132u);
  // 9000, 8192 and the last two uncounted, 8191 counted: the last step is one past the
  // image's blocks.
  const std::vector<std::string> programming = b.ProgressOfLine("Writing to memory");
  const std::string total = "/" + std::to_string(kKindOneBlocks);
  ASSERT_GE(programming.size(), 5u);
  EXPECT_EQ(programming[0], "progress:0" + total);
  EXPECT_EQ(programming[1], "progress:1" + total);
  EXPECT_EQ(programming[2], "progress:1" + total);
  EXPECT_EQ(programming[4], "progress:1" + total);
  EXPECT_EQ(programming.back(), "progress:" + std::to_string(kKindOneBlocks + 1) + total);
}

// The gap behind each block: 50 ms, 120 ms in slow mode.
TEST(BroadcastProgramming, GapBehindEachBlock) {
  struct Case {
    bool Slow;
    std::uint64_t GapMs;
  };
  for (const Case c : {Case{false, 50}, Case{true, 120}}) {
    SCOPED_TRACE(c.Slow);
    Bench b(BusFamily::B, 159);
    b.Ctx.Options.SlowMode = c.Slow;
    b.AddFirmware(159, 1);
    b.AddModule(5, 159);
    b.Run();
    const std::vector<HostFrame> writes = b.Bus.Sent(kWriteCode);
    ASSERT_EQ(writes.size(), kKindOneBlocks);
    for (std::size_t i = 1; i < writes.size(); ++i) {
      const std::uint64_t gapUs = writes[i].AtUs - writes[i - 1].AtUs;
      EXPECT_GE(gapUs, c.GapMs * 1000);
      EXPECT_LT(gapUs, (c.GapMs + 5) * 1000);
    }
  }
}

// The reader bus's adapter: no prepare, its erase and blocks end their waits on "+", its
// restart wait ends when it identifies itself again, and the verification compares its tag.
TEST(BroadcastProgramming, ReaderAdapter) {
  for (const bool oldTag : {false, true}) {
    SCOPED_TRACE(oldTag);
    Bench b(BusFamily::C, kReaderAdapterType);
    b.Ctx.BroadcastAddress = kReaderConfigurationAddress;
    b.Ctx.KeepAliveCounter = 1;
    b.AddFirmware(kReaderAdapterType, 1);
    Module& adapter = b.AddModule(kReaderConfigurationAddress, kReaderAdapterType);
    adapter.Adapter = true;
    adapter.KeepsOldTag = oldTag;
    std::uint16_t keepAliveDuringErase = 99;
    b.Bus.OnFrame = [&](const HostFrame& f) {
      if (f.Code() == kEraseCode) keepAliveDuringErase = b.Ctx.KeepAliveCounter;
    };
    const int opensBefore = b.Wire.Opens();
    b.Run();

    EXPECT_TRUE(b.Bus.Sent(kPrepareCode).empty());
    EXPECT_EQ(keepAliveDuringErase, 0);
    EXPECT_EQ(b.Ctx.KeepAliveCounter, 1);
    for (const HostFrame& f : b.Bus.Frames) {
      EXPECT_FALSE(f.Broadcast);
      EXPECT_EQ(f.Address, kReaderConfigurationAddress);
    }
    const std::uint64_t eraseUs = b.Bus.Sent(kEraseCode).front().AtUs;
    const std::uint64_t firstRequestUs = b.Bus.Sent(kBlockRequestCode).front().AtUs;
    EXPECT_GE(firstRequestUs - eraseUs, b.Bus.AdapterEraseUs);
    EXPECT_LT(firstRequestUs - eraseUs, b.Bus.AdapterEraseUs + 100'000);
    const std::vector<HostFrame> writes = b.Bus.Sent(kWriteCode);
    ASSERT_EQ(writes.size(), kKindOneBlocks);
    for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_LT(writes[i].AtUs - writes[i - 1].AtUs, 30'000u);
    // The restart: identification until it answers, with the port reopened in between.
    EXPECT_FALSE(b.Bus.Sent('Y').empty());
    EXPECT_GT(b.Wire.Opens(), opensBefore);
    EXPECT_GT(b.Bus.Sent(kTagCode).front().AtUs, b.Bus.Sent(kRestartCode).front().AtUs + b.Bus.RestartUs);
    if (oldTag) {
      EXPECT_EQ(b.Result(kReaderConfigurationAddress), 4);
      EXPECT_TRUE(b.Ctx.TimedOut);
    } else {
      EXPECT_EQ(b.Result(kReaderConfigurationAddress), 6);
      EXPECT_FALSE(b.Ctx.TimedOut);
      EXPECT_EQ(b.Board.Events.back(), "status:ok");
    }
  }
}

// Stop during the erase, the serving of the second group and the restart ends the update at
// once; modules not complete keep Result 0.
TEST(BroadcastProgramming, StopEndsTheUpdateAtOnce) {
  struct Case {
    std::string Phase;
    std::uint8_t Code;
    int Occurrence;
    std::uint32_t DelayMs;
    std::int32_t First;  // Result of the module of the first group
    std::int32_t Second;
  };
  const Case cases[] = {
      {"erase", kEraseCode, 0, 1000, 0, 0},
      {"serving", kWriteCode, kKindOneBlocks + 4, 10, 6, 0},
      {"restart", kRestartCode, 0, 3000, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Phase);
    Bench b(BusFamily::C, 190);
    b.AddFirmware(190, 1);
    b.AddFirmware(217, 1);
    b.AddModule(3, 190);
    b.AddModule(4, 217);
    b.StopAfter(c.Code, c.Occurrence, c.DelayMs);
    b.Run();

    EXPECT_TRUE(b.Ctx.StopRequested);
    ASSERT_NE(b.StopAtMs, 0u);
    EXPECT_LE(b.NowMs() - b.StopAtMs, 100u);
    EXPECT_EQ(b.Result(3), c.First);
    EXPECT_EQ(b.Result(4), c.Second);
    for (const HostFrame& f : b.Bus.Frames) EXPECT_LE(f.AtUs, std::uint64_t{b.StopAtMs} * 1000 + 1000);
  }
}

// Nobody watches an unattended run: a module that keeps asking for blocks, or never answers
// the block request, is given up within the bound and stays not updated; the modules before
// it are done.
TEST(BroadcastProgramming, UnattendedRunGivesUpAModuleThatNeverCompletes) {
  enum class Flag { Unattended, FullAuto, OperatorAbsent };
  for (const Flag flag : {Flag::Unattended, Flag::FullAuto, Flag::OperatorAbsent}) {
    for (const bool silent : {false, true}) {
      SCOPED_TRACE(static_cast<int>(flag) * 10 + silent);
      Bench b(BusFamily::B, 159);
      b.Ctx.Unattended = flag == Flag::Unattended;
      b.Ctx.FullAuto = flag == Flag::FullAuto;
      b.Ctx.OperatorAbsent = flag == Flag::OperatorAbsent;
      b.AddFirmware(159, 1);
      b.AddModule(5, 159);
      Module& stuck = b.AddModule(6, 159);
      stuck.NeverCompletes = !silent;
      stuck.NeverAnswersBlockRequest = silent;
      b.Run();

      EXPECT_TRUE(b.Ctx.TimedOut);
      EXPECT_FALSE(b.Ctx.StopRequested);
      EXPECT_EQ(b.Result(5), 6);
      EXPECT_EQ(b.Result(6), 0);
      EXPECT_EQ(b.Board.Events.back(), "status:ERROR");
      EXPECT_LT(b.NowMs(), kUnattendedWaitLimitMs + 30'000);
      // Given up only after a generous time or number of requests.
      if (silent) {
        EXPECT_GE(b.NowMs(), kUnattendedWaitLimitMs);
      } else {
        EXPECT_GT(stuck.BlockRequests, static_cast<int>(4 * kKindOneBlocks));
      }
    }
  }
}

// An unattended run does not wait for ever for a module's tag after the restart: a module
// that never answers is not updated, and the others are verified as usual.
TEST(BroadcastProgramming, UnattendedRunGivesUpATagThatNeverComes) {
  Bench b(BusFamily::C, 190);
  b.Ctx.FullAuto = true;
  b.AddFirmware(190, 1);
  b.AddModule(3, 190).NeverAnswersTag = true;
  b.AddModule(4, 190);
  b.Run();
  EXPECT_FALSE(b.Ctx.TimedOut);
  EXPECT_EQ(b.Result(3), 4);
  EXPECT_EQ(b.Result(4), 6);
  EXPECT_GE(b.NowMs(), kUnattendedWaitLimitMs);
  EXPECT_LT(b.NowMs(), kUnattendedWaitLimitMs + 90'000);
  EXPECT_EQ(b.Bus.Find(4)->TagRequests, 1);
  EXPECT_EQ(b.Board.Events.back(), "status:ok");
}

// With an operator at the window the module is served for as long as it asks, until Stop.
TEST(BroadcastProgramming, AttendedRunServesUntilStop) {
  Bench b(BusFamily::B, 159);
  b.AddFirmware(159, 1);
  b.AddModule(5, 159);
  Module& stuck = b.AddModule(6, 159);
  stuck.NeverCompletes = true;
  const std::uint32_t stopMs = kUnattendedWaitLimitMs + 60'000;
  b.Clock.After(stopMs, [&] { IspStop(b.Ctx); });
  b.Run();
  EXPECT_TRUE(b.Ctx.StopRequested);
  EXPECT_GE(b.NowMs(), stopMs);
  EXPECT_GT(stuck.BlockRequests, static_cast<int>(20 * kKindOneBlocks));
  EXPECT_EQ(b.Result(6), 0);
}

// A prepare request that is refused or never answered: four attempts, then the question; No
// stops the run before anything is erased.
TEST(BroadcastProgramming, PrepareRefusedAndDeclined) {
  for (const std::string answer : {"-", ""}) {
    SCOPED_TRACE(answer);
    Bench b(BusFamily::B, 159);
    b.AddFirmware(159, 1);
    b.AddModule(5, 159);
    b.AddModule(6, 159).PrepareAnswer = answer;
    b.Run();
    EXPECT_TRUE(b.Ctx.TimedOut);
    EXPECT_TRUE(b.Ctx.StopRequested);
    EXPECT_EQ(b.H.Dialogs.Messages, std::vector<std::string>{"Error - try again ?"});
    EXPECT_EQ(b.Bus.Sent(kPrepareCode, 5).size(), 1u);
    EXPECT_EQ(b.Bus.Sent(kPrepareCode, 6).size(), 4u);
    EXPECT_TRUE(b.Bus.Sent(kEraseCode).empty());
    EXPECT_EQ(b.Result(5), 0);
    EXPECT_EQ(b.Result(6), 0);
  }
}

}  // namespace
}  // namespace quillon
