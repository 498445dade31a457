/*
 * Drives the main window through its idle and busy looks using a virtual clock and an in-memory
 * link, both wired into a shared Context. The tests check geometry, captions, key handling, the
 * close rule, the title that follows the status board, and the widening for the file server. The
 * fixture points ctx at the link, clock and the window's own board before the window is
 * initialised and shown. It also replaces the port chooser with a counting stub that declines, so
 * Ctrl+P can be observed without a modal dialog. Each test changes ctx fields, calls AllEnable or
 * AllDisable, and reads the results back from ctx and the widgets.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/status_board_widget.h"
#include "app/tool_image.h"
#include "link/virtual_clock.h"
#include "protocol/memory_link.h"

namespace quillon {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, and window is constructed from ctx, so ctx has to come
  // first.
  Context ctx;
  TispFORM window{ctx, "1.08"};
  VirtualClock clock;
  // The link is built with the clock's address, so clock is declared before it.
  MemoryLink link{&clock};
  // Counts how often the window asked the chooser stub for a port.
  int portQuestions = 0;
  void SetUp() override {
    ctx.Serial = &link;
    ctx.Pump = &clock;
    // Board points into the window itself, so the window's messages and the tests' Board() calls
    // reach the same object.
    ctx.Board = &window.Info1->Board();
    // The stub declines by returning false, so pressing Program ends without a run and the window
    // falls back to idle.
    window.SetPortChooser([this] {
      ++portQuestions;
      return false;
    });
    window.Info1->Init();
    window.Info1->SetFontPointSize(10);
    // The board is cleared after the font size is set, because the board measures its width when
    // cleared; the column count therefore reflects the 10-point font.
    window.Info1->Board().Clear();
    window.show();
    // Showing the window and processing events first makes visibility and geometry real before any
    // test reads them; a child of an unshown window never reports isVisible as true.
    QApplication::processEvents();
  }
  // Delivers a close event straight to the window and reports whether its close handler accepted
  // it, so a refused close leaves the window open for the next step.
  bool Closes() {
    QCloseEvent close;
    QApplication::sendEvent(&window, &close);
    return close.isAccepted();
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Keys are sent to the check box rather than to the window, so these tests rely on the
    // window's key handling catching them from a child.
    QTest::keyClick(window.CBdonotscan, static_cast<Qt::Key>(key), modifiers);
  }
};

TEST_F(MainWindowTest, LayoutCaptionsAndHints) {
  EXPECT_EQ(window.size(), QSize(688, 414));
  EXPECT_EQ(window.windowTitle(), "QUILLON v1.08");
  // Pairs each widget with the geometry it must have relative to its parent.
  const struct {
    QWidget* widget;
    QRect place;
  } places[] = {
      {window.Info1, {8, 48, 672, 304}},        {window.Lver, {168, 7, 512, 33}},
      {window.Iprogram, {48, 8, 31, 31}},       {window.Istop, {88, 8, 31, 31}},
      {window.Iinfo, {128, 8, 31, 31}},         {window.CBman, {8, 352, 233, 17}},
      {window.CBdonotscan, {8, 369, 233, 17}},  {window.LBhiddevs, {88, 353, 593, 32}},
      {window.StatusBar1, {0, 390, 688, 24}},
  };
  // The object name in the failure message tells which widget is out of place.
  for (const auto& p : places) EXPECT_EQ(p.widget->geometry(), p.place) << p.widget->objectName().toStdString();
  EXPECT_EQ(window.CBman->text(), "&Manual firmware select");
  EXPECT_EQ(window.CBdonotscan->text(), "Do &not scan COM ports");
  EXPECT_EQ(window.Iprogram->toolTip(), "Program (Ctrl+P)");
  EXPECT_EQ(window.Istop->toolTip(), "Stop (ESC)");
  EXPECT_EQ(window.Iinfo->toolTip(), "Info (Ctrl+I)");
  // Before the first AllEnable, the info image, both check boxes and the hidden device list stay
  // hidden, and the list is also disabled.
  EXPECT_FALSE(window.Iinfo->isVisible());
  EXPECT_FALSE(window.CBman->isVisible());
  EXPECT_FALSE(window.CBdonotscan->isVisible());
  EXPECT_FALSE(window.LBhiddevs->isVisible());
  EXPECT_FALSE(window.LBhiddevs->isEnabled());
  EXPECT_EQ(window.StatusPanel0->width(), 456);
  EXPECT_TRUE(window.Lver->font().bold());
  EXPECT_EQ(window.Lver->font().pixelSize(), 15);
  // The timer already runs at 100 ms right after construction.
  EXPECT_EQ(window.ispTimer->interval(), 100);
  EXPECT_TRUE(window.ispTimer->isActive());
}

TEST_F(MainWindowTest, IdleAndBusyLooks) {
  // SeveralFirmwares is what makes the manual firmware box appear on the idle look.
  ctx.SeveralFirmwares = true;
  ctx.SelectedPort = "COM5";
  // ExitCode is still at its default and no run succeeded, so AllEnable forgets COM5.
  window.AllEnable();
  QApplication::processEvents();
  EXPECT_TRUE(window.Iprogram->IsEnabledImage());
  EXPECT_FALSE(window.Istop->IsEnabledImage());
  EXPECT_TRUE(window.Iinfo->IsEnabledImage());
  EXPECT_TRUE(window.CBman->isVisible());
  EXPECT_TRUE(window.Iinfo->isVisible());
  EXPECT_TRUE(window.CBdonotscan->isVisible());
  EXPECT_EQ(ctx.SelectedPort, "");  // no successful run: the port choice is forgotten

  // With false, the busy look lights only Stop and hides the check boxes, but the window still
  // takes input so ESC can reach Stop.
  window.AllDisable(false);
  EXPECT_FALSE(window.Iprogram->IsEnabledImage());
  EXPECT_TRUE(window.Istop->IsEnabledImage());
  EXPECT_FALSE(window.Iinfo->IsEnabledImage());
  EXPECT_FALSE(window.CBman->isVisible());
  EXPECT_FALSE(window.CBdonotscan->isVisible());
  EXPECT_TRUE(window.TakesInput());

  // With true, Stop is dimmed as well and input is refused until the next AllEnable.
  window.AllDisable(true);
  EXPECT_FALSE(window.Istop->IsEnabledImage());
  EXPECT_FALSE(window.TakesInput());
  window.AllEnable();
  EXPECT_TRUE(window.TakesInput());
}

TEST_F(MainWindowTest, SuccessfulRunKeepsThePort) {
  // Each of these exit codes counts as a successful run, so the port survives AllEnable as long as
  // no stop was requested.
  for (std::uint32_t code : {4u, 5u, 6u, 0x4106u}) {
    ctx.ExitCode = code;
    ctx.SelectedPort = "COM5";
    ctx.StopRequested = false;
    window.AllEnable();
    EXPECT_EQ(ctx.SelectedPort, "COM5") << code;
  }
  // A stop request wins over the exit code left by the loop: the port is forgotten, and AllEnable
  // also resets the flag.
  ctx.StopRequested = true;
  window.AllEnable();
  EXPECT_EQ(ctx.SelectedPort, "");
  EXPECT_FALSE(ctx.StopRequested);
}

TEST_F(MainWindowTest, KeysAndTheCloseRule) {
  window.AllEnable();
  // ESC without a run does nothing.
  Key(Qt::Key_Escape);
  EXPECT_FALSE(ctx.StopRequested);
  // An idle window accepts the close.
  EXPECT_TRUE(Closes());

  // During a run: closing is refused, ESC stops.
  window.AllDisable(false);
  // A non-zero countdown shows that ESC zeroes it, so any wait counting it down ends at once.
  ctx.Countdown = 700;
  // The busy window refuses to close.
  EXPECT_FALSE(Closes());
  Key(Qt::Key_Escape);
  EXPECT_TRUE(ctx.StopRequested);
  EXPECT_TRUE(ctx.TimedOut);
  EXPECT_EQ(ctx.Countdown, 0u);
  // Program is not available while busy.
  Key(Qt::Key_P, Qt::ControlModifier);
  // Ctrl+P is ignored while busy, so the chooser was never asked.
  EXPECT_EQ(portQuestions, 0);

  // Program starts a run: it asks for the port (declined here), and the window is idle again.
  window.AllEnable();
  EXPECT_TRUE(Closes());
  // From idle, Ctrl+P asks the chooser exactly once, and because the stub declines, the window
  // ends idle again.
  Key(Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(portQuestions, 1);
  EXPECT_TRUE(window.Iprogram->IsEnabledImage());
  EXPECT_TRUE(window.TakesInput());
}

TEST_F(MainWindowTest, InfoKeyOnlyWhenTheInfoImageIsShown) {
  int shown = 0;
  // Counts the calls to the info handler instead of opening an information window.
  window.SetInfoHandler([&] { ++shown; });
  window.AllEnable();
  Key(Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(shown, 0);
  window.ShowInfoImage();
  Key(Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(shown, 1);
  // After the information window the tools are idle again.
  EXPECT_TRUE(window.Iprogram->IsEnabledImage());
  EXPECT_TRUE(window.TakesInput());
}

TEST_F(MainWindowTest, VersionLabelShowsTwoLinesAndTheTitleFollowsTheBoard) {
  window.ShowVersionLabel("Keypad KP-20\r\n v1.02 2024-01-15 EN");
  // The label turns the CR LF pair into a single line break.
  EXPECT_EQ(window.Lver->text(), "Keypad KP-20\n v1.02 2024-01-15 EN");
  window.Info1->Board().AddLine("Erasing: block 3");
  // The text before the colon in "Erasing: block 3" is appended to the title after " - ".
  EXPECT_EQ(window.windowTitle(), "QUILLON v1.08 - Erasing");
  window.Info1->Board().ShowStatus("ok", 4, 2);
  // Showing a status puts the plain title back.
  EXPECT_EQ(window.windowTitle(), "QUILLON v1.08");
  // A picture of the window for people to look at.
  ctx.SeveralFirmwares = true;
  window.AllEnable();
  QApplication::processEvents();
  // The picture is written to the working directory, and nothing is asserted on it.
  window.grab().save("main_window.png");
}

TEST_F(MainWindowTest, WidenedForTheFileServerAndRestored) {
  const QSize form = window.size();
  const QPoint place = window.pos();
  const QRect board = window.Info1->geometry();
  const int version = window.Lver->width();
  const int bar = window.StatusBar1->width();
  const int panel = window.StatusPanel0->width();
  // All of these are recorded before widening so the restore can be compared with them.
  const int columns = window.Info1->Board().Columns();
  // Widening adds 216 pixels to the width of the form, board, version label, status bar and first
  // panel, while heights and the board's top-left stay put.
  window.WidenForFileServer();
  QApplication::processEvents();
  EXPECT_EQ(window.size(), QSize(form.width() + 216, form.height()));
  EXPECT_EQ(window.Info1->geometry(), QRect(board.topLeft(), QSize(board.width() + 216, board.height())));
  EXPECT_EQ(window.Lver->width(), version + 216);
  EXPECT_EQ(window.StatusBar1->width(), bar + 216);
  EXPECT_EQ(window.StatusPanel0->width(), panel + 216);
  // The board measures its new width when it is cleared, as the server does first.
  window.Info1->Board().Clear();
  // After the clear, the wider board fits more columns than it did at 688 pixels.
  EXPECT_GT(window.Info1->Board().Columns(), columns);
  window.WidenForFileServer();  // a second call changes nothing
  EXPECT_EQ(window.size().width(), form.width() + 216);
  window.RestoreAfterFileServer();
  QApplication::processEvents();
  EXPECT_EQ(window.size(), form);
  // Restoring also puts the window back at its old screen position, not only its old size.
  EXPECT_EQ(window.pos(), place);
  EXPECT_EQ(window.Info1->geometry(), board);
  EXPECT_EQ(window.Lver->width(), version);
  EXPECT_EQ(window.StatusBar1->width(), bar);
  EXPECT_EQ(window.StatusPanel0->width(), panel);
}

}  // namespace
}  // namespace quillon
