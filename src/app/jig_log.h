// The log of a production jig: every status-board line of an unattended run on standard
// output once it is complete, its text and its status word or last percentage.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/status_board_model.h"

namespace quillon {

class JigLog {
 public:
  explicit JigLog(std::ostream& out) : out_(out) {}
  ~JigLog() { Flush(); }
  JigLog(const JigLog&) = delete;
  JigLog& operator=(const JigLog&) = delete;

  // Live: a file server runs until it is stopped, so each line is printed as it is written
  // (a replaced line again with its new text), each status word with its line at once, and a
  // file's progress once the next line comes.
  void SetLive(bool live) { live_ = live; }
  // What the board did (its observer's event and text).
  void OnBoard(StatusBoardEvent event, std::string_view text);
  // Prints the line held back, if any.
  void Flush();

 private:
  void OnBoardLive(StatusBoardEvent event, std::string_view text);

  std::ostream& out_;
  bool live_ = false;
  std::string line_;
  std::string status_;
};

}  // namespace quillon
