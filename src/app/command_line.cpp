#include "app/command_line.h"

#include <climits>

#include "core/helpers.h"

namespace quillon {
namespace {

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
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int base = 10;
  if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
    base = 16;
    ++at;
  }
  if (at == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits too.
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = DigitValue(text[at], base);
    if (digit < 0) return std::nullopt;
    value = value * base - digit;
    if (value < INT32_MIN) return std::nullopt;
  }
  if (!negative) {
    value = -value;
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

UsbSerialOption TakeUsbSerialOption(std::vector<std::string>& args) {
  static constexpr std::string_view kOption = "--usb-serial";
  UsbSerialOption option;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> value;
    if (arg == kOption) {
      if (i + 1 >= args.size()) {
        option.Problem = "--usb-serial needs the serial number of a USB device";
        continue;
      }
      value = args[++i];
    } else if (arg.size() > kOption.size() && arg.compare(0, kOption.size(), kOption) == 0 &&
               arg[kOption.size()] == '=') {
      value = arg.substr(kOption.size() + 1);
    } else {
      rest.push_back(arg);
      continue;
    }
    if (value->empty())
      option.Problem = "--usb-serial needs the serial number of a USB device";
    else if (option.Serial)
      option.Problem = "--usb-serial is given more than once";
    else
      option.Serial = std::move(*value);
  }
  args = std::move(rest);
  return option;
}

CommandLineCheck CheckCommandLine(const std::vector<std::string>& args) {
  if (args.empty() || UpperText(args[0]) == "OVERWRITE") return {CommandLineKind::Interactive, {}};
  const std::string& first = args[0];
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
