/*
 * Builds the main window at a fixed size and ties its tools, shortcuts and USB device list to the
 * run code through the shared Context. AllDisable and AllEnable bracket each piece of work and
 * both clear the TimedOut and StopRequested flags; IprogramClick runs one update at a time. The
 * USB list comes from a HidDeviceList built on the HidController, refilled through its Changed
 * callback and rebuilt only when the device type or link kind changes. A 100 ms timer drives the
 * keep-alive.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <array>

#include "app/ansi_text.h"
#include "app/product_texts.h"
#include "app/status_board_widget.h"
#include "app/tool_image.h"
#include "devices/hid_types.h"
#include "devices/stage_types.h"
#include "protocol/isp.h"
#include "run/run.h"

namespace quillon {
namespace {

constexpr int kClientWidth = 688;
constexpr int kClientHeight = 414;
// The USB device list: its place when it shows at most two entries; each further entry adds
// a line above, up to a gap below the status board's top edge.
constexpr QRect kUsbListPlace{88, 353, 593, 32};
constexpr int kUsbListLine = 14;
constexpr int kUsbListBoardGap = 20;

}  // namespace

TispFORM::TispFORM(Context& ctx, const QString& versionText, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ctx_(ctx) {
  setObjectName("ispFORM");
  setFixedSize(kClientWidth, kClientHeight);
  client_ = new QWidget(this);
  client_->setGeometry(0, 0, kClientWidth, kClientHeight);

  Info1 = new StatusBoardWidget(client_);
  Info1->setObjectName("Info1");
  Info1->setGeometry(8, 48, 672, 304);

  Lver = new QLabel(client_);
  Lver->setObjectName("Lver");
  Lver->setGeometry(168, 7, 512, 33);
  Lver->setAlignment(Qt::AlignCenter);
  Lver->setAutoFillBackground(true);
  QFont labelFont("Courier New");
  labelFont.setStyleHint(QFont::TypeWriter);
  labelFont.setFixedPitch(true);
  labelFont.setPixelSize(15);
  labelFont.setBold(true);
  Lver->setFont(labelFont);

  const auto makeTool = [this](const char* name, int left, const char* hint) {
    auto* tool = new TToolImage(client_);
    tool->setObjectName(name);
    tool->setGeometry(left, 8, 31, 31);
    tool->setToolTip(hint);
    return tool;
  };
  Iprogram = makeTool("Iprogram", 48, "Program (Ctrl+P)");
  Istop = makeTool("Istop", 88, "Stop (ESC)");
  Iinfo = makeTool("Iinfo", 128, "Info (Ctrl+I)");
  connect(Iprogram, &TToolImage::clicked, this, &TispFORM::IprogramClick);
  connect(Istop, &TToolImage::clicked, this, &TispFORM::IstopClick);
  connect(Iinfo, &TToolImage::clicked, this, &TispFORM::IinfoClick);

  CBman = new QCheckBox("&Manual firmware select", client_);
  CBman->setObjectName("CBman");
  CBman->setGeometry(8, 352, 233, 17);
  CBdonotscan = new QCheckBox("Do &not scan COM ports", client_);
  CBdonotscan->setObjectName("CBdonotscan");
  CBdonotscan->setGeometry(8, 369, 233, 17);
  CBman->hide();
  CBdonotscan->hide();

  LBhiddevs = new QListWidget(client_);
  LBhiddevs->setObjectName("LBhiddevs");
  LBhiddevs->setGeometry(kUsbListPlace);
  LBhiddevs->setEnabled(false);
  LBhiddevs->hide();
  connect(LBhiddevs, &QListWidget::itemDoubleClicked, this, [this] { LBhiddevsSelect(); });

  StatusBar1 = new QStatusBar(client_);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setGeometry(0, kClientHeight - 24, kClientWidth, 24);
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(QString::fromUtf8(kStatusBarNotice.data(),
                                               static_cast<int>(kStatusBarNotice.size())));
  StatusPanel0->setFixedWidth(456);
  StatusPanel1 = new QLabel(" ");
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);
  StatusBar1->setEnabled(false);

  ispTimer = new QTimer(this);
  ispTimer->setObjectName("ispTimer");
  ispTimer->setInterval(100);
  connect(ispTimer, &QTimer::timeout, this, &TispFORM::ispTimerTimer);
  // The timer runs from construction on; its ticks do nothing until a keep-alive link is set, as
  // ispTimerTimer checks.
  ispTimer->start();

  // Caption and application title. The status board adds the current step to the title
  // during runs; the window title is what the task bar shows.
  caption_ = "QUILLON v" + versionText;
  setWindowTitle(caption_);
  Info1->SetCaption(caption_);
  Info1->SetTitleHandler([this](const QString& title) { setWindowTitle(title); });
  Iinfo->hide();

  // Centred, and raised by 200 pixels where the screen leaves room for it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    int top = (area.height() - kClientHeight) / 2;
    // Example: a work area 1040 high gives (1040 - 414) / 2 = 313, raised to 113; one 768 high
    // gives 177, too little room, so the window goes to the top.
    top = top > 199 ? top - 200 : 0;
    const int left = std::max(0, (area.width() - kClientWidth) / 2);
    move(area.left() + left, area.top() + top);
  }

  // The window sees keys before its controls.
  qApp->installEventFilter(this);
}

TispFORM::~TispFORM() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
  // The run's device goes with the controller.
  if (hidDevices_) hidDevices_->Release();
}

void TispFORM::SetHidController(std::unique_ptr<HidController> controller) {
  // The old list releases its device before its controller is replaced; clearing listedFor_ makes
  // FollowDeviceType rebuild even for an unchanged device type.
  if (hidDevices_) hidDevices_->Release();
  hidDevices_.reset();
  hidController_ = std::move(controller);
  listedFor_.reset();
  if (!hidController_) {
    ShowUsbDeviceEntries();
    return;
  }
  hidDevices_ = std::make_unique<HidDeviceList>(ctx_, *hidController_);
  hidDevices_->Changed = [this] { ShowUsbDeviceEntries(); };
  FollowDeviceType();
}

void TispFORM::HIDChange() {
  if (hidDevices_) hidDevices_->Rebuild();
  ShowUsbDeviceEntries();
}

void TispFORM::FollowDeviceType() {
  // The device type paired with whether the USB link is active; the list is rebuilt only when this
  // pair differs from the one last listed.
  const std::pair<std::uint16_t, bool> current{ctx_.FirmwareImage.DeviceType, HidLinkActive(ctx_)};
  if (listedFor_ == current) return;
  listedFor_ = current;
  HIDChange();
}

void TispFORM::ShowUsbDeviceEntries() {
  LBhiddevs->clear();
  // With no device list or no USB link the list stays empty and the status panel keeps its text.
  if (!hidDevices_ || !HidLinkActive(ctx_)) return;
  // Device strings are byte strings of the program's code page, as every other text.
  for (const HidDeviceList::Entry& entry : hidDevices_->Entries()) LBhiddevs->addItem(AnsiToQString(entry.Caption));
  StatusPanel1->setText(AnsiToQString(hidDevices_->StatusPanelText()));
  if (LBhiddevs->isVisible()) PlaceUsbDeviceList();
}

void TispFORM::PlaceUsbDeviceList() {
  // Grows upward with its bottom edge kept at 385: 5 entries give 3 * 14 = 42, top 311, height 74;
  // 25 entries would give top 31, held at the board's 48 + 20 = 68, height 317.
  const int beyondTwo = std::max(LBhiddevs->count() - 2, 0);
  const int top = std::max(kUsbListPlace.top() - kUsbListLine * beyondTwo, Info1->y() + kUsbListBoardGap);
  const int growth = kUsbListPlace.top() - top;
  LBhiddevs->setGeometry(kUsbListPlace.left(), top, kUsbListPlace.width(), kUsbListPlace.height() + growth);
}

void TispFORM::ShowUsbDeviceList(bool shown) {
  if (!shown) {
    LBhiddevs->hide();
    LBhiddevs->setEnabled(false);
    return;
  }
  PlaceUsbDeviceList();
  // Nothing is highlighted when shown, so LBhiddevsSelect does nothing until the operator
  // highlights an entry.
  LBhiddevs->clearSelection();
  LBhiddevs->setCurrentRow(-1);
  LBhiddevs->setEnabled(true);
  LBhiddevs->show();
  LBhiddevs->raise();
  LBhiddevs->setFocus();
}

void TispFORM::LBhiddevsSelect() {
  if (!hidDevices_) return;
  const QListWidgetItem* item = LBhiddevs->currentItem();
  // Only a highlighted entry: the focus alone makes the first entry current without it.
  if (item == nullptr || !item->isSelected()) return;
  // Rows follow the order of Entries(), as ShowUsbDeviceEntries added them, so the row number is
  // the entry's index.
  hidDevices_->Select(static_cast<std::size_t>(LBhiddevs->row(item)));
}

void TispFORM::ProcessMessages() { QCoreApplication::processEvents(); }

void TispFORM::AllDisable(bool everything) {
  if (CBdonotscan->isVisible()) CBdonotscan->setFocus();
  Iprogram->DisableImage("II_PROG");
  // While a run is in progress Stop (and ESC) always stay available, whatever stage the run
  // is in, so that the operator can end it.
  // Outside a run (loading, start-up without firmware, the Info window) it locks it all.
  const bool lockAll = everything && !runInProgress_;
  if (lockAll)
    Istop->DisableImage("II_STOP");
  else
    Istop->EnableImage("IA_STOP");
  Iinfo->DisableImage("II_INFO");
  CBman->hide();
  CBdonotscan->hide();
  // Disabling the client disables every control, and eventFilter then ignores every shortcut.
  if (lockAll) SetTakesInput(false);
  // Lets the window draw its new state before the caller goes on.
  ProcessMessages();
  // Cleared so that a stop or time-out left from before does not end the next wait at once.
  ctx_.TimedOut = false;
  ctx_.StopRequested = false;
}

void TispFORM::AllEnable() {
  Iprogram->EnableImage("IA_PROG");
  Istop->DisableImage("II_STOP");
  Iinfo->EnableImage("IA_INFO");
  CBman->setVisible(ctx_.SeveralFirmwares);
  if (ctx_.SeveralFirmwares) Iinfo->show();
  FollowDeviceType();
  const bool usb = HidLinkActive(ctx_);
  // Over a USB link the scan option shows only for the device types ShowsScanOption accepts.
  if (!usb || ShowsScanOption(ctx_.FirmwareImage.DeviceType)) CBdonotscan->show();
  SetTakesInput(true);
  ProcessMessages();
  // Low byte 4, 5 or 6 (the update was tried, the device already held the firmware, or it was
  // updated) keeps the port for the next run unless Stop was pressed; any other outcome, such as
  // 3, clears it.
  const std::uint32_t outcome = ctx_.ExitCode & 0xFFu;
  if ((outcome != 4 && outcome != 5 && outcome != 6) || ctx_.StopRequested) {
    // The port is chosen anew: the port dialog, too, forgets it, or its next showing would
    // check it again.
    if (portChoiceClearer_) portChoiceClearer_();
    ctx_.SelectedPort.clear();
    // Over USB the panel shows the device list's text, so it is left alone.
    if (!usb) StatusPanel1->setText(" ");
  }
  // Reset only after the test above, which needs StopRequested as the run left it.
  ctx_.TimedOut = false;
  ctx_.StopRequested = false;
}

void TispFORM::SetTakesInput(bool takesInput) { client_->setEnabled(takesInput); }

bool TispFORM::TakesInput() const { return client_->isEnabled(); }

void TispFORM::IprogramClick() {
  // A second click or Ctrl+P arriving while the run processes events is ignored.
  if (runInProgress_) return;
  runInProgress_ = true;
  // Input stays on for the run, so Stop and ESC reach the window; AllDisable during a run does not
  // lock it.
  SetTakesInput(true);
  ::quillon::IprogramClick(ctx_, *this);
  runInProgress_ = false;
  if (runEnded_) runEnded_();
}

void TispFORM::WidenForFileServer() {
  // A second call would save the widened layout, so it does nothing until RestoreAfterFileServer.
  if (beforeWidening_) return;
  // Taken before resizing, as WidenedWindowBox works from the old outer box.
  const QRect frame = frameGeometry();
  beforeWidening_ = SavedLayout{QRect(pos(), size()), client_->geometry(), Info1->geometry(), Lver->geometry(),
                                StatusBar1->geometry(), StatusPanel0->width()};
  const int more = kFileServerWidening;
  setFixedSize(width() + more, height());
  client_->resize(client_->width() + more, client_->height());
  Info1->resize(Info1->width() + more, Info1->height());
  Lver->resize(Lver->width() + more, Lver->height());
  StatusBar1->resize(StatusBar1->width() + more, StatusBar1->height());
  StatusPanel0->setFixedWidth(StatusPanel0->width() + more);
  // The outer box moves half the growth to the left, and back inside the screen.
  if (const QScreen* screen = this->screen()) {
    const WindowBox placed = WidenedWindowBox({frame.left(), frame.top(), frame.width(), frame.height()},
                                              screen->geometry().width(), screen->availableGeometry().height());
    move(placed.Left, placed.Top);
  }
}

void TispFORM::RestoreAfterFileServer() {
  if (!beforeWidening_) return;
  const SavedLayout saved = *beforeWidening_;
  beforeWidening_.reset();
  StatusPanel0->setFixedWidth(saved.Panel);
  StatusBar1->setGeometry(saved.Bar);
  Lver->setGeometry(saved.Version);
  Info1->setGeometry(saved.Info);
  client_->setGeometry(saved.Client);
  setFixedSize(saved.Form.size());
  move(saved.Form.topLeft());
}

void TispFORM::ShowStatusPanel(const std::string& text) { StatusPanel1->setText(AnsiToQString(text)); }

void TispFORM::HideInfoImage() { Iinfo->hide(); }

bool TispFORM::ManualFirmwareSelect() const { return CBman->isChecked(); }

void TispFORM::IstopClick() { IspStop(ctx_); }

void TispFORM::IinfoClick() {
  // Outside a run AllDisable(true) locks the whole window while the Info handler runs; AllEnable
  // reopens it and clears the stop flags.
  AllDisable(true);
  if (infoHandler_) infoHandler_();
  AllEnable();
}

void TispFORM::ShowVersionLabel(const std::string& text) {
  // The label breaks lines at "\n", so the text's "\r\n" line ends become that.
  Lver->setText(AnsiToQString(text).replace("\r\n", "\n"));
  // A firmware was loaded: its device type may take other USB devices.
  FollowDeviceType();
}

void TispFORM::ShowInfoImage() { Iinfo->show(); }

void TispFORM::ispTimerTimer() {
  if (keepAliveLink_ != nullptr) KeepAliveTick(ctx_, *keepAliveLink_);
}

bool TispFORM::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  // The application-wide filter also sees the keys of other top-level windows; only this window
  // and its children are handled.
  if (widget == nullptr || (widget != this && !isAncestorOf(widget)))
    return QWidget::eventFilter(watched, event);
  // While the client is disabled no shortcut works, not even ESC.
  if (!TakesInput()) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
  // Return or Enter on the USB list picks the highlighted entry and goes no further.
  if (watched == LBhiddevs && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
    LBhiddevsSelect();
    return true;
  }
  const auto available = [](const TToolImage* tool) { return tool->isVisible() && tool->IsEnabledImage(); };
  if (ctrl && key->key() == Qt::Key_I) {
    if (available(Iinfo)) IinfoClick();
    // A shortcut is consumed even when its tool is hidden or disabled, so no control acts on it.
    return true;
  }
  if (ctrl && key->key() == Qt::Key_P) {
    if (available(Iprogram)) IprogramClick();
    return true;
  }
  if (key->key() == Qt::Key_Escape) {
    if (available(Istop)) IstopClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TispFORM::closeEvent(QCloseEvent* event) {
  // No closing while a run is in progress.
  if (Istop->IsEnabledImage()) {
    event->ignore();
    return;
  }
  if (hidDevices_) hidDevices_->Release();
  event->accept();
}

}  // namespace quillon
