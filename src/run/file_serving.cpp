// The run of a control panel that reads expander files from this PC: no programming, only
// the file server on the panel's link.
#include "core/stage_helpers.h"
#include "core/status_board.h"
#include "families/file_server/file_server.h"
#include "link/posix_folder.h"
#include "protocol/link_speed.h"
#include "run/stages.h"

namespace quillon {

Flow ServeExpanderFiles(Context& ctx, RunWindow& window) {
  if (!SetLinkSpeed(ctx, *ctx.Serial, 115200, 'N')) {
    // Serving on a port that is not open would wait for requests that can never come.
    ReportPortNotOpened(ctx);
    ctx.ExitCode = 2;
    return Flow::EndOfRun;
  }
  // The working folder, fixed for the whole run of the server.
  PosixFolder folder;
  const bool folderOpen = folder.Open(".");
  if (!folderOpen) {
    BoardLine(ctx, "The working folder cannot be read: " + folder.Error());
    BoardStatus(ctx, "ERROR", 0, kAttrRed | kAttrBold);
  }
  const FileServerEnd end = folderOpen ? RunFileServer(ctx, window, folder) : FileServerEnd::Stopped;
  ctx.Serial->RSdone();
  // A server that could not read its folder, or lost its port or its memory, did not do its
  // job: that is no success.
  ctx.ExitCode = folderOpen && end == FileServerEnd::Stopped ? 6 : 4;
  ctx.Countdown = 0;
  return Flow::EndOfRun;
}

}  // namespace quillon
