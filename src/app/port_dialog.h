// "Choose port": the modal dialog in which the operator picks the COM port of a programming
// run and the link options the device type is offered.
#pragma once

#include <QDialog>

#include "devices/link_offers.h"

class QCheckBox;
class QPushButton;

namespace quillon {

struct Context;
class EventPump;
class SerialLink;
class TPortPanel;

// The main window's options the dialog reads and clears; either may be absent.
struct MainWindowOptions {
  QCheckBox* CBman = nullptr;        // "&Manual firmware select"
  QCheckBox* CBdonotscan = nullptr;  // "Do &not scan COM ports"
};

class TISP_RS : public QDialog {
  Q_OBJECT

 public:
  // The option check boxes show and update options; the chosen port goes to
  // ctx.SelectedPort. link is only used to probe which ports can be opened.
  TISP_RS(Context& ctx, LinkOptions& options, SerialLink& link, EventPump& pump,
          MainWindowOptions mainOptions, QWidget* owner = nullptr);

  TPortPanel* const PortsPanel;
  QCheckBox* const CBslow;
  QCheckBox* const CBrst;
  QCheckBox* const CBrs485;
  QCheckBox* const CBdirectRS;
  QCheckBox* const CBmeridan2expanders;
  QPushButton* const Bscan;
  QPushButton* const Bok;
  QPushButton* const Bcancel;

  // Asks for the port of a run, unless one is chosen already (from the command line). True
  // with a port chosen (LinkChoice 1); false when the operator chose none or cancelled, which
  // requests the run to stop.
  bool ChoosePort();

  // Lists the ports once, without probing them.
  void FormCreate();
  // Lists the ports again and probes them (unless the main window says not to scan), keeping
  // the checked port when it is still listed. Also the handler of "S&can".
  void FormShow();
  // Ok is available exactly when an enabled port is checked.
  void PortsPanelClick();

  void setVisible(bool visible) override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetCaptions();
  // Shows the states of options_ in the check boxes.
  void LoadOptions();
  void SetControlsEnabled(bool enabled);
  bool DoNotScan() const;

  Context& ctx_;
  LinkOptions& options_;
  MainWindowOptions mainOptions_;
};

}  // namespace quillon
