/*
 * Simulates a GSM module's application side of the "$" text protocol. OnByte assembles bytes into
 * lines ended by CR LF. TakeLine picks an answer from the setup's reply modes, and Answer queues
 * it in sends_ with a due time. The driver reads NextWakeUs and calls OnWake, which puts each due
 * answer on the line, logs its note and, for a confirmed restore, marks the settings restored.
 * Whichever entry point runs first calls Start, so the UART rate is set before any other work, and
 * every step lands in the log and the counters that SummaryJson reports.
 */
#include "sim/gsm_text_module.h"

#include <algorithm>
#include <array>

#include "sim/device_link.h"

namespace quillon::sim {
namespace {

// Converts the restore delay from milliseconds to the microsecond clock, so 800 ms becomes 800000
// us.
constexpr std::uint64_t kUsPerMs = 1000;
// The log keeps at most this many lines; a run longer than that says so once.
constexpr std::size_t kLogLimit = 200000;

// The device types that are GSM modules.
constexpr std::array<std::uint16_t, 11> kGsmTypes{12, 25, 27, 29, 30, 33, 36, 37, 40, 42, 61};
// The rates a module's UART runs at.
constexpr std::array<std::int32_t, 3> kGsmRates{19200, 9600, 4800};

// The answer of a module that does not know the contact line as the updater sends it.
constexpr std::string_view kWrongContactAnswer = "$8296";

// Names the contact reply for the summary; a value outside the enumerators falls through the
// switch to "answer".
const char* ContactText(GsmContactReply reply) {
  switch (reply) {
    case GsmContactReply::Answer: return "answer";
    case GsmContactReply::None: return "none";
    case GsmContactReply::Wrong: return "wrong";
  }
  return "answer";
}

// Names the restore reply for the summary; a value outside the enumerators falls through to
// "confirm".
const char* RestoreText(GsmRestoreReply reply) {
  switch (reply) {
    case GsmRestoreReply::Confirm: return "confirm";
    case GsmRestoreReply::NoLineEnd: return "no_line_end";
    case GsmRestoreReply::Refuse: return "refuse";
  }
  return "confirm";
}

}  // namespace

// Checks the type, then the rate, then the ignore count, and stops at the first misfit. The
// constructor is private, so this is the only way to build the module. On success error is emptied
// and the ignore countdown starts at RestoresIgnored.
std::unique_ptr<GsmTextModule> MakeGsmTextModule(const GsmModuleSetup& setup, std::string& error) {
  if (std::find(kGsmTypes.begin(), kGsmTypes.end(), setup.DeviceType) == kGsmTypes.end()) {
    error = "type " + std::to_string(setup.DeviceType) +
            " is not a GSM module; the GSM module types are 12, 25, 27, 29, 30, 33, 36, 37, 40, 42 and 61";
    return nullptr;
  }
  if (std::find(kGsmRates.begin(), kGsmRates.end(), setup.Bps) == kGsmRates.end()) {
    error = "a GSM module runs at 19200, 9600 or 4800 bit/s, not " + std::to_string(setup.Bps);
    return nullptr;
  }
  if (setup.RestoresIgnored < 0) {
    error = "the number of ignored restore commands cannot be negative";
    return nullptr;
  }
  error.clear();
  auto module = std::unique_ptr<GsmTextModule>(new GsmTextModule(setup));
  module->restoresLeftToIgnore_ = setup.RestoresIgnored;
  return module;
}

// ---- time ----

std::optional<std::uint64_t> GsmTextModule::NextWakeUs() const {
  // Before the module has started it asks for a wake at time 0, so OnWake runs Start at once.
  // After that only queued answers need a wake, and the front of the deque is the earliest because
  // Answer never queues one before the last.
  if (!started_) return 0;
  if (sends_.empty()) return std::nullopt;
  return sends_.front().AtUs;
}

void GsmTextModule::OnWake(DeviceEnd& line, std::uint64_t atUs) {
  if (!started_) Start(line, atUs);
  // Sends every answer that is now due, in queue order. A silent module counts the bytes instead
  // of sending them, yet still logs the note and still completes a restore.
  while (!sends_.empty() && sends_.front().AtUs <= atUs) {
    const PendingSend send = std::move(sends_.front());
    sends_.pop_front();
    if (setup_.Silent) {
      stats_.Silenced += send.Bytes.size();
    } else {
      stats_.BytesSent += send.Bytes.size();
      line.DeviceSend(send.Bytes, send.AtUs);
    }
    if (!send.Note.empty()) Note(send.AtUs, send.Note);
    // The restore takes effect at the answer's due time, RestoreDelayMs after the command, not
    // when the command was heard.
    if (send.CompletesRestore) {
      restored_ = true;
      ++stats_.Restores;
      Note(send.AtUs, "settings restored to factory defaults");
    }
  }
}

// Runs once, from whichever of OnByte or OnWake comes first; it puts the line at the module's own
// rate, replacing any earlier setting.
void GsmTextModule::Start(DeviceEnd& line, std::uint64_t atUs) {
  started_ = true;
  line.SetDeviceLine(Line());
  Note(atUs, "application running, line " + std::to_string(setup_.Bps) + " bit/s");
}

// ---- input ----

void GsmTextModule::OnByte(DeviceEnd& line, std::uint8_t b, std::uint64_t atUs) {
  if (!started_) Start(line, atUs);
  ++stats_.BytesReceived;
  const char c = static_cast<char>(b);
  if (c == '$') {
    // A new line begins; an unfinished one before it is dropped.
    stats_.StrayBytes += text_.size();
    // The "$" stays in text_, so both the length limit and the line compared in TakeLine include
    // it.
    text_.assign(1, c);
    inLine_ = true;
    return;
  }
  if (!inLine_) {
    ++stats_.StrayBytes;
    return;
  }
  text_.push_back(c);
  // The limit counts the "$" and CR LF, since text_ still holds them here. A line that reaches 256
  // bytes is dropped at that byte without waiting for its LF, and the bytes after it are stray
  // until the next "$".
  if (text_.size() > kGsmLineMax) {
    Anomaly(atUs, "overlong_line");
    text_.clear();
    inLine_ = false;
    return;
  }
  if (c != '\n') return;
  // Needs at least "$", CR and LF. "$\r\n" passes as the line "$", which TakeLine answers with the
  // error line; "$\n", or any LF without a CR before it, is a bare_lf anomaly.
  const bool crLf = text_.size() >= 3 && text_[text_.size() - 2] == '\r';
  if (crLf) {
    text_.resize(text_.size() - 2);
    TakeLine(text_, atUs);
  } else {
    Anomaly(atUs, "bare_lf");
  }
  text_.clear();
  inLine_ = false;
}

void GsmTextModule::TakeLine(const std::string& text, std::uint64_t atUs) {
  ++stats_.Lines;
  Note(atUs, "heard " + Printable(text));
  // Ordinary answers are due AnswerDelayUs after the LF. With the default 2000 us, a line ending
  // at 10000 us is answered at 12000 us, or later if an earlier answer is still queued.
  const std::uint64_t soon = atUs + setup_.AnswerDelayUs;
  if (text == kGsmContactLine) {
    ++stats_.ContactLines;
    switch (setup_.Contact) {
      case GsmContactReply::Answer:
        ++stats_.ContactAnswers;
        Answer(kGsmContactAnswer, true, soon, "contact answered");
        return;
      case GsmContactReply::Wrong:
        ++stats_.ContactAnswers;
        Answer(kWrongContactAnswer, true, soon, "contact answered with the wrong line");
        return;
      // The contact line is still counted, but nothing is queued.
      case GsmContactReply::None: Note(atUs, "contact not answered"); return;
    }
    return;
  }
  if (text == kGsmRestoreLine) {
    ++stats_.RestoreLines;
    // Each ignored restore uses up one of the RestoresIgnored passes; that command is neither
    // answered nor carried out.
    if (restoresLeftToIgnore_ > 0) {
      --restoresLeftToIgnore_;
      ++stats_.RestoresIgnored;
      Note(atUs, "restore command ignored");
      return;
    }
    // Widened to 64 bits before multiplying, so a large RestoreDelayMs cannot overflow 32-bit
    // arithmetic.
    const std::uint64_t done = atUs + std::uint64_t{setup_.RestoreDelayMs} * kUsPerMs;
    switch (setup_.Restore) {
      // Only Confirm queues an answer that completes the restore. NoLineEnd sends the same answer
      // without CR LF and leaves the settings as they were, while Refuse answers after the short
      // delay.
      case GsmRestoreReply::Confirm: Answer(kGsmRestoreAnswer, true, done, "restore confirmed", true); return;
      case GsmRestoreReply::NoLineEnd:
        Answer(kGsmRestoreAnswer, false, done, "restore broken off before the line end");
        return;
      case GsmRestoreReply::Refuse: Answer(kGsmRefusedAnswer, true, soon, "restore refused"); return;
    }
    return;
  }
  // Anything else, including a garbled contact or restore line, gets the error line.
  ++stats_.ErrorAnswers;
  Answer(kGsmErrorAnswer, true, soon, "error answered");
}

// ---- output ----

void GsmTextModule::Answer(std::string_view text, bool lineEnd, std::uint64_t atUs, std::string note,
                           bool completesRestore) {
  PendingSend send;
  // Clamping to the last planned time keeps sends_ in time order, which NextWakeUs and OnWake rely
  // on. For example, an error line heard at 20000 us while a restore answer is due at 810000 us
  // goes out at 810000 us, right after it.
  send.AtUs = std::max(atUs, lastSendUs_);
  lastSendUs_ = send.AtUs;
  // The noise goes before every answer, so it counts toward BytesSent or Silenced as well.
  send.Bytes = setup_.Noise;
  send.Bytes += text;
  if (lineEnd) send.Bytes += "\r\n";
  send.Note = std::move(note);
  send.CompletesRestore = completesRestore;
  sends_.push_back(std::move(send));
}

// ---- observation ----

void GsmTextModule::Note(std::uint64_t atUs, std::string text) {
  // The log stops at kLogLimit entries plus one: the entry that would come next is replaced by
  // "log full", and later notes are dropped.
  if (log_.size() > kLogLimit) return;
  if (log_.size() == kLogLimit) text = "log full";
  log_.push_back({atUs, std::move(text)});
}

void GsmTextModule::Anomaly(std::uint64_t atUs, std::string_view kind) {
  // operator[] creates the counter for an anomaly kind at zero the first time that kind appears.
  ++stats_.Anomalies[std::string(kind)];
  Note(atUs, "anomaly " + std::string(kind));
}

std::string GsmTextModule::SummaryJson() const {
  std::string anomalies = "{";
  // Anomalies come out in the map's key order, with a comma before each one after the first.
  for (const auto& [name, count] : stats_.Anomalies) {
    if (anomalies.size() > 1) anomalies += ", ";
    anomalies += JsonText(name) + ": " + std::to_string(count);
  }
  anomalies += "}";
  std::string json = "{\n";
  json += "  \"device_type\": " + std::to_string(setup_.DeviceType) + ",\n";
  // The phase is fixed, because this module only plays the application.
  json += "  \"phase\": \"application\",\n";
  json += "  \"line_bps\": " + std::to_string(setup_.Bps) + ",\n";
  json += "  \"behaviour\": {\"contact\": \"" + std::string(ContactText(setup_.Contact)) + "\", \"restore\": \"" +
          RestoreText(setup_.Restore) + "\", \"restores_ignored\": " + std::to_string(setup_.RestoresIgnored) +
          ", \"noise_bytes\": " + std::to_string(setup_.Noise.size()) +
          ", \"silent\": " + (setup_.Silent ? "true" : "false") + "},\n";
  json += "  \"lines\": " + std::to_string(stats_.Lines) + ",\n";
  json += "  \"commands\": {\"contact\": " + std::to_string(stats_.ContactLines) +
          ", \"restore\": " + std::to_string(stats_.RestoreLines) +
          ", \"other\": " + std::to_string(stats_.ErrorAnswers) + "},\n";
  json += "  \"contact_answers\": " + std::to_string(stats_.ContactAnswers) + ",\n";
  json += "  \"restores_ignored\": " + std::to_string(stats_.RestoresIgnored) + ",\n";
  json += "  \"restores\": " + std::to_string(stats_.Restores) + ",\n";
  json += "  \"settings_restored\": " + std::string(restored_ ? "true" : "false") + ",\n";
  json += "  \"anomalies\": " + anomalies + ",\n";
  json += "  \"stray_bytes\": " + std::to_string(stats_.StrayBytes) + ",\n";
  json += "  \"silenced\": " + std::to_string(stats_.Silenced) + ",\n";
  json += "  \"bytes_received\": " + std::to_string(stats_.BytesReceived) + ",\n";
  json += "  \"bytes_sent\": " + std::to_string(stats_.BytesSent) + "\n";
  return json + "}\n";
}

}  // namespace quillon::sim
