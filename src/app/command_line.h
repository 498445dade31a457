// The command line of an automatic run: a COM number and a keyword.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace quillon {

// Reads text as an integer the way the command line's COM number is read: leading blanks
// skipped, an optional sign, then decimal digits, or hexadecimal digits after a "$" or "x"
// prefix. nullopt unless the whole text is such a number within the signed 32-bit range.
std::optional<std::int32_t> ReadInteger(std::string_view text);

// What a command line asks for, as far as the need for a display goes.
enum class CommandLineKind {
  Interactive,  // nothing, or OVERWRITE: the operator works in the window
  PortOnly,     // a COM number alone: a run at once, with the operator at the window
  Unattended,   // a COM number and one of the automation keywords
  Malformed,    // anything else
};

struct CommandLineCheck {
  CommandLineKind Kind = CommandLineKind::Interactive;
  std::string Problem;  // for Malformed: what is wrong, in words
};

// "--usb-serial TEXT" (or "--usb-serial=TEXT"), anywhere on the command line: a jig with
// several USB devices plugged in names the one it programs by its serial-number string.
struct UsbSerialOption {
  std::optional<std::string> Serial;  // the serial number named, if any
  std::string Problem;                // the option is given without a serial number, or twice
};

// Takes the option out of args (the rest keep their order) and returns what it named.
UsbSerialOption TakeUsbSerialOption(std::vector<std::string>& args);

// "--report FILE" (or "--report=FILE"), anywhere on the command line: the file the run's
// report is written to (app/report_file.h). The name is taken as it is.
struct ReportOption {
  std::optional<std::string> Path;  // the file named, if any
  std::string Problem;              // the option is given without a file name, or twice
};

// Takes the option out of args (the rest keep their order) and returns what it named.
ReportOption TakeReportOption(std::vector<std::string>& args);

// Sorts the arguments after the program name (the actions "--help", "--version" and "--list"
// are taken before this). A third argument and beyond are ignored, as the run ignores them.
CommandLineCheck CheckCommandLine(const std::vector<std::string>& args);

// Sets AutoPortNumber and AutoPortGiven from the first argument (a whole number from 1 to
// 256), and clears Unattended, FullAuto, UseDefaults and ServeFilesOnly.
void ReadAutoPort(Context& ctx);

// Sets Unattended, FullAuto, UseDefaults and ServeFilesOnly from the second argument, for a
// run started by a COM number.
void ReadAutomationKeyword(Context& ctx);

}  // namespace quillon
