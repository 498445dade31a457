// What a programming run leaves for a jig's report (--report FILE): the facts gathered while
// the run goes, as plain values in the program's code page. The run fills the record (each
// Program click starts it afresh); the application writes it out as JSON at the run's end
// (app/report_file.h lists the keys).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_board.h"

namespace quillon {

// One status-board line of the run: a step and how it ended.
struct ReportStage {
  std::string Title;   // the line's text, blanks at its ends removed
  std::string Status;  // its result word or last percentage; empty when none came
  // From the line's start to the start of the next line (or the end of the run).
  std::uint32_t DurationMs = 0;
};

// A module of a bus run: its address, what the discovery read, and the run's result for it.
struct ReportModule {
  std::uint16_t Address = 0;
  std::uint16_t Type = 0;
  std::string Name;
  std::string Version;  // version text of the firmware the module held when it was found
  std::int32_t Result = 0;  // 0 not done, 4 error, 5 already the same, 6 updated
};

// The link the run used: a COM port, or a USB device of the maker.
struct ReportLink {
  enum class Kind { None, Serial, Usb };
  Kind LinkKind = Kind::None;
  std::string Port;      // "COMn" (serial)
  std::string PortPath;  // the device the port name leads to, when known (serial)
  std::uint16_t VendorId = 0;  // (USB)
  std::uint16_t ProductId = 0;
  std::string Product;
  std::string SerialNumber;
};

struct RunReportRecord {
  // A run ended and the facts below are its (else only the exit code and the signal count).
  bool RunMade = false;
  std::uint16_t DeviceType = 0;
  std::string DeviceName;
  ReportLink Link;
  // Version texts ("2.05 2024-01-15"): the firmware the device held when it was identified
  // (first identification of the run), the file's it was compared with, and the device's
  // after the run (set at the run's end: the file's when updated, the one held when the same).
  std::optional<std::string> VersionBefore;
  std::optional<std::string> VersionInFile;
  std::optional<std::string> VersionAfter;
  // The device's serial number as last read (after a write: as read back); only a valid one.
  std::optional<std::uint32_t> SerialNumber;
  std::vector<ReportStage> Stages;
  // Stages left out at the start of a very long run (a file server's), oldest first.
  std::uint32_t StagesLeftOut = 0;
  bool BusRun = false;
  std::vector<ReportModule> Modules;
  std::uint32_t ExitCode = 0;
  // The run ended early: Stop, a lost port or a signal (InterruptSignal: its number).
  bool Stopped = false;
  int InterruptSignal = 0;
  std::uint32_t DurationMs = 0;
};

// At most this many stages are kept; older ones are left out (and counted) beyond it.
inline constexpr std::size_t kMaxReportStages = 2000;

// The version text of a firmware record for the report: the record after its two marker
// bytes, blanks at its end removed; empty for a record too short to hold one.
std::string ReportVersionText(const std::string& record);

// The word a module's result is reported with: "updated", "the same" or "error, not updated".
std::string_view ModuleOutcomeText(std::int32_t result);

// A status board in front of another: everything goes on to the inner board, and every line
// becomes a stage of the report with its text, its last status word or percentage, and its
// duration on the given clock (milliseconds, wrapping at 2^32).
class ReportingBoard final : public StatusBoard {
 public:
  ReportingBoard(StatusBoard& inner, RunReportRecord& report, std::function<std::uint32_t()> now);
  ReportingBoard(const ReportingBoard&) = delete;
  ReportingBoard& operator=(const ReportingBoard&) = delete;

  void Clear() override;
  void AddLine(std::string_view text) override;
  void ReplaceLine(std::string_view text) override;
  void AppendLine(std::string_view text) override;
  void ShowStatus(std::string_view text, int width, std::uint8_t attribute) override;
  void ShowProgress(std::int32_t value, std::int32_t total, std::int32_t step) override;
  int LineWidth() const override { return inner_.LineWidth(); }
  const std::string& LastStatus() const override { return inner_.LastStatus(); }

  // Ends the current stage's time: the run is over.
  void Finish();

 private:
  ReportStage* Current();
  // A new stage for a new board line.
  void StartStage(std::string_view text);
  void CloseCurrent();

  StatusBoard& inner_;
  RunReportRecord& report_;
  std::function<std::uint32_t()> now_;
  bool open_ = false;  // the last stage is the board's current line
  std::uint32_t started_ = 0;
  std::string rawTitle_;  // the current line's text as written, for AppendLine
};

}  // namespace quillon
