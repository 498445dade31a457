// The port chooser panel and the "Choose port" dialog, driven as the operator would while
// the dialog's modal loop runs. Ports come from a folder of links made for each test; a
// fake link decides which of them open, and a fake pump keeps its own time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/port_dialog.h"
#include "core/context.h"
#include "app/port_panel.h"
#include "link/event_pump.h"
#include "devices/link_offers.h"
#include "link/port_registry.h"
#include "link/serial_link.h"

namespace quillon {
namespace {

// Records the calls the panel makes, in order, into a log it shares with the pump.
class FakeLink final : public SerialLink {
 public:
  // The log is shared with FakePump, so the order of opens, closes, pumps and sleeps can be
  // checked as one sequence; the fixture owns it.
  explicit FakeLink(std::vector<std::string>& log) : log_(log) {}

  // A name outside this set fails to open, which the panel shows as a held or missing port.
  std::set<std::string> Openable;   // the ports that open; every other one is held or gone
  std::vector<std::string> Opened;  // every name RSopen was asked for

  bool IsOpen() const { return !openPort_.empty(); }

  // Each request is logged as "open <name> <bps> <parity>", for example "open COM1 115200 N".
  // Opening a port outside Openable leaves the link closed, even if another port was open before.
  bool RSopen(std::string_view name, std::int32_t bps, char parity) override {
    log_.push_back("open " + std::string(name) + " " + std::to_string(bps) + " " + parity);
    Opened.emplace_back(name);
    openPort_ = Openable.count(std::string(name)) == 1 ? std::string(name) : std::string();
    return IsOpen();
  }
  void RSdone() override {
    log_.emplace_back("done");
    openPort_.clear();
  }
  // Every other serial call fails the test, because the chooser should only open and close ports.
  bool RSinitbps(const std::string&, std::int32_t, char) override { return Unexpected("RSinitbps"); }
  bool RSread(std::uint8_t&) override { return Unexpected("RSread"); }
  void RSadd(std::string_view) override { Unexpected("RSadd"); }
  void RSflush() override { Unexpected("RSflush"); }
  void RSwrite(std::string_view) override { Unexpected("RSwrite"); }
  void RSclear(std::uint16_t) override { Unexpected("RSclear"); }
  void WaitInput(std::uint32_t) override { Unexpected("WaitInput"); }
  bool RSgetCTS() override { return Unexpected("RSgetCTS"); }
  void RSsetDTR() override { Unexpected("RSsetDTR"); }
  void RSclrDTR() override { Unexpected("RSclrDTR"); }
  void RSsetRTS() override { Unexpected("RSsetRTS"); }
  void RSclrRTS() override { Unexpected("RSclrRTS"); }
  // LastStatus answers 0 without failing, so the panel may read it freely.
  std::int32_t LastStatus() const override { return 0; }
  bool PortPresent(const std::string&) const override { return Unexpected("PortPresent"); }
  const std::string& OpenPort() const override { return openPort_; }
  // Baud and parity are only reported while a port is open.
  std::int32_t OpenBaud() const override { return IsOpen() ? 115200 : 0; }
  char OpenParity() const override { return IsOpen() ? 'N' : '\0'; }

 private:
  // Records a non-fatal failure and returns false; the void overrides simply ignore that value.
  static bool Unexpected(const char* what) {
    ADD_FAILURE() << "the port chooser called " << what;
    return false;
  }

  std::vector<std::string>& log_;
  std::string openPort_;
};

// Time moves only when the panel sleeps or waits, so the elapsed time can be checked exactly;
// ProcessMessages only logs "pump".
class FakePump final : public EventPump {
 public:
  explicit FakePump(std::vector<std::string>& log) : log_(log) {}

  // Returns the milliseconds accumulated since construction, starting from zero.
  std::uint32_t TickCount() override { return now_; }
  void ProcessMessages() override { log_.emplace_back("pump"); }
  // Waiting advances time but is not logged, unlike Sleep.
  void WaitReadable(int, std::uint32_t ms) override { now_ += ms; }
  void Sleep(std::uint32_t ms) override {
    log_.push_back("sleep " + std::to_string(ms));
    now_ += ms;
  }

 private:
  std::vector<std::string>& log_;
  std::uint32_t now_ = 0;
};

// The serial devices of the machine itself: the registry lists them after the ports folder's
// COM entries (their names sort after "COM"), and the fake link never opens them.
std::vector<std::string> MachinePorts() {
  // Only the count of these names is used, so the full panel list can be checked without knowing
  // which serial devices the machine has.
  std::vector<std::string> names = RegistryPortNames(PortSources{});
  SortPortNames(names);
  return names;
}

std::vector<QString> Captions(const TPortPanel& panel) {
  std::vector<QString> captions;
  // Index 0 is the "none" button, followed by the ports in panel order.
  for (const QRadioButton* button : panel.PortButtons) captions.push_back(button->text());
  return captions;
}

class PortDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // QUILLON_PORTS_DIR is pointed at the temporary folder so the registry lists only the links
    // made by AddPorts, plus the machine's own ports. The previous value is saved so TearDown can
    // put it back.
    ASSERT_TRUE(ports_.isValid());
    hadPortsDir_ = qEnvironmentVariableIsSet("QUILLON_PORTS_DIR");
    oldPortsDir_ = qgetenv("QUILLON_PORTS_DIR");
    qputenv("QUILLON_PORTS_DIR", ports_.path().toLocal8Bit());
    manual.setChecked(false);
    // Both boxes start unchecked, so no test sees another test's choices.
    doNotScan.setChecked(false);
  }

  void TearDown() override {
    // The dialog is destroyed before the variable is restored. The variable is then restored, or
    // unset if it was absent, rather than left empty.
    dialog.reset();
    if (hadPortsDir_)
      qputenv("QUILLON_PORTS_DIR", oldPortsDir_);
    else
      qunsetenv("QUILLON_PORTS_DIR");
  }

  void AddPorts(std::initializer_list<const char*> names) {
    // Each port is a symbolic link to /dev/null named after the port; on failure the assertion
    // stops the test and shows the name.
    for (const char* name : names)
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), ports_.filePath(QString::fromLatin1(name))))
          << name;
  }
  // Deleting the link removes the port from the next listing.
  void RemovePort(const char* name) { ASSERT_TRUE(QDir(ports_.path()).remove(QString::fromLatin1(name))); }

  TISP_RS& Dialog() {
    // The dialog is built lazily so a test can set ctx, options or the link first. Later calls
    // reuse it, so state from one Choose carries into the next.
    if (!dialog)
      dialog = std::make_unique<TISP_RS>(ctx, options, link, pump, MainWindowOptions{&manual, &doNotScan});
    return *dialog;
  }

  // Runs ChoosePort; action answers the dialog while it is modal and must close it.
  bool Choose(const std::function<void(TISP_RS&)>& action) {
    TISP_RS& form = Dialog();
    bool answered = false;
    // A zero-delay timer fires only once ChoosePort's modal loop processes events. It checks the
    // dialog really is the active modal window and runs the action. If the dialog is still visible
    // afterwards, it closes it with -1 so a faulty action fails instead of hanging.
    QTimer::singleShot(0, &form, [&] {
      if (QApplication::activeModalWidget() != &form) {
        ADD_FAILURE() << "the port dialog is not the modal window";
        form.done(-1);
        return;
      }
      answered = true;
      action(form);
      if (form.isVisible()) {
        ADD_FAILURE() << "the port dialog is still open";
        form.done(-1);
      }
    });
    const bool chosen = form.ChoosePort();
    // A false answered means ChoosePort returned without ever running the modal loop.
    EXPECT_TRUE(answered);
    return chosen;
  }

  // Index 0 is "none", and 1 onwards follow the sorted ports; at() throws on a missing button.
  QRadioButton* Button(std::size_t index) { return Dialog().PortsPanel->PortButtons.at(index); }

  // The log is declared before link and pump, because both hold references to it.
  std::vector<std::string> log;
  Context ctx;
  LinkOptions options;
  FakeLink link{log};
  FakePump pump{log};
  // These two boxes stand in for the main window's check boxes and reach the dialog through
  // MainWindowOptions.
  QCheckBox manual{QStringLiteral("&Manual firmware select")};
  QCheckBox doNotScan{QStringLiteral("Do &not scan COM ports")};
  std::unique_ptr<TISP_RS> dialog;
  // The list is computed when the fixture is constructed, which is before SetUp points the ports
  // folder at the temporary directory.
  const std::vector<std::string> machine = MachinePorts();

 private:
  // The folder is removed together with its links when the fixture is destroyed.
  QTemporaryDir ports_;
  bool hadPortsDir_ = false;
  QByteArray oldPortsDir_;
};

TEST_F(PortDialogTest, LayoutCaptionsAndPlace) {
  AddPorts({"COM1"});
  ctx.FirmwareImage.DeviceType = 1;
  Choose([](TISP_RS& form) {
    EXPECT_EQ(form.objectName(), QStringLiteral("ISP_RS"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Choose port"));
    EXPECT_EQ(form.size(), QSize(280, 172));
    EXPECT_EQ(form.minimumSize(), QSize(280, 172));
    EXPECT_EQ(form.maximumSize(), QSize(280, 172));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    const QRect area = form.screen()->availableGeometry();
    // The dialog is centred on the available screen area, allowing one pixel for rounding.
    EXPECT_LE(std::abs(form.geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(form.geometry().center().y() - area.center().y()), 1);

    struct Control {
      const char* name;
      QRect place;
      const char* caption;
    };
    // The panel has no caption and is not a button, so only its geometry is compared.
    const Control controls[] = {
        {"PortsPanel", {14, 8, 98, 124}, nullptr},
        {"CBslow", {128, 8, 137, 17}, "&Slow mode"},
        {"CBrst", {128, 25, 137, 17}, "&Restart"},
        {"CBrs485", {128, 42, 137, 17}, "Us&e RS-485"},
        {"CBdirectRS", {128, 59, 137, 17}, "&Direct connection"},
        {"CBmeridan2expanders", {128, 110, 137, 17}, "&MERIDAN 2 expanders"},
        {"Bscan", {14, 139, 98, 25}, "S&can"},
        {"Bok", {124, 139, 53, 25}, "&Ok"},
        {"Bcancel", {184, 139, 88, 25}, "Cance&l"},
    };
    for (const Control& control : controls) {
      const auto* widget = form.findChild<QWidget*>(QString::fromLatin1(control.name));
      ASSERT_NE(widget, nullptr) << control.name;
      EXPECT_EQ(widget->geometry(), control.place) << control.name;
      if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        EXPECT_EQ(button->text(), QString::fromLatin1(control.caption)) << control.name;
      }
    }
    // Ok is the default button, so Enter confirms.
    EXPECT_TRUE(form.Bok->isDefault());
    EXPECT_TRUE(form.Bscan->isVisible());
    form.Bcancel->click();
  });
}

TEST_F(PortDialogTest, PortsAreSortedAndCarryAccessKeys) {
  // The names are added out of order; the list sorts them by number, so COM10 comes after COM3
  // rather than after COM1.
  AddPorts({"COM10", "COM2", "COM1", "COM3"});
  link.Openable = {"COM1", "COM2", "COM3", "COM10"};
  const std::vector<std::string> machinePorts = machine;
  Choose([&machinePorts](TISP_RS& form) {
    const TPortPanel& panel = *form.PortsPanel;
    EXPECT_EQ(panel.size(), QSize(98, 124));
    // PortCount counts the folder's ports plus the machine's, and there is one more button for
    // "none".
    ASSERT_EQ(panel.PortCount, static_cast<std::int32_t>(4 + machinePorts.size()));
    ASSERT_EQ(panel.PortButtons.size(), static_cast<std::size_t>(panel.PortCount) + 1);
    const std::vector<std::string> names(panel.PortNames.begin(), panel.PortNames.begin() + 4);
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM10"}));
    const std::vector<QString> captions = Captions(panel);
    // The access key goes before each port name's last character, so COM10 becomes "COM1&0", while
    // the first button reads "&none".
    EXPECT_EQ(std::vector<QString>(captions.begin(), captions.begin() + 5),
              (std::vector<QString>{"&none", "COM&1", "COM&2", "COM&3", "COM1&0"}));
    for (std::size_t i = 0; i < panel.PortButtons.size(); ++i)
      EXPECT_EQ(panel.PortButtons[i]->geometry(), QRect(8, static_cast<int>(i) * 18 + 8, 64, 17)) << i;
    // "none" is checked when the dialog opens without a chosen port.
    EXPECT_TRUE(panel.PortButtons[0]->isChecked());
    form.Bcancel->click();
  });
}

TEST_F(PortDialogTest, ListWithoutAccessKeysKeepsThePanelSize) {
  AddPorts({"COM2", "COM1"});
  // A panel on its own, without a dialog, shows the listing in isolation.
  TPortPanel panel(ctx, link, pump);
  panel.resize(150, 60);
  ctx.SelectedPort = "COM2";
  // Going by the geometry checked below, buttons are placed at x 4 and y 2 + 21·i, each 20 high,
  // so the step is one more than the height. With false, the ports get no access key, and "none"
  // becomes "non&e".
  panel.ListPorts(4, 2, false, 20);
  EXPECT_EQ(panel.size(), QSize(150, 60));
  // Listing forgets the selected port, even though COM2 is still listed.
  EXPECT_TRUE(ctx.SelectedPort.empty());
  const std::vector<QString> captions = Captions(panel);
  ASSERT_GE(captions.size(), 3u);
  EXPECT_EQ(std::vector<QString>(captions.begin(), captions.begin() + 3),
            (std::vector<QString>{"non&e", "COM1", "COM2"}));
  for (std::size_t i = 0; i < panel.PortButtons.size(); ++i)
    EXPECT_EQ(panel.PortButtons[i]->geometry(), QRect(4, static_cast<int>(i) * 21 + 2, 64, 20)) << i;
  // Nothing is opened while listing.
  EXPECT_TRUE(log.empty());
}

TEST_F(PortDialogTest, ProbeOpensEachPortBetweenSettlingPauses) {
  AddPorts({"COM2", "COM1"});
  // Only COM1 opens, so COM2 must come out disabled.
  link.Openable = {"COM1"};
  TPortPanel panel(ctx, link, pump);
  panel.ListPorts(0, 0, true, 0);
  // All buttons are disabled first; the probe then enables the ones that open.
  panel.DisablePorts();
  for (const QRadioButton* button : panel.PortButtons) EXPECT_FALSE(button->isEnabled());

  panel.CheckAvail(false);

  // One settling pause is four pumps with three 8 ms sleeps between them, 24 ms in all.
  const std::vector<std::string> settle = {"pump", "sleep 8", "pump", "sleep 8", "pump", "sleep 8", "pump"};
  std::vector<std::string> expected;
  // For each listed name, the link is closed, the port is opened at 115200 N, the link settles, is
  // closed and settles again; one last close and settle follow the loop.
  for (const std::string& name : panel.PortNames) {
    expected.emplace_back("done");
    expected.push_back("open " + name + " 115200 N");
    expected.insert(expected.end(), settle.begin(), settle.end());
    expected.emplace_back("done");
    expected.insert(expected.end(), settle.begin(), settle.end());
  }
  expected.emplace_back("done");
  expected.insert(expected.end(), settle.begin(), settle.end());
  EXPECT_EQ(log, expected);
  EXPECT_FALSE(link.IsOpen());
  // Two pauses per port plus a final one, 24 ms each; with only COM1 and COM2 listed that makes 5
  // × 24 = 120 ms.
  EXPECT_EQ(pump.TickCount(), 24u * static_cast<std::uint32_t>(2 * panel.PortCount + 1));

  ASSERT_GE(panel.PortButtons.size(), 3u);
  // "none" is always enabled, while the ports follow the outcome of the probe.
  EXPECT_TRUE(panel.PortButtons[0]->isEnabled());
  EXPECT_TRUE(panel.PortButtons[1]->isEnabled());   // COM1
  EXPECT_FALSE(panel.PortButtons[2]->isEnabled());  // COM2 is held
}

TEST_F(PortDialogTest, HeldPortIsDisabledAndCannotBeConfirmed) {
  AddPorts({"COM1", "COM2"});
  link.Openable = {"COM1"};
  ctx.FirmwareImage.DeviceType = 27;
  const bool chosen = Choose([this](TISP_RS& form) {
    EXPECT_TRUE(Button(1)->isEnabled());
    EXPECT_FALSE(Button(2)->isEnabled());
    EXPECT_FALSE(form.Bok->isEnabled());  // "none" is checked

    // Checking a disabled button programmatically still marks it, but Ok stays disabled because
    // the port did not open.
    form.PortsPanel->CheckButton(2);
    EXPECT_TRUE(Button(2)->isChecked());
    EXPECT_FALSE(form.Bok->isEnabled());

    // A click on an open port sets SelectedPort at once, before Ok is pressed.
    Button(1)->click();
    EXPECT_EQ(ctx.SelectedPort, "COM1");
    EXPECT_TRUE(form.Bok->isEnabled());
    form.Bok->click();
  });
  EXPECT_TRUE(chosen);
  EXPECT_EQ(ctx.SelectedPort, "COM1");
  // LinkChoice becomes 1 only after the choice is confirmed.
  EXPECT_EQ(ctx.LinkChoice, 1);
  EXPECT_FALSE(ctx.StopRequested);
  // The probe leaves no port open behind the chosen one.
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(PortDialogTest, ExtraEntryIsEnabledWithoutBeingOpened) {
  AddPorts({"COM1"});
  link.Openable = {"COM1"};
  ctx.FirmwareImage.DeviceType = 159;
  // Set before ChoosePort so the listing appends this entry as the last button, with its name and
  // access key taken as written.
  Dialog().PortsPanel->ExtraPort = "&USB";
  const bool chosen = Choose([this](TISP_RS& form) {
    const TPortPanel& panel = *form.PortsPanel;
    const auto last = static_cast<std::size_t>(panel.PortCount);
    EXPECT_EQ(panel.PortNames.back(), "&USB");
    EXPECT_EQ(panel.PortButtons[last]->text(), QStringLiteral("&USB"));
    EXPECT_TRUE(panel.PortButtons[last]->isEnabled());
    panel.PortButtons[last]->click();
    EXPECT_TRUE(form.Bok->isEnabled());
    form.Bok->click();
  });
  EXPECT_TRUE(chosen);
  EXPECT_EQ(ctx.SelectedPort, "&USB");
  // The extra entry is selectable but is never probed: only the folder's ports are opened.
  EXPECT_EQ(link.Opened.front(), "COM1");
  EXPECT_EQ(std::count(link.Opened.begin(), link.Opened.end(), "&USB"), 0);
}

TEST_F(PortDialogTest, PortFromTheCommandLineSkipsTheDialog) {
  AddPorts({"COM1"});
  // The dialog exists from start-up on; the command line sets the port after that.
  TISP_RS& form = Dialog();
  ctx.FirmwareImage.DeviceType = 159;  // could be reached over USB
  ctx.SelectedPort = "COM5";
  ctx.LinkChoice = 0;
  // Closes the dialog should it appear, so that the test fails instead of hanging.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&form] {
    ADD_FAILURE() << "the dialog was shown";
    form.done(-1);
  });
  // The guard fires only if an event loop runs, which happens only if ChoosePort shows the dialog
  // modally.
  guard.start(0);
  // With a port already set, ChoosePort returns true without showing the dialog, sets LinkChoice
  // to 1 and opens nothing.
  EXPECT_TRUE(form.ChoosePort());
  EXPECT_EQ(ctx.LinkChoice, 1);
  EXPECT_EQ(ctx.SelectedPort, "COM5");
  EXPECT_FALSE(ctx.StopRequested);
  EXPECT_TRUE(link.Opened.empty());
}

TEST_F(PortDialogTest, NoScanHidesScanAndOpensNothing) {
  AddPorts({"COM1", "COM2"});
  // With "Do not scan" checked, the Scan button is hidden, no probe runs and every port button
  // stays enabled.
  doNotScan.setChecked(true);
  const bool chosen = Choose([this](TISP_RS& form) {
    EXPECT_FALSE(form.Bscan->isVisible());
    for (const QRadioButton* button : form.PortsPanel->PortButtons)
      EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    Button(2)->click();
    form.Bok->click();
  });
  EXPECT_TRUE(chosen);
  EXPECT_EQ(ctx.SelectedPort, "COM2");
  // An empty log shows that not a single open, close, pump or sleep took place.
  EXPECT_TRUE(log.empty());
}

TEST_F(PortDialogTest, ReopeningKeepsTheChosenPortWhileItIsListed) {
  AddPorts({"COM1", "COM2", "COM3"});
  link.Openable = {"COM1", "COM2", "COM3"};
  ASSERT_TRUE(Choose([this](TISP_RS& form) {
    Button(2)->click();
    form.Bok->click();
  }));
  ASSERT_EQ(ctx.SelectedPort, "COM2");

  // The next run asks again.
  ctx.SelectedPort.clear();
  EXPECT_TRUE(Choose([this](TISP_RS& form) {
    // The dialog checks COM2 again, gives it focus and puts it back into SelectedPort, so Ok is
    // ready.
    EXPECT_TRUE(Button(2)->isChecked());
    EXPECT_EQ(form.focusWidget(), Button(2));
    EXPECT_EQ(ctx.SelectedPort, "COM2");
    EXPECT_TRUE(form.Bok->isEnabled());
    // A new scan keeps it too.
    link.Opened.clear();
    form.Bscan->click();
    // Scan probes again; Opened was emptied just before, so any entry in it comes from this scan.
    EXPECT_FALSE(link.Opened.empty());
    EXPECT_TRUE(Button(2)->isChecked());
    EXPECT_TRUE(form.Bok->isEnabled());
    form.Bok->click();
  }));
  EXPECT_EQ(ctx.SelectedPort, "COM2");

  // Once the port is gone, "none" is checked and Ok waits for a choice.
  ctx.SelectedPort.clear();
  RemovePort("COM2");
  EXPECT_FALSE(Choose([](TISP_RS& form) {
    EXPECT_TRUE(form.PortsPanel->PortButtons[0]->isChecked());
    EXPECT_FALSE(form.Bok->isEnabled());
    form.Bcancel->click();
  }));
}

// The main window's idle look after a run: unless the run ended with an outcome of 4, 5 or 6
// and was not stopped, the port is chosen anew, so the dialog comes back with "none" checked
// and Ok waiting for a choice. After an update the port stays chosen for the next run.
TEST_F(PortDialogTest, PortIsChosenAnewAfterAFailedOrStoppedRun) {
  AddPorts({"COM1", "COM2"});
  link.Openable = {"COM1", "COM2"};
  // The window shares ctx with the dialog, so AllEnable acts on the same port choice.
  TispFORM window(ctx, QStringLiteral("1.08"));
  // AllEnable calls this hook when it forgets the port, so the dialog's "none" check matches the
  // cleared ctx.
  window.SetPortChoiceClearer([this] { Dialog().PortsPanel->CheckNone(); });
  const struct {
    const char* name;
    std::uint32_t exitCode;
    bool stopped;
    bool kept;
  } cases[] = {
      {"device not reached", 3, false, false},
      {"stopped", 6, true, false},
      {"updated", 6, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.SelectedPort.clear();
    ctx.StopRequested = false;
    ASSERT_TRUE(Choose([this](TISP_RS& form) {
      Button(2)->click();
      form.Bok->click();
    }));
    // The outcome is set between the choice and AllEnable, just as a finished run would leave it.
    ctx.ExitCode = c.exitCode;
    ctx.StopRequested = c.stopped;
    window.AllEnable();
    // The kept case needs no dialog: COM2 stays checked and Ok stays enabled for the next run.
    if (c.kept) {
      EXPECT_EQ(ctx.SelectedPort, "COM2");
      EXPECT_TRUE(Button(2)->isChecked());
      EXPECT_TRUE(dialog->Bok->isEnabled());
      continue;
    }
    EXPECT_TRUE(ctx.SelectedPort.empty());
    // Choosing anew reopens the dialog with "none" checked, so cancelling returns false.
    EXPECT_FALSE(Choose([this](TISP_RS& form) {
      EXPECT_TRUE(Button(0)->isChecked());
      EXPECT_TRUE(ctx.SelectedPort.empty());
      EXPECT_FALSE(form.Bok->isEnabled());
      form.Bcancel->click();
    }));
  }
}

TEST_F(PortDialogTest, ClosingWithoutOkClearsTheChoice) {
  AddPorts({"COM1"});
  link.Openable = {"COM1"};
  ctx.FirmwareImage.DeviceType = 1;  // offers "&Slow mode" and "&Restart"
  // Three ways to leave without Ok: the Cancel button, Esc sent to a port button, and closing the
  // window.
  const std::pair<const char*, std::function<void(TISP_RS&)>> closers[] = {
      {"Cancel", [](TISP_RS& form) { form.Bcancel->click(); }},
      {"Esc", [](TISP_RS& form) { QTest::keyClick(form.PortsPanel->PortButtons.at(1), Qt::Key_Escape); }},
      {"close", [](TISP_RS& form) { form.close(); }},
  };
  for (const auto& [how, close] : closers) {
    SCOPED_TRACE(how);
    // These are reset before each closer, because closing without Ok clears them.
    options.SlowMode = true;
    options.Restart = true;
    manual.setChecked(true);
    ctx.SelectedPort.clear();
    ctx.StopRequested = false;
    const bool chosen = Choose([this, &close](TISP_RS& form) {
      EXPECT_TRUE(form.CBslow->isChecked());
      EXPECT_TRUE(form.CBrst->isChecked());
      Button(1)->click();
      EXPECT_EQ(ctx.SelectedPort, "COM1");
      close(form);
    });
    // Leaving without Ok returns false, forgets the port, requests a stop, clears the slow and
    // restart options, their boxes and the manual box, and checks "none" again.
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(ctx.SelectedPort.empty());
    EXPECT_TRUE(ctx.StopRequested);
    EXPECT_FALSE(options.SlowMode);
    EXPECT_FALSE(options.Restart);
    EXPECT_FALSE(dialog->CBslow->isChecked());
    EXPECT_FALSE(dialog->CBrst->isChecked());
    EXPECT_FALSE(manual.isChecked());
    EXPECT_EQ(dialog->PortsPanel->CheckedIndex(), 0);
  }
}

TEST_F(PortDialogTest, Rs485IsOfferedOnlyFor199Alone) {
  struct Case {
    std::vector<std::uint16_t> present;
    bool rs485Before;
    bool rs485Visible;
    bool rs485After;
    bool restartVisible;  // follows the framing: 30199 restarts, 199 does not
  };
  // Each case gives the present types, the RS-485 option before, whether its box shows, the option
  // after, and whether Restart shows. The box shows for 199 alone and for 199 with 159, keeping
  // the prior state; otherwise it is hidden and the option ends off. Restart shows only while the
  // box is shown and unchecked.
  const std::vector<Case> cases = {
      {{199}, false, true, false, true},      {{199}, true, true, true, false},
      {{199, 159}, false, true, false, true}, {{199, 200}, true, false, false, false},
      {{193}, false, false, false, false},    {{}, true, false, false, false},
  };
  ctx.FirmwareImage.DeviceType = 199;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.present) + (c.rs485Before ? " on" : " off"));
    // The present types are reset for each case so the earlier cases leave no bits behind.
    ctx.PresentTypes = PresentTypeFlags();
    for (std::uint16_t type : c.present) ctx.PresentTypes.Set(type);
    options.UseRs485 = c.rs485Before;
    EXPECT_FALSE(Choose([&c](TISP_RS& form) {
      EXPECT_EQ(form.CBrs485->isVisible(), c.rs485Visible);
      EXPECT_EQ(form.CBrs485->isChecked(), c.rs485After);
      EXPECT_EQ(form.CBrst->isVisible(), c.restartVisible);
      form.Bcancel->click();
    }));
    // Cancelling leaves UseRs485 equal to the box state, whereas slow mode and restart are cleared
    // on cancel.
    EXPECT_EQ(options.UseRs485, c.rs485After);
  }
}

TEST_F(PortDialogTest, OptionsOfferedPerDeviceType) {
  struct Case {
    std::uint16_t type;
    bool slow;
    bool restart;
    bool direct;
    bool meridan2;
  };
  const Case cases[] = {
      {1, true, true, false, false},
      {94, false, true, true, false},
      {159, true, false, false, false},
      {166, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ctx.FirmwareImage.DeviceType = c.type;
    // The same start state is used for every type; per the checks, slow mode shows checked only
    // where it is offered, and direct connection stays checked whether it is shown or not.
    options = LinkOptions{true, false, false, true, true};
    EXPECT_FALSE(Choose([&c](TISP_RS& form) {
      EXPECT_EQ(form.CBslow->isVisible(), c.slow);
      EXPECT_EQ(form.CBslow->isChecked(), c.slow);  // hidden means unchecked
      EXPECT_EQ(form.CBrst->isVisible(), c.restart);
      EXPECT_EQ(form.CBdirectRS->isVisible(), c.direct);
      EXPECT_TRUE(form.CBdirectRS->isChecked());  // left to the run
      EXPECT_EQ(form.CBmeridan2expanders->isVisible(), c.meridan2);
      EXPECT_FALSE(form.CBmeridan2expanders->isChecked());  // cleared every time
      EXPECT_FALSE(form.CBrs485->isVisible());
      form.Bcancel->click();
    }));
    // After a cancel, the expander option is always off, while the direct connection option is
    // left on for the run.
    EXPECT_FALSE(options.Meridan2Expanders);
    EXPECT_TRUE(options.DirectConnection);
  }
}

}  // namespace
}  // namespace quillon
