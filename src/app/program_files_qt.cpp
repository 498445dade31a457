/*
 * Locates the running executable through the /proc/self/exe link and serves named resources.
 * Resources come first from those appended to that executable, then from the :/Data folder of the
 * compiled-in Qt resources, matched without regard to case.
 */
#include "app/program_files_qt.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <array>

#include "core/helpers.h"
#include "firmware/appended_resources.h"

namespace quillon {

// Empty when the link cannot be read; readlink adds no terminator, so exactly n bytes are copied.
std::string OwnExecutablePath() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

QtProgramFiles::QtProgramFiles(std::string executablePath)
    : path_(executablePath.empty() ? OwnExecutablePath() : std::move(executablePath)) {}

std::unique_ptr<RandomAccessFile> QtProgramFiles::OpenExecutable() { return OpenDiskFile(path_); }

std::optional<std::vector<std::uint8_t>> QtProgramFiles::ReadResource(std::string_view name) {
  if (auto file = OpenExecutable()) {
    try {
      if (auto appended = ReadAppendedResource(*file, name)) return appended;
    } catch (const std::exception&) {
      // An unreadable executable falls back to the built-in resources.
    }
  }
  const QDir dir(QStringLiteral(":/Data"));
  for (const QString& entry : dir.entryList(QDir::Files)) {
    if (!SameTextIgnoringCase(entry.toStdString(), name)) continue;
    QFile resource(dir.filePath(entry));
    // The first name that matches ends the search, even when it cannot be opened.
    if (!resource.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray data = resource.readAll();
    return std::vector<std::uint8_t>(data.begin(), data.end());
  }
  return std::nullopt;
}

}  // namespace quillon
