/*
 * Implements the shared text, number and question-box helpers: cutting to the byte-string limit,
 * checked signed addition, decimal and hexadecimal formatting, ASCII case folding, the question
 * box with its remembered answers, signal names and control-byte escaping. The functions stand
 * alone and share no state; the text functions return new strings and leave their inputs
 * untouched, while AddChecked and AskContinue update the variable passed to them.
 */
#include "core/helpers.h"

#include <csignal>

#include <limits>

#include "core/operator.h"

namespace quillon {

std::string ShortString(std::string_view text) {
  return std::string(text.substr(0, kByteStringMax));
}

void AddChecked(std::int32_t& v, std::int32_t value) {
  std::int32_t result = 0;
  // The sum goes to result first and v is written only after the check: 2147483647 plus 1 throws,
  // while -5 plus 3 sets v to -2.
  if (__builtin_add_overflow(v, value, &result)) throw OverflowError();
  v = result;
}

std::string NumberText(std::int32_t value, int width) {
  std::string text = std::to_string(value);
  // Example: -42 with width 5 gives "  -42"; a text already as wide as width is left as it is.
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  // A width above 255 still yields at most 255 bytes.
  return ShortString(text);
}

std::string HexText(std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (digits <= 0) return {};
  if (digits > static_cast<int>(kByteStringMax)) digits = static_cast<int>(kByteStringMax);
  std::string text(static_cast<std::size_t>(digits), '0');
  // Digits are filled from the right and the loop stops once value is zero, so the left positions
  // keep their '0': 0x1A3 gives "001A3" with 5 digits and "A3" with 2.
  for (int i = digits - 1; i >= 0 && value != 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xFu];
    value >>= 4;
  }
  return text;
}

std::string SpacedHex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out += HexText(static_cast<std::uint8_t>(c), 2);
  }
  return out;
}

std::string UpperText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && UpperText(a) == UpperText(b);
}

bool AskContinue(Operator& op, std::string_view message, int kind, std::uint8_t& counter) {
  // A remembered answer is used before any box is shown, whatever the kind, even kind 0.
  if (counter != 0) {
    --counter;
    return true;
  }
  BoxKind box = BoxKind::Information;
  BoxButtons buttons = BoxButtons::Ok;
  switch (kind) {
    case 1: box = BoxKind::Confirmation; buttons = BoxButtons::YesNo; break;
    case 2: box = BoxKind::Warning; buttons = BoxButtons::YesNo; break;
    case 3: box = BoxKind::Confirmation; buttons = BoxButtons::YesNoYesToAll; break;
    case 4: box = BoxKind::Warning; buttons = BoxButtons::YesNoYesToAll; break;
    default: break;
  }
  switch (op.ShowMessage(box, buttons, std::string(message))) {
    case BoxReply::Yes:
      // A plain Yes to kinds 3 and 4 remembers nothing; a Yes to kind 1 or 2 makes the next three
      // calls answer Yes without a box.
      if (kind == 1 || kind == 2) counter = 3;
      return true;
    case BoxReply::YesToAll:
      counter = 130;
      return true;
    // No, Closed and also Ok give false, so an information box answered with OK returns false.
    default:
      return false;
  }
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Bytes 0x80 to 0xFF pass unchanged; a tab becomes "\x09" and 0x7F becomes "\x7f".
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
      continue;
    }
    escaped += "\\x";
    escaped += kHex[byte >> 4];
    escaped += kHex[byte & 0x0F];
  }
  return escaped;
}

}  // namespace quillon
