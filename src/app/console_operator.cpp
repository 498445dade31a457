/*
 * Answers the program's message boxes, choice dialogs, text prompts and module lists over a pair
 * of text streams. Each call prints the question to out_. Without an operator (interactive_
 * false), it prints and returns a fixed answer; otherwise it reads one line from in_. What end of
 * input and an empty line mean differs from call to call: closed, cancelled, the initial text, or
 * confirmed.
 */
#include "app/console_operator.h"

#include <istream>
#include <ostream>
#include <string>

namespace quillon {
namespace {

const char* KindName(BoxKind kind) {
  switch (kind) {
    case BoxKind::Information: return "Information";
    case BoxKind::Confirmation: return "Confirm";
    case BoxKind::Warning: return "Warning";
    case BoxKind::Error: return "Error";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

// Drops the "&" that marks an access key.
std::string Plain(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '&') out += c;
  return out;
}

}  // namespace

BoxReply ConsoleOperator::ShowMessage(BoxKind kind, BoxButtons buttons, const std::string& text) {
  out_ << KindName(kind) << ": " << text << '\n';
  // An OK-only box needs no answer, so it returns Ok without reading, even with an operator.
  if (buttons == BoxButtons::Ok) {
    if (!interactive_) out_ << "  (no operator: OK)" << std::endl;
    return BoxReply::Ok;
  }
  if (!interactive_) {
    out_ << "  (no operator: No)" << std::endl;
    // Without an operator, every question box is answered No.
    return BoxReply::No;
  }
  out_ << (buttons == BoxButtons::YesNo ? "  [y]es / [n]o? " : "  [y]es / [n]o / [a]ll? ") << std::flush;
  std::string answer;
  // Only the first character counts: "yes" and "Y" give Yes, and any other text gives No, or
  // YesToAll for 'a' where that is offered.
  if (!std::getline(in_, answer) || answer.empty()) return BoxReply::Closed;
  if (answer[0] == 'y' || answer[0] == 'Y') return BoxReply::Yes;
  if (buttons == BoxButtons::YesNoYesToAll && (answer[0] == 'a' || answer[0] == 'A'))
    return BoxReply::YesToAll;
  return BoxReply::No;
}

ChoiceResult ConsoleOperator::Choose(const ChoiceDialog& dialog) {
  out_ << Plain(dialog.Caption) << ": " << dialog.Info << '\n';
  if (!interactive_) {
    out_ << "  (no operator: " << Plain(dialog.CancelCaption.empty() ? "Cancel" : dialog.CancelCaption) << ")"
         << std::endl;
    // A default-constructed result stands for cancel; {true, nullopt} below is OK without a
    // selection, as given for a number that does not parse or is out of range.
    return {};
  }
  for (std::size_t i = 0; i < dialog.Entries.size(); ++i)
    out_ << "  " << (i + 1) << ") " << dialog.Entries[i].Text << '\n';
  out_ << "  number, or empty to cancel: " << std::flush;
  std::string answer;
  if (!std::getline(in_, answer) || answer.empty()) return {};
  std::size_t pick = 0;
  try {
    // stoul accepts leading digits, so "2x" picks entry 2; text without leading digits throws.
    pick = std::stoul(answer);
  } catch (const std::exception&) {
    return {true, std::nullopt};
  }
  if (pick == 0 || pick > dialog.Entries.size()) return {true, std::nullopt};
  // Entries are shown numbered from 1, so the pick is shifted to an index from 0.
  return {true, dialog.Entries[pick - 1].Value};
}

std::optional<std::string> ConsoleOperator::AskText(const std::string& caption, const std::string& prompt,
                                                    const std::string& initial) {
  out_ << Plain(caption) << ": " << prompt << '\n';
  if (!interactive_) {
    out_ << "  (no operator: Cancel)" << std::endl;
    return std::nullopt;
  }
  out_ << "  [" << initial << "] " << std::flush;
  std::string answer;
  if (!std::getline(in_, answer)) return std::nullopt;
  // An empty line keeps the initial text; only end of input cancels.
  return answer.empty() ? initial : answer;
}

bool ConsoleOperator::ChooseModules(ModuleListRecord& list) {
  out_ << Plain(list.Caption) << '\n';
  const auto show = [&] {
    for (std::size_t i = 0; i < list.Items.size(); ++i) {
      const ModuleListItem& item = list.Items[i];
      out_ << "  " << (i + 1) << ") [" << (item.Checked ? 'x' : ' ') << "] " << item.Text
           << (item.Enabled ? "" : "  (cannot be chosen)") << '\n';
    }
  };
  show();
  if (!interactive_) {
    out_ << "  (no operator: " << Plain(list.OkCaption.empty() ? "Ok" : list.OkCaption) << ")" << std::endl;
    // Without an operator, the list is confirmed with its checks unchanged.
    return true;
  }
  for (;;) {
    out_ << "  number to check or uncheck, empty to confirm, c to cancel: " << std::flush;
    std::string answer;
    if (!std::getline(in_, answer) || answer == "c" || answer == "C") return false;
    if (answer.empty()) return true;
    std::size_t pick = 0;
    try {
      pick = std::stoul(answer);
    } catch (const std::exception&) {
      continue;
    }
    // Unparsable, out-of-range or disabled picks are ignored, and the prompt repeats.
    if (pick == 0 || pick > list.Items.size() || !list.Items[pick - 1].Enabled) continue;
    list.Items[pick - 1].Checked = !list.Items[pick - 1].Checked;
    show();
  }
}

}  // namespace quillon
