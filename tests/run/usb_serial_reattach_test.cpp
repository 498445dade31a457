// Whole updates of USB-serial devices whose port re-enumerates on the virtual clock: 43, 87,
// 96, 98 and 130 restart onto a new port once their boot loader says it is ready, 310 when the
// updater closes its port while its application runs.
#include <gtest/gtest.h>

#include "inline_entry_support.h"

#include "protocol/isp.h"

namespace quillon {
namespace {

using run_test::InlineRun;

TEST(UsbSerialReattach, DevicesWhosePortReenumeratesAreUpdated) {
  for (const int t : {43, 87, 96, 98, 130, 310}) {
    const auto type = static_cast<std::uint16_t>(t);
    SCOPED_TRACE(type);
    InlineRun e(type);
    e.Run();
    const run_test::RunBoard& board = e.Bench.Board;
    EXPECT_EQ(e.Bench.Ctx.ExitCode, 6u) << board.Text() << "\n" << e.Bench.Device->SummaryJson();
    EXPECT_TRUE(e.Written());
    EXPECT_GE(e.Bench.Device->Stats().PortGone, 1);
    // 87 asks the operator to unplug and plug its cable, and marks each done.
    EXPECT_EQ(board.Has("Unplug the USB cable | ok"), type == 87) << board.Text();
    EXPECT_EQ(board.Has("Plug the USB cable | ok"), type == 87) << board.Text();
  }
}

TEST(UsbSerialReattach, APortThatNeverComesBackEndsTheRunAfterItsTime) {
  struct Case {
    std::uint16_t Type;
    std::uint32_t StopAtMs;  // the operator presses Stop (0 = never)
    std::uint64_t MinMs, MaxMs;
  } cases[] = {{43, 0, 58000, 62000}, {43, 10000, 10000, 10300}, {310, 0, 1000, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Type << " stop at " << c.StopAtMs);
    InlineRun e(c.Type);
    e.Device.NeverReturn = true;
    if (c.StopAtMs != 0) e.Bench.Clock.After(c.StopAtMs, [&e] { IspStop(e.Bench.Ctx); });
    e.Run();
    EXPECT_EQ(e.Bench.Ctx.ExitCode, 3u) << e.Bench.Board.Text();
    EXPECT_GE(e.Bench.NowMs(), c.MinMs);
    EXPECT_LE(e.Bench.NowMs(), c.MaxMs) << e.Bench.Board.Text() << e.Bench.Device->SummaryJson();
    EXPECT_EQ(e.Bench.Device->Stats().BlocksWritten, 0);
  }
}

TEST(UsbSerialReattach, ARepeatPassWhosePortDidNotComeBackEndsWithFour) {
  // 208 is confirmed by a repeat pass without a wait; its port is gone (for good, or back
  // under another name) when that pass opens it: the update began, so the outcome stays 4.
  for (const char* returnAs : {"", "COM9"}) {
    SCOPED_TRACE(returnAs);
    InlineRun e(208, {"1", "FULLAUTO"});
    e.Bench.Unattended(true);
    e.Device.StartInApplication = false;
    e.Device.VanishMs = 1000;
    e.Device.NeverReturn = *returnAs == '\0';
    e.Device.ReturnAs = returnAs;
    e.Run();
    EXPECT_EQ(e.Bench.Ctx.ExitCode, 4u) << e.Bench.Board.Text();
    EXPECT_TRUE(e.Bench.Board.Has("Port COM1 cannot be opened: no such device | ERROR")) << e.Bench.Board.Text();
    EXPECT_TRUE(e.Written());
  }
}

}  // namespace
}  // namespace quillon
