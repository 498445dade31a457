// The jig's report (--report FILE) as a jig reads it: the program run unattended against the
// simulator on a pseudo-terminal, its report parsed after it ended. An updated, a same-firmware,
// a failed and an interrupted run each leave their true outcome; the file appears only at the
// end, whole, with nothing left beside it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <string>
#include <vector>

#include "jig_bench.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using jig_test::JigBench;

enum class How { Plain, RelativeOddName, Interrupted };

std::string Text(const QJsonValue& value) { return value.toString().toStdString(); }

// The stage with this title, or an empty object.
QJsonObject Stage(const QJsonObject& report, const std::string& title) {
  for (const QJsonValue& stage : report["stages"].toArray())
    if (Text(stage.toObject()["title"]) == title) return stage.toObject();
  return {};
}

TEST(ReportJig, EachRunLeavesItsTrueOutcomeWholeAndNothingBeside) {
  const std::string newer = "2.07 2024-01-15 EN";
  const std::string older = "2.01 2024-01-15 EN";
  const struct {
    const char* Name;
    const char* Held;
    std::vector<std::string> Options;
    How Run;
    int ExitCode;
    std::string Before;
    std::string After;  // empty: null
    bool Stopped;
    const char* StageTitle;  // a stage the report must hold, with its status
    const char* StageStatus;
  } cases[] = {
      {"updated", "2.01", {}, How::Plain, 6, older, newer, false, "Writing to memory", "ok"},
      {"same", "2.07", {}, How::RelativeOddName, 5, newer, newer, false, "Comparing", "the same"},
      {"failed", "2.01", {"--disconnect-at-write", "5"}, How::Plain, 4, older, "", true,
       "Port COM7 lost: the device is gone", "ERROR"},
      {"interrupted", "2.01", {"--write-us", "150000"}, How::Interrupted, 4, older, "", true,
       "Run interrupted by SIGTERM", "STOP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> options = {"--isp-version", "1.06", "--serial", "12345"};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    JigBench jig({"28", options, c.Held, "2.07", "--kind 1 --length 4096 --seal", "1"});
    ASSERT_EQ(jig.Error(), "");
    const std::string folder = jig.Path("reports");
    fs::create_directory(folder);
    // A name a shell would expand, given relative to the folder the program starts in.
    const std::string name = c.Run == How::RelativeOddName ? "odd $HOME;*.json" : "report.json";
    const std::string path = folder + "/" + name;
    const std::string program = jig.Environment() + jig.Bundle() + " 7 FULLAUTO --report ";
    test::CommandResult run;
    if (c.Run == How::Plain) {
      run = jig.Run("7 FULLAUTO --report " + path);
    } else if (c.Run == How::RelativeOddName) {
      run = test::RunCommand("cd " + folder + " && " + program + "'" + name + "'", false);
    } else {
      // An earlier program's report is there; while the run writes, neither it nor a new one
      // nor a temporary file may be found. Then SIGTERM.
      test::WriteFile(path, {'o', 'l', 'd'});
      run = test::RunAndActAfterOutput(program + path, jig.Path("out.txt"), "Increase RS speed", "1",
                                       "ls -A " + folder + " | sed 's/^/IN FOLDER DURING RUN: /'; kill -TERM $p");
      EXPECT_EQ(run.Output.find("IN FOLDER DURING RUN"), std::string::npos) << run.Output;
    }
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    // Only the report, and no temporary file beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    ASSERT_EQ(names, std::vector<std::string>{name}) << run.Output;

    const test::Bytes bytes = test::ReadFile(path);
    QJsonParseError error{};
    const QJsonObject report =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
                                &error)
            .object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(report["report_format"].toInt(), 1);
    EXPECT_TRUE(report["run_made"].toBool());
    EXPECT_EQ(report["device_type"].toInt(), 28);
    EXPECT_EQ(Text(report["device_name"]), test::DeviceNameOf(28));
    const QJsonObject link = report["link"].toObject();
    EXPECT_EQ(Text(link["kind"]), "serial");
    EXPECT_EQ(Text(link["port"]), "COM7");
    // The device the port leads to (a device gone by the end has none).
    if (c.ExitCode != 4) {
      EXPECT_EQ(Text(link["path"]), fs::read_symlink(jig.Path("ports/COM7")).string());
    }
    EXPECT_EQ(report["exit_code"].toInt(), c.ExitCode);
    EXPECT_FALSE(Text(report["exit_meaning"]).empty());
    EXPECT_EQ(Text(report["firmware_before"]), c.Before);
    EXPECT_EQ(Text(report["firmware_file"]), newer);
    if (c.After.empty()) {
      EXPECT_TRUE(report["firmware_after"].isNull()) << Text(report["firmware_after"]);
    } else {
      EXPECT_EQ(Text(report["firmware_after"]), c.After);
    }
    // The serial number is read once the device is finished with.
    if (c.ExitCode == 5 || c.ExitCode == 6) {
      EXPECT_EQ(report["serial_number"].toInt(), 12345);
    } else {
      EXPECT_TRUE(report["serial_number"].isNull());
    }
    EXPECT_EQ(report["stopped"].toBool(), c.Stopped);
    const bool interrupted = c.Run == How::Interrupted;
    EXPECT_EQ(report["interrupted"].toBool(), interrupted);
    EXPECT_EQ(Text(report["signal"]), interrupted ? "SIGTERM" : "");
    const QJsonObject stage = Stage(report, c.StageTitle);
    EXPECT_FALSE(stage.isEmpty()) << c.StageTitle << "\n" << bytes.data();
    EXPECT_EQ(Text(stage["status"]), c.StageStatus);
    if (interrupted) {
      // Stopped in the middle of the write: neither "ok" nor 100 percent.
      const std::string written = Text(Stage(report, "Writing to memory")["status"]);
      EXPECT_TRUE(written.size() >= 2 && written.size() <= 3 && written.back() == '%') << written;
      EXPECT_EQ(Text(report["stages"].toArray().last().toObject()["status"]), "?");
    }
    // The stages fill the run.
    qint64 staged = 0;
    for (const QJsonValue& s : report["stages"].toArray()) staged += s.toObject()["duration_ms"].toInteger();
    EXPECT_GT(staged, 0);
    EXPECT_LE(staged, report["duration_ms"].toInteger());
    EXPECT_EQ(jig.StopDevice(), 0);
  }
}

// A report that cannot be written is said on standard error with the run's outcome, and the
// exit code stays the run's.
TEST(ReportJig, AReportThatCannotBeWrittenIsSaidAndTheOutcomeKept) {
  JigBench jig({"28", {"--isp-version", "1.06", "--serial", "12345"}, "2.07", "2.07", "--kind 1 --length 4096 --seal",
                "1"});
  ASSERT_EQ(jig.Error(), "");
  const std::string path = jig.Path("missing-folder/report.json");
  const test::CommandResult run =
      test::RunCommand("{ " + jig.Environment() + "timeout 300 " + jig.Bundle() + " 7 FULLAUTO --report " + path +
                           " 2>&1 >/dev/null; }",
                       false);
  EXPECT_EQ(run.ExitCode, 5) << run.Output;
  EXPECT_NE(run.Output.find("quillon: the report could not be written to \"" + path + "\""), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("(the run's exit code is 5: the device already holds this firmware)"), std::string::npos)
      << run.Output;
  EXPECT_FALSE(fs::exists(jig.Path("missing-folder")));
  EXPECT_EQ(jig.StopDevice(), 0);
}

}  // namespace
}  // namespace quillon
