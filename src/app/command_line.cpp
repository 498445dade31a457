/*
 * Parses the automation command line: a COM number, then an optional keyword, plus the
 * --usb-serial and --report options, which may appear anywhere. TakeValueOption removes a named
 * option and its value from the argument list, leaving the positional arguments. CheckCommandLine
 * only classifies the arguments. ReadAutoPort and then ReadAutomationKeyword write the results
 * into Context, the second relying on the AutoPortGiven that the first sets.
 */
#include "app/command_line.h"

#include <climits>

#include "core/helpers.h"

namespace quillon {
namespace {

// Returns the value of c as a digit in base, or -1 when it is not one; 'a' to 'f' give 10 to 15,
// which base 10 rejects.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

}  // namespace

std::optional<std::int32_t> ReadInteger(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  // Only one sign is taken; blanks may come before it but not after it, since a blank is not a
  // digit.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int base = 10;
  if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
    base = 16;
    ++at;
  }
  // A text of blanks only, a lone sign or a lone prefix has no digits and is rejected.
  if (at == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits too.
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = DigitValue(text[at], base);
    if (digit < 0) return std::nullopt;
    // For "x1F": 0*16-1 = -1, then -1*16-15 = -31, negated below to 31 because there is no minus.
    value = value * base - digit;
    // Checking at each digit keeps value small enough that the next multiplication cannot overflow
    // int64.
    if (value < INT32_MIN) return std::nullopt;
  }
  if (!negative) {
    value = -value;
    // "-2147483648" passes, but "2147483648" fails here because its negation exceeds INT32_MAX.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

namespace {

// An option with a value ("--name VALUE" or "--name=VALUE") taken out of args wherever it is.
struct ValueOption {
  std::optional<std::string> Value;
  bool Missing = false;  // given without a value (or with an empty one)
  bool Twice = false;
};

ValueOption TakeValueOption(std::vector<std::string>& args, std::string_view name) {
  ValueOption option;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> value;
    if (arg == name) {
      if (i + 1 >= args.size()) {
        option.Missing = true;
        continue;
      }
      // The next argument is taken as the value even if it looks like an option; both are
      // consumed.
      value = args[++i];
    } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
      value = arg.substr(name.size() + 1);
    } else {
      rest.push_back(arg);
      continue;
    }
    // An empty value counts as missing; a repeat sets Twice, but the first value is kept.
    if (value->empty())
      option.Missing = true;
    else if (option.Value)
      option.Twice = true;
    else
      option.Value = std::move(*value);
  }
  args = std::move(rest);
  return option;
}

}  // namespace

UsbSerialOption TakeUsbSerialOption(std::vector<std::string>& args) {
  ValueOption taken = TakeValueOption(args, "--usb-serial");
  UsbSerialOption option;
  option.Serial = std::move(taken.Value);
  if (taken.Twice) option.Problem = "--usb-serial is given more than once";
  // When both problems apply, the missing-value message wins because it is set last.
  if (taken.Missing) option.Problem = "--usb-serial needs the serial number of a USB device";
  return option;
}

ReportOption TakeReportOption(std::vector<std::string>& args) {
  ValueOption taken = TakeValueOption(args, "--report");
  ReportOption option;
  option.Path = std::move(taken.Value);
  if (taken.Twice) option.Problem = "--report is given more than once";
  if (taken.Missing) option.Problem = "--report needs the name of the file to write the report to";
  return option;
}

CommandLineCheck CheckCommandLine(const std::vector<std::string>& args) {
  if (args.empty() || UpperText(args[0]) == "OVERWRITE") return {CommandLineKind::Interactive, {}};
  const std::string& first = args[0];
  // A leading '-' followed by text that is not a number is treated as an option, while "-5" falls
  // through to the range check.
  if (first.size() > 1 && first[0] == '-' && !ReadInteger(first))
    return {CommandLineKind::Malformed, "unknown option \"" + EscapeControlBytes(first) + "\""};
  const auto number = ReadInteger(first);
  if (!number || *number < 1 || *number > 256)
    return {CommandLineKind::Malformed, "\"" + EscapeControlBytes(first) + "\" is not a COM number from 1 to 256"};
  if (args.size() < 2) return {CommandLineKind::PortOnly, {}};
  const std::string keyword = UpperText(args[1]);
  if (keyword != "AUTO" && keyword != "FULLAUTO" && keyword != "AUTODEFAULT" && keyword != "FULLAUTODEFAULT" &&
      keyword != "FILESERVER")
    return {CommandLineKind::Malformed, "unknown keyword \"" + EscapeControlBytes(args[1]) + "\""};
  return {CommandLineKind::Unattended, {}};
}

void ReadAutoPort(Context& ctx) {
  ctx.Unattended = ctx.FullAuto = ctx.UseDefaults = ctx.ServeFilesOnly = ctx.AutoPortGiven = false;
  ctx.AutoPortNumber = 0;
  if (ctx.Arguments.empty()) return;
  const auto value = ReadInteger(ctx.Arguments[0]);
  if (!value) return;
  ctx.AutoPortNumber = *value;
  // A number outside 1 to 256 is still stored in AutoPortNumber, but AutoPortGiven stays false.
  ctx.AutoPortGiven = *value >= 1 && *value <= 256;
}

void ReadAutomationKeyword(Context& ctx) {
  if (!ctx.AutoPortGiven || ctx.Arguments.size() < 2) return;
  const std::string keyword = UpperText(ctx.Arguments[1]);
  ctx.Unattended = true;
  ctx.UseDefaults = keyword == "AUTODEFAULT" || keyword == "FULLAUTODEFAULT";
  ctx.FullAuto = keyword == "FULLAUTO" || keyword == "FULLAUTODEFAULT";
  ctx.ServeFilesOnly = keyword == "FILESERVER";
}

}  // namespace quillon
