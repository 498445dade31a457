#include "app/startup.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/console_operator.h"
#include "app/helpers.h"
#include "app/program_files_qt.h"
#include "firmware/firmware_set.h"
#include "firmware/loader.h"
#include "firmware/version_mark.h"

namespace quillon {
namespace {

void PrintLabel(std::ostream& out, const std::string& label) {
  std::istringstream lines(label);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << "  " << line << '\n';
  }
}

}  // namespace

int StartUp(Context& ctx, std::ostream& out) {
  ctx.ExitCode = 0;
  out << "QUILLON v" << ReadVersionText(*ctx.Files) << '\n';
  ReadFiles(ctx);
  if (ctx.TerminateRequested) return static_cast<int>(ctx.ExitCode);
  ctx.ContainerIndex = 1;
  OpenFile(ctx);
  if (ctx.TerminateRequested) return static_cast<int>(ctx.ExitCode);
  if (ctx.FirmwareImage.SourcePath.empty()) ctx.ExitCode = 1;

  out << "Containers:\n";
  for (const std::string& line : ctx.ContainerLines) out << "  " << line << '\n';
  if (ctx.ContainerLines.empty()) out << "  (none)\n";
  out << "Stored firmwares: " << ctx.FirmwareStore.SlotCount << '\n';
  out << "Loaded firmware:\n";
  if (ctx.FirmwareImage.SourcePath.empty())
    out << "  (none)\n";
  else
    PrintLabel(out, ctx.FirmwareImage.Summary);
  return static_cast<int>(ctx.ExitCode);
}

int RunQuillon(int argc, char** argv) {
  Context ctx;
  for (int i = 1; i < argc; ++i) ctx.Arguments.emplace_back(argv[i]);
  ConsoleOperator dialogs(std::cin, std::cout, ::isatty(STDIN_FILENO) != 0);
  ConsoleView view;
  QtProgramFiles files;
  ctx.Dialogs = &dialogs;
  ctx.View = &view;
  ctx.Files = &files;
  const int code = StartUp(ctx, std::cout);
  std::cout << "Version label:\n";
  PrintLabel(std::cout, view.Label());
  if (view.InfoVisible()) std::cout << "Info available (Ctrl+I)\n";
  // Expander files and other working files are looked for beside the program.
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::path(files.ExecutablePath()).parent_path(), ignored);
  return code;
}

}  // namespace quillon
