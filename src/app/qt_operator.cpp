/*
 * Shows the program's questions as modal Qt windows whose parent is an owner window held by a
 * QPointer, so a destroyed owner reads as null. Message boxes and text prompts are built afresh on
 * each call. The device chooser and the module check list are reused, either given by the program
 * or made on first use, and refilled before each showing, so a caption one call sets stays when a
 * later call leaves it empty.
 */
#include "app/qt_operator.h"

#include <algorithm>

#include <QGuiApplication>
#include <QInputDialog>
#include <QListWidget>
#include <QScreen>
#include <QLineEdit>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/ansi_text.h"
#include "app/dialog_support.h"
#include "app/choose_device_dialog.h"
#include "app/module_list_dialog.h"

namespace quillon {
namespace {

// Kinds outside the four cases fall through to no icon, as TitleOf falls through to an empty
// title.
QMessageBox::Icon IconOf(BoxKind kind) {
  switch (kind) {
    case BoxKind::Information: return QMessageBox::Information;
    case BoxKind::Confirmation: return QMessageBox::Question;
    case BoxKind::Warning: return QMessageBox::Warning;
    case BoxKind::Error: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

QString TitleOf(BoxKind kind) {
  switch (kind) {
    case BoxKind::Information: return QStringLiteral("Information");
    case BoxKind::Confirmation: return QStringLiteral("Confirm");
    case BoxKind::Warning: return QStringLiteral("Warning");
    case BoxKind::Error: return QStringLiteral("Error");
  }
  return {};
}

}  // namespace

QtOperator::QtOperator(QWidget* owner, TISP_CH* chooser) : owner_(owner), chooser_(chooser) {}

QtOperator::~QtOperator() {
  // A chooser of its own that the owner has not already destroyed.
  if (ownsChooser_) delete chooser_.data();
}

// Makes a chooser only while none is held; the QPointer also turns null when a given chooser is
// destroyed, and then a new one is made and owned.
TISP_CH& QtOperator::Chooser() {
  if (chooser_.isNull()) {
    chooser_ = new TISP_CH(owner_.data());
    ownsChooser_ = true;
  }
  return *chooser_;
}

BoxReply QtOperator::ShowMessage(BoxKind kind, BoxButtons buttons, const std::string& text) {
  QMessageBox box(IconOf(kind), TitleOf(kind), AnsiToQString(text), QMessageBox::NoButton, owner_.data());
  // Plain text, so markup-like characters in the message are shown as written.
  box.setTextFormat(Qt::PlainText);
  // Buttons that are not added stay null, and clickedButton is compared against them in turn, so
  // only added buttons can match; a box shut with no button clicked gives Closed.
  QAbstractButton* ok = nullptr;
  QAbstractButton* yes = nullptr;
  QAbstractButton* no = nullptr;
  QAbstractButton* yesToAll = nullptr;
  if (buttons == BoxButtons::Ok) {
    ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(static_cast<QPushButton*>(ok));
    box.setEscapeButton(ok);
  } else {
    QPushButton* yesButton = box.addButton(QMessageBox::Yes);
    yes = yesButton;
    no = box.addButton(QMessageBox::No);
    if (buttons == BoxButtons::YesNoYesToAll)
      yesToAll = box.addButton(QStringLiteral("Yes to &all"), QMessageBox::YesRole);
    box.setDefaultButton(yesButton);
    // ESC clicks No, so it answers No rather than Closed; in the OK box ESC clicks Ok.
    box.setEscapeButton(no);
  }
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return BoxReply::Closed;
  if (clicked == ok) return BoxReply::Ok;
  if (clicked == yes) return BoxReply::Yes;
  if (clicked == no) return BoxReply::No;
  if (clicked == yesToAll) return BoxReply::YesToAll;
  return BoxReply::Closed;
}

ChoiceResult QtOperator::Choose(const ChoiceDialog& dialog) {
  TISP_CH& chooser = Chooser();
  chooser.setWindowTitle(AnsiToQString(dialog.Caption));
  chooser.STinfo->setText(AnsiToQString(dialog.Info));
  chooser.Bok->setText(dialog.OkCaption.empty() ? QStringLiteral("&Ok") : AnsiToQString(dialog.OkCaption));
  chooser.Bcancel->setText(dialog.CancelCaption.empty() ? QStringLiteral("Cance&l")
                                                        : AnsiToQString(dialog.CancelCaption));
  chooser.ClearEntries();
  for (const ChoiceEntry& entry : dialog.Entries) chooser.AddEntry(AnsiToQString(entry.Text), entry.Value);
  // A missing preselection, or one that SelectAdded cannot find among the new entries, leaves
  // nothing selected.
  if (!dialog.Preselected || !chooser.SelectAdded(*dialog.Preselected)) chooser.SelectNone();

  ChoiceResult result;
  result.Confirmed = chooser.exec() == kModalOk;
  // Value is read only on OK; a cancelled result keeps its default value.
  if (result.Confirmed) result.Value = chooser.SelectedValue();
  return result;
}

std::optional<std::string> QtOperator::AskText(const std::string& caption, const std::string& prompt,
                                               const std::string& initial) {
  bool ok = false;
  const QString text = QInputDialog::getText(owner_.data(), AnsiToQString(caption), AnsiToQString(prompt),
                                             QLineEdit::Normal, AnsiToQString(initial), &ok);
  if (!ok) return std::nullopt;
  return text.toLatin1().toStdString();
}

bool QtOperator::ChooseModules(ModuleListRecord& list) {
  if (moduleList_.isNull()) moduleList_ = new TISP_EXP(owner_.data());
  TISP_EXP& dialog = *moduleList_;
  dialog.setWindowTitle(AnsiToQString(list.Caption));
  if (!list.AllCaption.empty()) dialog.Ball->setText(AnsiToQString(list.AllCaption));
  if (!list.NoneCaption.empty()) dialog.Bnone->setText(AnsiToQString(list.NoneCaption));
  if (!list.OkCaption.empty()) dialog.Bok->setText(AnsiToQString(list.OkCaption));
  if (!list.CancelCaption.empty()) dialog.Bcancel->setText(AnsiToQString(list.CancelCaption));
  dialog.ClearEntries();
  for (const ModuleListItem& item : list.Items)
    dialog.AddEntry(AnsiToQString(item.Text), item.Object, item.Enabled, item.Checked);
  dialog.SetListHeight(list.ListHeight);
  dialog.CLBexp->clearSelection();
  if (const QScreen* screen = dialog.screen() != nullptr ? dialog.screen() : QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centred across the whole screen's width but placed a third of the way down its available
    // height, clamped at 0. With a 1920-wide screen, a 600-wide frame, 1040 of available height
    // and a 440-high frame, the dialog goes to (660, 200).
    const int left = std::max(0, (screen->geometry().width() - dialog.frameGeometry().width()) / 2);
    const int top = std::max(0, (area.height() - dialog.frameGeometry().height()) / 3);
    dialog.move(left, top);
  }
  dialog.CLBexp->setFocus();
  const bool ok = dialog.exec() == kModalOk;
  dialog.hide();
  // On cancel the list's Checked flags are left untouched.
  if (!ok) return false;
  const std::vector<bool> checked = dialog.CheckedStates();
  // Copies only as many states as both the list and the dialog have.
  for (std::size_t i = 0; i < list.Items.size() && i < checked.size(); ++i) list.Items[i].Checked = checked[i];
  return true;
}

}  // namespace quillon
