// The Stop button of the window, pressed while a real serial port carries a write: the
// simulated device runs as its own process behind a pseudo-terminal.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "app/status_board_widget.h"
#include "app/tool_image.h"
#include "firmware/firmware_set.h"
#include "firmware/loader.h"
#include "link/posix_serial.h"
#include "link/qt_event_pump.h"
#include "run/run.h"
#include "support/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

TEST(StopOverPseudoTerminal, StopPressedDuringProgrammingEndsTheRun) {
  test::ScratchDir dir;
  // The device holds an older firmware; the new one is long enough that its write takes
  // seconds at 115200 bit/s.
  const std::size_t length = 0x10000;
  const test::Bytes old = test::DescribedPayload(0, 88, "2.05", length);
  test::WriteFile(dir / "old.bin", old);
  const fs::path ports = dir.Path() / "ports";
  test::SimProcess sim(QUILLON_BIN_DIR, {"--type", "88", "--port-link", (ports / "COM7").string(), "--firmware", dir / "old.bin", "--kind",
                  "0"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(test::WaitForLink(ports / "COM7"));

  test::Harness h;
  Context& ctx = h.Ctx;
  h.Files.Executable = test::MakeBundle({{0, test::DescribedPayload(0, 88, "2.06", length)}});
  TispFORM window(ctx, "1.00");
  QtEventPump pump;
  PosixSerialLink serial(pump, [&](std::string_view name) { return (ports / std::string(name)).string(); });
  ctx.Serial = &serial;
  ctx.Pump = &pump;
  ctx.Board = &window.Info1->Board();
  window.Info1->Init();
  window.show();
  ReadFiles(ctx);
  ctx.ContainerIndex = 1;
  OpenFile(ctx);
  ASSERT_EQ(ctx.FirmwareImage.DeviceType, 88);

  // Once the write has really begun, the operator clicks Stop.
  bool pressed = false;
  bool stopAvailable = false;
  std::string lastLine;
  std::string log;
  window.Info1->Board().SetObserver([&](StatusBoardEvent event, std::string_view text, std::string_view line) {
    if (event == StatusBoardEvent::Line) log += "\n";
    if (event != StatusBoardEvent::Progress) log += std::string(line);
    if (event == StatusBoardEvent::Line) lastLine = std::string(text);
    if (event != StatusBoardEvent::Progress || pressed || lastLine.rfind("Programming", 0) != 0) return;
    if (std::stoi(std::string(text)) < 10) return;  // "NN%"
    pressed = true;
    QTimer::singleShot(0, &window, [&] {
      stopAvailable = window.Istop->IsEnabledImage() && window.TakesInput();
      QTest::mouseClick(window.Istop, Qt::LeftButton);
    });
  });
  window.SetPortChooser([] { return true; });
  // The device's version cannot be read from this sample image: the operator goes on.
  h.Dialogs.Replies = {BoxReply::Yes, BoxReply::Yes};
  ctx.SelectedPort = "COM7";
  ctx.ExitCode = 0;
  window.IprogramClick();

  EXPECT_TRUE(pressed) << "the write never reached 10%:\n" << log << "\n"
                       << (h.Dialogs.Messages.empty() ? "" : h.Dialogs.Messages.front());
  EXPECT_TRUE(stopAvailable);
  EXPECT_EQ(ctx.ExitCode & 0xFFu, 4u);
  EXPECT_EQ(window.Info1->Board().LastStatus(), "?");
  EXPECT_FALSE(serial.IsOpen());
  // The window is idle again.
  EXPECT_TRUE(window.Iprogram->IsEnabledImage());
  EXPECT_FALSE(window.Istop->IsEnabledImage());
}

}  // namespace
}  // namespace quillon
