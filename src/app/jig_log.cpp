#include "app/jig_log.h"

#include "families/file_server/file_server.h"

namespace quillon {
namespace {

std::string WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

void JigLog::OnBoard(StatusBoardEvent event, std::string_view text) {
  if (live_) {
    OnBoardLive(event, text);
    return;
  }
  switch (event) {
    case StatusBoardEvent::Cleared:
      Flush();
      break;
    case StatusBoardEvent::Line:
      // A line that grows (AppendLine, or ReplaceLine with a longer text) is printed once, as
      // it ends up. A line that got a status word or a percentage is complete: the next line
      // is one of its own even when its text begins as this one's, and an empty line below a
      // report (where a wait's "ok" lands) would begin every line.
      if (!status_.empty() || text.substr(0, line_.size()) != line_) Flush();
      line_ = WithoutTrailingBlanks(text);
      status_.clear();
      break;
    case StatusBoardEvent::Status:
    case StatusBoardEvent::Progress:
      status_ = std::string(text);
      break;
  }
}

void JigLog::OnBoardLive(StatusBoardEvent event, std::string_view text) {
  switch (event) {
    case StatusBoardEvent::Cleared:
      Flush();
      break;
    case StatusBoardEvent::Line:
      Flush();
      line_ = WithoutTrailingBlanks(text);
      out_ << line_ << std::endl;
      break;
    case StatusBoardEvent::Status:
    case StatusBoardEvent::Progress:
      status_ = std::string(text);
      if (status_.find(kServedProgressInfix) == std::string::npos) {
        out_ << line_ << "  " << status_ << std::endl;
        status_.clear();
      }
      break;
  }
}

void JigLog::Flush() {
  if (live_) {
    if (!status_.empty()) out_ << line_ << "  " << status_ << std::endl;
    line_.clear();
    status_.clear();
    return;
  }
  if (line_.empty() && status_.empty()) return;
  out_ << line_ << (status_.empty() ? "" : "  ") << status_ << std::endl;
  line_.clear();
  status_.clear();
}

}  // namespace quillon
