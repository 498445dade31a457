/*
 * Builds the "Choose port" dialog: a TPortPanel for the port list, plus five option boxes that
 * MakeOption binds to LinkOptions fields, so every toggle writes straight through to the options.
 * The constructor lists the ports once without probing them (FormCreate). Each show started from
 * code lists and probes them again through FormShow, and Scan repeats that step. ChoosePort is the
 * entry point for a run. It skips the dialog when a port is already selected; otherwise it
 * refreshes the captions, the options and which boxes the loaded device type is offered, runs the
 * dialog modally, and turns the outcome into SelectedPort, LinkChoice and StopRequested.
 */
#include "app/port_dialog.h"

#include <cstddef>
#include <initializer_list>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "core/context.h"
#include "app/dialog_support.h"
#include "app/port_panel.h"

namespace quillon {
namespace {

constexpr int kClientWidth = 280;
constexpr int kClientHeight = 172;
constexpr int kOptionLeft = 128;
constexpr int kOptionWidth = 137;
constexpr int kOptionHeight = 17;

QCheckBox* MakeOption(QWidget* dialog, const char* name, int top, bool& state) {
  auto* box = new QCheckBox(dialog);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(kOptionLeft, top, kOptionWidth, kOptionHeight);
  // The lambda captures state by reference, so the LinkOptions field must outlive the dialog.
  // Every toggle writes the new state into it, including setChecked calls made by the code below.
  QObject::connect(box, &QCheckBox::toggled, dialog, [&state](bool checked) { state = checked; });
  return box;
}

}  // namespace

TISP_RS::TISP_RS(Context& ctx, LinkOptions& options, SerialLink& link, EventPump& pump,
                 MainWindowOptions mainOptions, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      PortsPanel(new TPortPanel(ctx, link, pump, this)),
      CBslow(MakeOption(this, "CBslow", 8, options.SlowMode)),
      CBrst(MakeOption(this, "CBrst", 25, options.Restart)),
      CBrs485(MakeOption(this, "CBrs485", 42, options.UseRs485)),
      CBdirectRS(MakeOption(this, "CBdirectRS", 59, options.DirectConnection)),
      CBmeridan2expanders(MakeOption(this, "CBmeridan2expanders", 110, options.Meridan2Expanders)),
      Bscan(new QPushButton(this)),
      Bok(new QPushButton(this)),
      Bcancel(new QPushButton(this)),
      ctx_(ctx),
      options_(options),
      mainOptions_(mainOptions) {
  setObjectName(QStringLiteral("ISP_RS"));
  setFont(DialogFont(11));
  setFixedSize(kClientWidth, kClientHeight);

  PortsPanel->setObjectName(QStringLiteral("PortsPanel"));
  PortsPanel->setGeometry(14, 8, 98, 124);
  PortsPanel->OnPortClick = [this] { PortsPanelClick(); };

  Bscan->setObjectName(QStringLiteral("Bscan"));
  Bscan->setGeometry(14, 139, 98, 25);
  connect(Bscan, &QPushButton::clicked, this, [this] { FormShow(); });
  SetUpOkCancel(*this, Bok, QRect(124, 139, 53, 25), Bcancel, QRect(184, 139, 88, 25));

  setTabOrder(PortsPanel, CBslow);
  setTabOrder(CBslow, CBrst);
  setTabOrder(CBrst, CBrs485);
  setTabOrder(CBrs485, CBdirectRS);
  setTabOrder(CBdirectRS, CBmeridan2expanders);
  setTabOrder(CBmeridan2expanders, Bscan);
  setTabOrder(Bscan, Bok);
  setTabOrder(Bok, Bcancel);

  EscapeClicks(*this, Bcancel,
               {PortsPanel, CBslow, CBrst, CBrs485, CBdirectRS, CBmeridan2expanders, Bscan, Bok, Bcancel});

  // Captions and option states are set before FormCreate builds the port list.
  SetCaptions();
  LoadOptions();
  FormCreate();
}

void TISP_RS::LoadOptions() {
  CBslow->setChecked(options_.SlowMode);
  CBrst->setChecked(options_.Restart);
  CBrs485->setChecked(options_.UseRs485);
  CBdirectRS->setChecked(options_.DirectConnection);
  CBmeridan2expanders->setChecked(options_.Meridan2Expanders);
}

void TISP_RS::SetCaptions() {
  setWindowTitle(QStringLiteral("Choose port"));
  CBslow->setText(QStringLiteral("&Slow mode"));
  CBrst->setText(QStringLiteral("&Restart"));
  CBrs485->setText(QStringLiteral("Us&e RS-485"));
  CBdirectRS->setText(QStringLiteral("&Direct connection"));
  CBmeridan2expanders->setText(QStringLiteral("&MERIDAN 2 expanders"));
  Bok->setText(QStringLiteral("&Ok"));
  Bcancel->setText(QStringLiteral("Cance&l"));
  Bscan->setText(QStringLiteral("S&can"));
}

void TISP_RS::SetControlsEnabled(bool enabled) {
  const std::initializer_list<QWidget*> controls = {PortsPanel,          CBslow, CBrst, CBrs485, CBdirectRS,
                                                    CBmeridan2expanders, Bscan,  Bok,   Bcancel};
  for (QWidget* control : controls) control->setEnabled(enabled);
}

bool TISP_RS::DoNotScan() const {
  return mainOptions_.CBdonotscan != nullptr && mainOptions_.CBdonotscan->isChecked();
}

bool TISP_RS::ChoosePort() {
  // A port already in SelectedPort is used without showing the dialog.
  if (!ctx_.SelectedPort.empty()) {
    ctx_.LinkChoice = 1;
    return true;
  }

  SetCaptions();
  // The run may have changed options since the dialog was last shown.
  LoadOptions();

  const std::uint16_t type = ctx_.FirmwareImage.DeviceType;
  const bool slowOffered = SlowModeOffered(type);
  CBslow->setVisible(slowOffered);
  // A hidden option is also unchecked, and because the box is bound, this clears options_.SlowMode
  // as well; the same holds for RS-485 below.
  if (!slowOffered) CBslow->setChecked(false);
  const bool rs485Offered = Rs485Offered(ctx_.PresentTypes);
  CBrs485->setVisible(rs485Offered);
  if (!rs485Offered) CBrs485->setChecked(false);
  // The restart offer depends on the framing, which reads the RS-485 box state settled just above,
  // so this line must come after it.
  CBrst->setVisible(RestartOffered(type, FramingType(type, CBrs485->isChecked(), rs485Offered)));
  CBdirectRS->setVisible(DirectConnectionOffered(type));
  CBmeridan2expanders->setVisible(Meridan2ExpandersOffered(type));
  // Starts unchecked on every showing, whatever was stored, which also writes false into
  // options_.Meridan2Expanders.
  CBmeridan2expanders->setChecked(false);

  // Any result other than kModalOk (Cancel, ESC or closing) resets slow mode, restart and the main
  // window's manual-select box, checks "none", and empties SelectedPort so that the test below
  // fails.
  if (exec() != kModalOk) {
    CBslow->setChecked(false);
    CBrst->setChecked(false);
    if (mainOptions_.CBman != nullptr) mainOptions_.CBman->setChecked(false);
    PortsPanel->CheckNone();
    ctx_.SelectedPort.clear();
  }

  // An empty SelectedPort, whether from cancelling or from OK with no port, sets StopRequested so
  // that the run stops.
  if (ctx_.SelectedPort.empty()) {
    ctx_.StopRequested = true;
    return false;
  }
  ctx_.LinkChoice = 1;
  return true;
}

void TISP_RS::FormCreate() {
  // The panel is hidden and every control disabled while the list is rebuilt; passing true to
  // CheckAvail enables every port button without opening any port.
  PortsPanel->hide();
  SetControlsEnabled(false);
  PortsPanel->ListPorts(0, 0, true, 0);
  PortsPanel->CheckAvail(true);
  PortsPanel->show();
  SetControlsEnabled(true);
}

void TISP_RS::FormShow() {
  Bscan->setVisible(!DoNotScan());

  PortsPanel->hide();
  SetControlsEnabled(false);
  // The checked caption is noted before ListPorts rebuilds the buttons and checks "none", so the
  // choice can be found again by its caption. The unsigned cast makes a negative index fail the
  // size test as well.
  const std::int32_t checked = PortsPanel->CheckedIndex();
  const QString noted = static_cast<std::size_t>(checked) < PortsPanel->PortButtons.size()
                            ? PortsPanel->PortButtons[static_cast<std::size_t>(checked)]->text()
                            : QString();

  PortsPanel->ListPorts(0, 0, true, 0);
  // Ports are opened to probe them only when "Do not scan" is unchecked.
  PortsPanel->CheckAvail(DoNotScan());

  SetControlsEnabled(true);
  PortsPanel->show();
  const std::int32_t again = PortsPanel->IndexOfCaption(noted);
  if (again >= 0) {
    PortsPanel->CheckButton(again);
    QRadioButton* button = PortsPanel->PortButtons[static_cast<std::size_t>(again)];
    // Focus moves to the restored port only when it is checked and the probe left it enabled.
    if (button->isChecked() && button->isEnabled()) button->setFocus(Qt::OtherFocusReason);
  }

  // Updates Ok for the restored choice, or for "none" when the old port is gone.
  PortsPanelClick();
}

void TISP_RS::PortsPanelClick() {
  bool portChosen = false;
  // The loop starts at 1 to skip "none". isEnabledTo(PortsPanel) looks only at the button and its
  // holder, so a disabled dialog or panel does not hide a chosen port. When only "none" is
  // checked, Ok stays disabled.
  for (std::size_t i = 1; i < PortsPanel->PortButtons.size(); ++i) {
    const QRadioButton* button = PortsPanel->PortButtons[i];
    if (button->isChecked() && button->isEnabledTo(PortsPanel)) portChosen = true;
  }
  Bok->setEnabled(portChosen);
}

void TISP_RS::setVisible(bool visible) {
  // The dialog is centred only on the change from hidden to shown, so a repeated setVisible(true)
  // does not move it.
  if (visible && !isVisible()) CentreOnScreen(*this);
  QDialog::setVisible(visible);
}

void TISP_RS::reject() { done(kModalCancel); }

void TISP_RS::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system; only shows started from code relist and
  // probe the ports.
  if (!event->spontaneous()) FormShow();
}

}  // namespace quillon
