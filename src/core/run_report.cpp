/*
 * Implements the reporting status board, which passes each call on to the inner board first and
 * then mirrors the board's lines into the run report as stages. A stage opens on AddLine, or on
 * ReplaceLine or AppendLine when none is open, keeps its latest status word or percentage, and
 * gets its duration when the next line starts, the board is cleared, or Finish is called. It also
 * provides the version text and the outcome words used in the report.
 */
#include "core/run_report.h"

#include <algorithm>
#include <utility>

namespace quillon {
namespace {

std::string WithoutOuterBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string ReportVersionText(const std::string& record) {
  // Example: a record "xy2.05  " gives "2.05"; a record of two bytes or fewer gives an empty text.
  std::string text = record.size() > 2 ? record.substr(2) : std::string{};
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string_view ModuleOutcomeText(std::int32_t result) {
  // Any other result, including 0 for not done, is reported as an error.
  if (result == 5) return "the same";
  if (result == 6) return "updated";
  return "error, not updated";
}

ReportingBoard::ReportingBoard(StatusBoard& inner, RunReportRecord& report, std::function<std::uint32_t()> now)
    : inner_(inner), report_(report), now_(std::move(now)) {}

// After Clear or Finish no stage is open, so status and progress calls go only to the inner board
// until a new line starts.
ReportStage* ReportingBoard::Current() { return open_ && !report_.Stages.empty() ? &report_.Stages.back() : nullptr; }

void ReportingBoard::CloseCurrent() {
  ReportStage* stage = Current();
  open_ = false;
  if (stage == nullptr) return;
  // Unsigned subtraction keeps the duration right across the clock's wrap: started at 4294967000
  // and ended at 200 gives 496.
  stage->DurationMs = now_() - started_;
  // A blank line that never got a status word says nothing.
  if (stage->Title.empty() && stage->Status.empty()) report_.Stages.pop_back();
}

void ReportingBoard::Clear() {
  inner_.Clear();
  CloseCurrent();
}

void ReportingBoard::AddLine(std::string_view text) {
  inner_.AddLine(text);
  StartStage(text);
}

void ReportingBoard::StartStage(std::string_view text) {
  CloseCurrent();
  // At 2000 stages the oldest one is dropped and counted, so the 2001st line leaves Stages at 2000
  // and StagesLeftOut at 1.
  if (report_.Stages.size() >= kMaxReportStages) {
    report_.Stages.erase(report_.Stages.begin());
    ++report_.StagesLeftOut;
  }
  // The raw text keeps its blanks so that appended pieces join as written: "Erasing" then " block
  // 3" becomes "Erasing block 3".
  rawTitle_ = std::string(text);
  report_.Stages.push_back(ReportStage{WithoutOuterBlanks(text), {}, 0});
  open_ = true;
  started_ = now_();
}

void ReportingBoard::ReplaceLine(std::string_view text) {
  inner_.ReplaceLine(text);
  if (Current() == nullptr) {
    StartStage(text);
    return;
  }
  rawTitle_ = std::string(text);
  Current()->Title = WithoutOuterBlanks(rawTitle_);
  // The line now has new text, so a status word from the earlier text is dropped.
  Current()->Status.clear();
}

void ReportingBoard::AppendLine(std::string_view text) {
  inner_.AppendLine(text);
  if (Current() == nullptr) {
    StartStage(text);
    return;
  }
  rawTitle_ += text;
  Current()->Title = WithoutOuterBlanks(rawTitle_);
  Current()->Status.clear();
}

void ReportingBoard::ShowStatus(std::string_view text, int width, std::uint8_t attribute) {
  inner_.ShowStatus(text, width, attribute);
  if (ReportStage* stage = Current()) stage->Status = WithoutOuterBlanks(text);
}

void ReportingBoard::ShowProgress(std::int32_t value, std::int32_t total, std::int32_t step) {
  inner_.ShowProgress(value, total, step);
  ReportStage* stage = Current();
  if (stage == nullptr) return;
  // The percentage as the board computes it; the board may draw only every few percent.
  std::int64_t percent = value;
  // The product is computed in 64 bits so value * 100 cannot overflow: 150 of 600 gives 25%; with
  // a total of 0 the value itself is used, clamped, so 7 gives 7%.
  if (total != 0) percent = percent * 100 / total;
  percent = std::clamp<std::int64_t>(percent, 0, 100);
  stage->Status = std::to_string(percent) + "%";
}

void ReportingBoard::Finish() { CloseCurrent(); }

}  // namespace quillon
