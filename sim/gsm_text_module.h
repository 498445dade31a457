// A simulated GSM module running its application: the module's own "$" text protocol, seen
// from the module's side of the line. The updater talks to it after an update to return the
// module's settings to factory defaults. It is a WirePeer, so it runs on the in-process
// simulated wire (virtual clock) and behind a pseudo-terminal (real time) alike.
//
// The protocol: the module reads lines that begin with "$" and end with CR LF. A "$" always
// starts a new line (whatever came before it is dropped); bytes outside a line are ignored; a
// line longer than 255 bytes, or one whose LF is not preceded by CR, is dropped and counted as
// an anomaly. Bytes garbled by a rate mismatch are taken like any others: they simply never
// form a line. The module answers
//   the contact line "$798A"        with "$8295",
//   the restore command "$5BEJ573N" with "$8F01" once its settings are back at factory
//                                   defaults,
//   every other line                with the error line "$80FF",
// each answer followed by CR LF.
//
// The module sets its own line rate: at its first wake (time 0, or as soon as the driver runs
// it) it puts its UART at Line() and keeps it there. A driver may set the line beforehand;
// that changes nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/simulated_wire.h"
#include "sim/sim_device.h"

namespace quillon::sim {

// The module's lines and answers, without their CR LF.
inline constexpr std::string_view kGsmContactLine = "$798A";
inline constexpr std::string_view kGsmContactAnswer = "$8295";
inline constexpr std::string_view kGsmRestoreLine = "$5BEJ573N";
inline constexpr std::string_view kGsmRestoreAnswer = "$8F01";
inline constexpr std::string_view kGsmRefusedAnswer = "$8E01";
inline constexpr std::string_view kGsmErrorAnswer = "$80FF";
// The longest line the module takes, "$" and CR LF included.
inline constexpr std::size_t kGsmLineMax = 255;

// How the module answers the contact line.
enum class GsmContactReply {
  Answer,  // "$8295" CR LF
  None,    // the line is heard and counted, but not answered
  Wrong,   // "$8296" CR LF: a line, but not the one the updater waits for
};

// How the module answers the restore command.
enum class GsmRestoreReply {
  Confirm,    // restores its settings, then "$8F01" CR LF
  NoLineEnd,  // breaks the restore off after "$8F01" without CR LF; settings stay as they were
  Refuse,     // refuses with "$8E01" CR LF; settings stay as they were
};

struct GsmModuleSetup {
  // One of the GSM module types: 12, 25, 27, 29, 30, 33, 36, 37, 40, 42 or 61.
  std::uint16_t DeviceType = 0;
  // The rate of the module's UART: 19200, 9600 or 4800 bit/s, no parity.
  std::int32_t Bps = 19200;
  // Time from the end of a line to the first byte of its answer; the restore answer comes
  // once the settings are rewritten.
  std::uint32_t AnswerDelayUs = 2000;
  std::uint32_t RestoreDelayMs = 800;

  GsmContactReply Contact = GsmContactReply::Answer;
  GsmRestoreReply Restore = GsmRestoreReply::Confirm;
  // Restore commands that go unanswered (and are not carried out) before the module takes one.
  int RestoresIgnored = 0;
  // Bytes the module sends before each of its answers (line noise, a banner).
  std::string Noise;
  // The module hears and acts on everything but sends nothing.
  bool Silent = false;
};

// Counters behind the summary.
struct GsmModuleStats {
  int Lines = 0;            // complete lines heard
  int ContactLines = 0;     // contact lines heard
  int ContactAnswers = 0;   // contact lines answered (with the right or a wrong answer)
  int RestoreLines = 0;     // restore commands heard
  int RestoresIgnored = 0;  // restore commands left unanswered
  int Restores = 0;         // restores carried out and confirmed
  int ErrorAnswers = 0;     // other lines, answered with the error line
  std::map<std::string, int> Anomalies;  // "overlong_line", "bare_lf"
  std::uint64_t StrayBytes = 0;     // bytes outside any line (noise, garbled bytes)
  std::uint64_t Silenced = 0;       // answer bytes not sent because the module is silent
  std::uint64_t BytesReceived = 0;  // bytes the module took off the line
  std::uint64_t BytesSent = 0;      // bytes the module put on the line
};

class GsmTextModule final : public WirePeer {
 public:
  // WirePeer
  void OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) override;
  std::optional<std::uint64_t> NextWakeUs() const override;
  void OnWake(DeviceEnd& line, std::uint64_t atUs) override;

  const GsmModuleSetup& Setup() const { return setup_; }
  // The rate and parity of the module's UART.
  LineSetting Line() const { return {setup_.Bps, 'N'}; }
  // True once the module has carried out a restore of its settings.
  bool SettingsRestored() const { return restored_; }
  // The module's log so far (time-stamped): lines heard, answers, anomalies.
  const std::vector<LogEntry>& Log() const { return log_; }
  const GsmModuleStats& Stats() const { return stats_; }
  // The summary a test or a program prints at the end. JSON.
  std::string SummaryJson() const;

 private:
  friend std::unique_ptr<GsmTextModule> MakeGsmTextModule(const GsmModuleSetup& setup, std::string& error);
  explicit GsmTextModule(const GsmModuleSetup& setup) : setup_(setup) {}

  struct PendingSend {
    std::uint64_t AtUs = 0;
    std::string Bytes;
    std::string Note;              // what to log when it is due (empty: nothing)
    bool CompletesRestore = false;  // the settings are back at their defaults when it is due
  };

  void Start(DeviceEnd& line, std::uint64_t atUs);
  void TakeLine(const std::string& text, std::uint64_t atUs);
  // Sends text (after the noise, with CR LF when lineEnd) at atUs or once the answers planned
  // before it are out.
  void Answer(std::string_view text, bool lineEnd, std::uint64_t atUs, std::string note,
              bool completesRestore = false);
  void Note(std::uint64_t atUs, std::string text);
  void Anomaly(std::uint64_t atUs, std::string_view kind);

  GsmModuleSetup setup_;
  bool started_ = false;
  bool restored_ = false;
  bool inLine_ = false;  // a "$" has started a line that is still being read
  std::string text_;     // the line so far, from its "$"
  int restoresLeftToIgnore_ = 0;
  std::deque<PendingSend> sends_;  // in time order
  std::uint64_t lastSendUs_ = 0;
  std::vector<LogEntry> log_;
  GsmModuleStats stats_;
};

// Builds the simulated module; nullptr with a message in error when the device type is not
// a GSM module type or the setup does not fit a module.
std::unique_ptr<GsmTextModule> MakeGsmTextModule(const GsmModuleSetup& setup, std::string& error);

}  // namespace quillon::sim
