// What the device logic asks of the person (or jig) at the keyboard: message boxes,
// questions and the list choosers. The window supplies real dialogs; tests and the
// headless mode supply scripted or console answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bus_modules.h"

namespace quillon {

enum class BoxKind { Information, Confirmation, Warning, Error };
enum class BoxButtons { Ok, YesNo, YesNoYesToAll };
enum class BoxReply { Ok, Yes, No, YesToAll, Closed };

struct ChoiceEntry {
  std::string Text;
  std::uint16_t Value = 0;
};

// A modal chooser with one drop-down list (the choose-device and choose-firmware dialog).
struct ChoiceDialog {
  std::string Caption;
  std::string Info;
  std::string OkCaption;
  std::string CancelCaption;
  std::vector<ChoiceEntry> Entries;  // shown in this order
  std::optional<std::size_t> Preselected;
};

// Confirmed is false for Cancel (or ESC, or closing the dialog). A confirmation without a
// selection leaves Value empty.
struct ChoiceResult {
  bool Confirmed = false;
  std::optional<std::uint16_t> Value;
};

class Operator {
 public:
  virtual ~Operator() = default;
  virtual BoxReply ShowMessage(BoxKind kind, BoxButtons buttons, const std::string& text) = 0;
  virtual ChoiceResult Choose(const ChoiceDialog& dialog) = 0;
  // A text input box with a caption, a prompt and an editable initial text; nullopt on Cancel.
  // An operator that cannot ask (a headless jig) cancels.
  virtual std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                             const std::string& initial) {
    (void)caption;
    (void)prompt;
    (void)initial;
    return std::nullopt;
  }
  // The module check list, shown modally: the operator may change the checked states of the
  // enabled lines. True for OK; false for Cancel, ESC or closing. An operator that cannot be
  // asked confirms the list as it was pre-checked.
  virtual bool ChooseModules(ModuleListRecord& list) {
    (void)list;
    return true;
  }
};

// What the firmware loader shows on the main window: the version label and the Info tool image.
class FirmwareView {
 public:
  virtual ~FirmwareView() = default;
  virtual void ShowVersionLabel(const std::string& text) = 0;
  virtual void ShowInfoImage() = 0;
};

}  // namespace quillon
