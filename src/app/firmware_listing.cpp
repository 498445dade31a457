#include "app/firmware_listing.h"

#include <cstdint>
#include <iostream>
#include <vector>

#include "app/console_operator.h"
#include "core/context.h"
#include "core/helpers.h"
#include "families/info_window.h"
#include "firmware/firmware_set.h"
#include "firmware/loader.h"

namespace quillon {

int ListFirmware(ProgramFiles& files, std::ostream& out, std::ostream& err) {
  Context ctx;
  ConsoleOperator dialogs(std::cin, out, false);
  ConsoleView view;
  ctx.Dialogs = &dialogs;
  ctx.View = &view;
  ctx.Files = &files;
  ReadFiles(ctx);
  if (ctx.TerminateRequested) return 0;

  // ReadFiles read one container line for each container in front of the first one it could
  // not read, and stopped there; the damaged ones are looked for from there on.
  const auto read = static_cast<std::uint16_t>(ctx.ContainerLines.size());
  const std::vector<std::uint16_t> damaged = DamagedContainers(files, static_cast<std::uint16_t>(read + 1));

  // The entries are escaped before the columns are laid out, so that the versions stay in
  // one column as the terminal shows them and a line end inside an entry stays in its line.
  for (int i = 0; i < ctx.FirmwareList.Count && i < kFirmwareListMax; ++i) {
    std::string& text = ctx.FirmwareList.Entries[static_cast<std::size_t>(i)].Text;
    text = EscapeControlBytes(text);
  }
  const FirmwareInfoText info = BuildFirmwareInfoText(ctx);
  // The lines of a wireless controller's devices show bytes of its image too.
  for (std::size_t at = 0; at < info.Text.size();) {
    const std::size_t end = info.Text.find("\r\n", at);
    const std::string_view line =
        std::string_view(info.Text).substr(at, end == std::string::npos ? std::string::npos : end - at);
    out << EscapeControlBytes(line) << '\n';
    at = end == std::string::npos ? info.Text.size() : end + 2;
  }
  for (const std::uint16_t number : damaged) err << "container " << number << ": damaged\n";
  return damaged.empty() && ctx.FirmwareList.Count > 0 ? 0 : 1;
}

}  // namespace quillon
