// Message boxes and the list chooser as real windows, owned by the main window.
//
// Closing a message box: a Yes/No question answers No when the operator presses ESC or
// closes the box, an OK box answers Ok; a box never answers Closed. This keeps the meaning
// of a question that cannot be dismissed without an answer: whatever is not a Yes is a No.
#pragma once

#include <QPointer>

#include "core/operator.h"

class QWidget;

namespace quillon {

class TISP_CH;
class TISP_EXP;

class QtOperator final : public Operator {
 public:
  // owner: the window the boxes and the chooser belong to (may be nullptr). chooser: the
  // program's "Choose device" / "Choose firmware" dialog; without one the operator makes
  // its own, a child of owner.
  explicit QtOperator(QWidget* owner, TISP_CH* chooser = nullptr);
  ~QtOperator() override;
  QtOperator(const QtOperator&) = delete;
  QtOperator& operator=(const QtOperator&) = delete;

  // Information, question, warning or critical icon by kind; the buttons OK, Yes and No, or
  // Yes, No and "Yes to &all". The first button is the default.
  BoxReply ShowMessage(BoxKind kind, BoxButtons buttons, const std::string& text) override;
  // QInputDialog with Ok and Cancel.
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& initial) override;
  // Fills the chooser (caption, explanation, entries with their values, button captions,
  // the preselected entry or none) and shows it modally once.
  ChoiceResult Choose(const ChoiceDialog& dialog) override;

  // Fills the module check list (caption, buttons, lines with their states, height), places
  // it in the middle of the screen a third of the way down, shows it modally and takes back
  // the checked states on OK.
  bool ChooseModules(ModuleListRecord& list) override;
  // The program's module check list; without one the operator makes its own.
  void SetModuleListDialog(TISP_EXP* dialog) { moduleList_ = dialog; }

  TISP_CH& Chooser();

 private:
  QPointer<QWidget> owner_;
  QPointer<TISP_CH> chooser_;
  bool ownsChooser_ = false;
  QPointer<TISP_EXP> moduleList_;
};

}  // namespace quillon
