/*
 * Turns a run's record into the indented JSON report, finds the device a serial port name leads
 * to, and writes or removes the report file. RunReportJson maps each record field to one key, uses
 * null for absent values, and folds the exit code and the signal into the outcome keys.
 * WriteReportFile replaces the file in one rename, and RemoveEarlierReport clears what a previous
 * program left.
 */
#include "app/report_file.h"

#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/ansi_text.h"
#include "app/exit_codes.h"
#include "core/helpers.h"
#include "link/port_registry.h"

namespace quillon {
namespace {

constexpr int kReportFormat = 1;

// An absent text becomes JSON null, never an empty string.
QJsonValue TextOrNull(const std::optional<std::string>& text) {
  return text ? QJsonValue(AnsiToQString(*text)) : QJsonValue(QJsonValue::Null);
}

QJsonValue LinkJson(const ReportLink& link) {
  QJsonObject out;
  // A link of kind None makes the whole link value null rather than an object.
  switch (link.LinkKind) {
    case ReportLink::Kind::None:
      return QJsonValue(QJsonValue::Null);
    case ReportLink::Kind::Serial:
      out["kind"] = "serial";
      out["port"] = AnsiToQString(link.Port);
      // An empty resolved path is written as null; the path is decoded as a file name, while the
      // other texts go through AnsiToQString.
      out["path"] = link.PortPath.empty() ? QJsonValue(QJsonValue::Null)
                                          : QJsonValue(QFile::decodeName(QByteArray::fromStdString(link.PortPath)));
      break;
    case ReportLink::Kind::Usb:
      out["kind"] = "usb";
      out["vendor_id"] = link.VendorId;
      out["product_id"] = link.ProductId;
      out["product"] = AnsiToQString(link.Product);
      out["serial_number"] = AnsiToQString(link.SerialNumber);
      break;
  }
  return out;
}

}  // namespace

QByteArray RunReportJson(const RunReportRecord& record, const std::string& programVersion, std::uint32_t exitCode,
                         int signal) {
  QJsonObject out;
  out["report_format"] = kReportFormat;
  out["program_version"] = AnsiToQString(programVersion);
  out["run_made"] = record.RunMade;
  out["device_type"] = record.DeviceType;
  out["device_name"] = AnsiToQString(record.DeviceName);
  out["link"] = LinkJson(record.Link);
  out["firmware_before"] = TextOrNull(record.VersionBefore);
  out["firmware_file"] = TextOrNull(record.VersionInFile);
  out["firmware_after"] = TextOrNull(record.VersionAfter);
  out["serial_number"] =
      record.SerialNumber ? QJsonValue(static_cast<qint64>(*record.SerialNumber)) : QJsonValue(QJsonValue::Null);
  QJsonArray stages;
  for (const ReportStage& stage : record.Stages) {
    stages.append(QJsonObject{{"title", AnsiToQString(stage.Title)},
                              {"status", AnsiToQString(stage.Status)},
                              {"duration_ms", static_cast<qint64>(stage.DurationMs)}});
  }
  out["stages"] = stages;
  out["stages_left_out"] = static_cast<qint64>(record.StagesLeftOut);
  out["bus_run"] = record.BusRun;
  QJsonArray modules;
  for (const ReportModule& module : record.Modules) {
    modules.append(QJsonObject{{"address", module.Address},
                               {"type", module.Type},
                               {"name", AnsiToQString(module.Name)},
                               {"version", AnsiToQString(module.Version)},
                               {"result", module.Result},
                               {"outcome", AnsiToQString(ModuleOutcomeText(module.Result))}});
  }
  out["modules"] = modules;
  // Only the low byte is the exit status; the second byte carries a preset letter. For exitCode 5
  // + 256*65 the outcome is 5, and the letter byte 65 becomes a one-character string. For other
  // outcomes, or a zero letter byte, preset_letter is null.
  const std::uint32_t outcome = exitCode & 0xFFu;
  out["exit_code"] = static_cast<qint64>(outcome);
  out["exit_meaning"] = QString::fromUtf8(ExitCodeMeaning(outcome).data(),
                                          static_cast<qsizetype>(ExitCodeMeaning(outcome).size()));
  const std::uint32_t letter = (exitCode >> 8) & 0xFFu;
  out["preset_letter"] = (outcome == 5 || outcome == 6) && letter != 0
                             ? QJsonValue(AnsiToQString(std::string(1, static_cast<char>(letter))))
                             : QJsonValue(QJsonValue::Null);
  // A signal counts as stopping even when the record itself does not say stopped.
  out["stopped"] = record.Stopped || signal != 0;
  out["interrupted"] = signal != 0;
  out["signal"] = signal != 0 ? QJsonValue(QString::fromLatin1(SignalName(signal))) : QJsonValue(QJsonValue::Null);
  out["duration_ms"] = static_cast<qint64>(record.DurationMs);
  return QJsonDocument(out).toJson(QJsonDocument::Indented);
}

std::string PortDevicePath(const std::string& port) {
  const std::string path = DevicePathOf(port);
  if (path.empty()) return {};
  std::error_code error;
  const std::filesystem::path link(path);
  // A name that is not a link is returned only if it exists; a name that leads nowhere, or a
  // filesystem error, gives empty.
  if (!std::filesystem::is_symlink(link, error)) return std::filesystem::exists(link, error) ? path : std::string{};
  const std::filesystem::path target = std::filesystem::read_symlink(link, error);
  if (error) return {};
  // A relative target is resolved against the link's own folder: a link /a/b/p pointing to ../c
  // gives /a/c.
  return (target.is_absolute() ? target : link.parent_path() / target).lexically_normal().string();
}

std::string WriteReportFile(const std::string& path, const QByteArray& document) {
  // QSaveFile writes a temporary file beside path and, on commit, flushes it to disk and
  // renames it over path; without a commit (or when any step fails) it removes it.
  QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  // When no temporary file can be made in the target folder, opening fails instead of writing path
  // in place, which could leave half a report.
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
  // A short write cancels, so the temporary file is dropped; the error text is taken before
  // cancelWriting.
  if (file.write(document) != document.size()) {
    const std::string why = file.errorString().toStdString();
    file.cancelWriting();
    return why;
  }
  if (!file.commit()) return file.errorString().toStdString();
  return {};
}

std::string RemoveEarlierReport(const std::string& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  // errno is kept before the folder check, which may change it; unlink fails on a folder, and that
  // case is reported in words instead.
  const int why = errno;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return "it is a folder";
  return std::strerror(why);
}

}  // namespace quillon
