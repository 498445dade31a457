// Message boxes, choosers and text questions on a terminal, for the updater without a window.
// Without an interactive terminal each is answered as an absent operator answers it (No,
// Cancel, or OK for a notice), and the question and its answer are written out.
#pragma once

#include <iosfwd>

#include "core/operator.h"

namespace quillon {

class ConsoleOperator final : public Operator {
 public:
  ConsoleOperator(std::istream& in, std::ostream& out, bool interactive)
      : in_(in), out_(out), interactive_(interactive) {}
  BoxReply ShowMessage(BoxKind kind, BoxButtons buttons, const std::string& text) override;
  ChoiceResult Choose(const ChoiceDialog& dialog) override;
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& initial) override;
  // Lists the modules with their states; an absent operator confirms them as pre-checked.
  bool ChooseModules(ModuleListRecord& list) override;

 private:
  std::istream& in_;
  std::ostream& out_;
  bool interactive_;
};

// Keeps the version label and the Info image's visibility for the headless report.
class ConsoleView final : public FirmwareView {
 public:
  void ShowVersionLabel(const std::string& text) override { label_ = text; }
  void ShowInfoImage() override { infoVisible_ = true; }
  const std::string& Label() const { return label_; }
  bool InfoVisible() const { return infoVisible_; }

 private:
  std::string label_;
  bool infoVisible_ = false;
};

}  // namespace quillon
