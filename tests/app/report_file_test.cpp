// The jig's report file: the JSON made from a run's record, and the file written whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/report_file.h"
#include "support/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// A parse error fails the current test and prints the raw text. The returned object is then empty,
// so the key checks that follow also fail instead of reading garbage.
QJsonObject Parsed(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << json.toStdString();
  return document.object();
}

// A null or non-string value yields an empty string, so checks written this way cannot tell null
// from "".
std::string Text(const QJsonValue& value) { return value.toString().toStdString(); }

// A single device updated over COM7: what the run gathered.
RunReportRecord UpdatedRecord() {
  RunReportRecord record;
  record.RunMade = true;
  record.DeviceType = 28;
  record.DeviceName = "Tester \xB9";  // a code-page letter (a with ogonek)
  record.Link.LinkKind = ReportLink::Kind::Serial;
  record.Link.Port = "COM7";
  record.Link.PortPath = "/dev/pts/4";
  record.VersionBefore = "2.01 2024-01-15";
  record.VersionInFile = "2.07 2024-01-15";
  record.VersionAfter = "2.07 2024-01-15";
  record.SerialNumber = 12345;
  // The last stage has no title and a zero duration. It carries the run's final status line, which
  // the stage checks below read back as stages[2].
  record.Stages = {{"Erasing", "ok", 410}, {"Programming", "100%", 2300}, {"", "firmware successfully updated", 0}};
  record.ExitCode = 6;
  record.DurationMs = 5000;
  return record;
}

TEST(ReportJson, KeysOfTheRunsOutcomes) {
  RunReportRecord failed = UpdatedRecord();
  failed.VersionAfter.reset();
  failed.SerialNumber.reset();
  failed.ExitCode = 4;
  failed.Stopped = true;
  RunReportRecord same = UpdatedRecord();
  same.VersionAfter = same.VersionBefore;
  // From this one value, the case table expects exit_code 5 and preset_letter "W", so the report
  // separates the outcome from the letter carried with it.
  same.ExitCode = 0x5705;  // preset letter W
  RunReportRecord none;  // the program ended without a run
  const struct {
    const char* Name;
    RunReportRecord Record;
    std::uint32_t ExitCode;
    int Signal;
    int Outcome;
    const char* Meaning;
    QJsonValue After;
    QJsonValue Letter;
    bool Stopped;
    QJsonValue SignalName;
  } cases[] = {
      {"updated", UpdatedRecord(), 6, 0, 6, "the device was updated", "2.07 2024-01-15", QJsonValue::Null, false,
       QJsonValue::Null},
      {"same", same, 0x5705, 0, 5, "the device already holds this firmware", "2.01 2024-01-15", "W", false,
       QJsonValue::Null},
      {"failed", failed, 4, 0, 4, "the update failed, was declined, or was stopped", QJsonValue::Null,
       QJsonValue::Null, true, QJsonValue::Null},
      {"interrupted", failed, 4, SIGTERM, 4, "the update failed, was declined, or was stopped", QJsonValue::Null,
       QJsonValue::Null, true, "SIGTERM"},
      {"no run", none, 1, 0, 1, "no firmware could be loaded, or --list found a damaged container",
       QJsonValue::Null, QJsonValue::Null, false, QJsonValue::Null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The "interrupted" row reuses the "failed" record and differs only in the signal argument.
    // This shows that interrupted and signal come from that argument, not from the record.
    const QJsonObject report = Parsed(RunReportJson(c.Record, "1.08", c.ExitCode, c.Signal));
    EXPECT_EQ(report["report_format"].toInt(), 1);
    EXPECT_EQ(Text(report["program_version"]), "1.08");
    // The key holds the outcome, not the raw value passed in: 0x5705 is reported as 5.
    EXPECT_EQ(report["exit_code"].toInt(), c.Outcome);
    EXPECT_EQ(Text(report["exit_meaning"]), c.Meaning);
    EXPECT_EQ(report["firmware_after"], c.After);
    EXPECT_EQ(report["preset_letter"], c.Letter);
    EXPECT_EQ(report["stopped"].toBool(), c.Stopped);
    EXPECT_EQ(report["interrupted"].toBool(), c.Signal != 0);
    EXPECT_EQ(report["signal"], c.SignalName);
    // A default record has RunMade false, and the "no run" row expects exit meaning 1 with every
    // device key null.
    EXPECT_EQ(report["run_made"].toBool(), c.Record.RunMade);
  }
}

TEST(ReportJson, DeviceLinkVersionsAndStagesOfASingleDevice) {
  const QJsonObject report = Parsed(RunReportJson(UpdatedRecord(), "1.08", 6, 0));
  EXPECT_EQ(report["device_type"].toInt(), 28);
  EXPECT_EQ(Text(report["device_name"]), "Tester \u0105");  // code page turned into UTF-8
  const QJsonObject link = report["link"].toObject();
  EXPECT_EQ(Text(link["kind"]), "serial");
  EXPECT_EQ(Text(link["port"]), "COM7");
  EXPECT_EQ(Text(link["path"]), "/dev/pts/4");
  EXPECT_EQ(Text(report["firmware_before"]), "2.01 2024-01-15");
  EXPECT_EQ(Text(report["firmware_file"]), "2.07 2024-01-15");
  EXPECT_EQ(report["serial_number"].toInt(), 12345);
  const QJsonArray stages = report["stages"].toArray();
  ASSERT_EQ(stages.size(), 3);
  EXPECT_EQ(Text(stages[1].toObject()["title"]), "Programming");
  EXPECT_EQ(Text(stages[1].toObject()["status"]), "100%");
  EXPECT_EQ(stages[1].toObject()["duration_ms"].toInt(), 2300);
  EXPECT_EQ(Text(stages[2].toObject()["status"]), "firmware successfully updated");
  // A single-device run reports bus_run false and an empty modules array, not a missing key.
  EXPECT_FALSE(report["bus_run"].toBool());
  EXPECT_TRUE(report["modules"].toArray().isEmpty());
  EXPECT_EQ(report["duration_ms"].toInt(), 5000);

  // A USB device, and a program that made no run (nothing known: nulls, not made-up values).
  RunReportRecord usb = UpdatedRecord();
  // The link is reset first, so the serial port and path of the copied record do not leak into the
  // USB link.
  usb.Link = {};
  usb.Link.LinkKind = ReportLink::Kind::Usb;
  usb.Link.VendorId = 0xF0A1;
  usb.Link.ProductId = 0x0102;
  usb.Link.Product = "KEYPAD";
  usb.Link.SerialNumber = "0042A7";
  const QJsonObject usbLink = Parsed(RunReportJson(usb, "1.08", 6, 0))["link"].toObject();
  EXPECT_EQ(Text(usbLink["kind"]), "usb");
  EXPECT_EQ(usbLink["vendor_id"].toInt(), 0xF0A1);
  EXPECT_EQ(usbLink["product_id"].toInt(), 0x0102);
  EXPECT_EQ(Text(usbLink["serial_number"]), "0042A7");
  // An empty record must give null for each of these keys, not an empty string or a zero that a
  // jig could mistake for real data.
  const QJsonObject none = Parsed(RunReportJson(RunReportRecord{}, "1.08", 0, 0));
  for (const char* key : {"link", "firmware_before", "firmware_file", "firmware_after", "serial_number"})
    EXPECT_TRUE(none[key].isNull()) << key;
}

TEST(ReportJson, ModulesOfABusRunWithTheirOutcomes) {
  RunReportRecord bus;
  bus.RunMade = true;
  bus.BusRun = true;
  // The results 6, 5 and 0 map to the three outcome texts checked below. The third module has an
  // empty version, and its address 300 must come back unchanged.
  bus.Modules = {{1, 159, "Keypad", "2.01 2024-01-15", 6}, {2, 159, "Keypad", "2.07 2024-01-15", 5}, {300, 159, "Keypad", "", 0}};
  bus.ExitCode = 4;
  const QJsonArray modules = Parsed(RunReportJson(bus, "1.08", 4, 0))["modules"].toArray();
  ASSERT_EQ(modules.size(), 3);
  const char* const outcomes[] = {"updated", "the same", "error, not updated"};
  for (qsizetype i = 0; i < 3; ++i) {
    const QJsonObject module = modules[i].toObject();
    EXPECT_EQ(module["address"].toInt(), bus.Modules[static_cast<std::size_t>(i)].Address);
    EXPECT_EQ(module["result"].toInt(), bus.Modules[static_cast<std::size_t>(i)].Result);
    EXPECT_EQ(Text(module["outcome"]), outcomes[i]);
  }
  EXPECT_EQ(Text(modules[0].toObject()["version"]), "2.01 2024-01-15");
}

// Everything in the folder, by name.
std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before any comparison.
  std::sort(names.begin(), names.end());
  return names;
}

// The file is replaced, never written over in place: a second name of the old file (a hard
// link) keeps the old report, and nothing but the report is left in the folder.
TEST(ReportFile, ReplacesTheFileWholeAndLeavesNothingBehind) {
  test::ScratchDir dir;
  const std::string path = dir / "report.json";
  test::WriteFile(path, {'o', 'l', 'd'});
  // The hard link shares the old file's inode. Writing in place would make old-name show the new
  // text too, so a kept "old" proves that a new file replaced the path.
  ASSERT_EQ(::link(path.c_str(), (dir / "old-name").c_str()), 0);
  EXPECT_EQ(WriteReportFile(path, "{\"new\": true}\n"), "");
  const test::Bytes written = test::ReadFile(path);
  EXPECT_EQ(std::string(written.begin(), written.end()), "{\"new\": true}\n");
  const test::Bytes kept = test::ReadFile(dir / "old-name");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
  // Exactly these two names means no temporary file was left behind after the replacement.
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"old-name", "report.json"}));
  // Readable by the jig's other users as an ordinary new file is.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner's read bit is checked, not group or other bits.
  EXPECT_NE(info.st_mode & S_IRUSR, 0u);
}

TEST(ReportFile, AFileThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  test::ScratchDir dir;
  fs::create_directory(dir.Path() / "folder");
  // One path has a missing parent folder and the other is itself a folder. Each must return a
  // non-empty reason and leave no stray file, neither beside the report nor inside the folder.
  for (const std::string& path : {dir / "missing/report.json", dir / "folder"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(WriteReportFile(path, "{}"), "");
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(dir.Path() / "folder"));
  }
}

TEST(ReportFile, AnEarlierReportIsRemovedAndAFolderLeftAlone) {
  test::ScratchDir dir;
  const std::string path = dir / "report.json";
  test::WriteFile(path, {'{', '}'});
  EXPECT_EQ(RemoveEarlierReport(path), "");
  EXPECT_FALSE(fs::exists(path));
  // A file that is already gone counts as success, so a first run with no earlier report is not an
  // error.
  EXPECT_EQ(RemoveEarlierReport(path), "");  // nothing there is fine
  fs::create_directory(dir.Path() / "folder");
  // A folder at the report path is refused with this reason and kept.
  EXPECT_EQ(RemoveEarlierReport(dir / "folder"), "it is a folder");
  EXPECT_TRUE(fs::is_directory(dir.Path() / "folder"));
}

// TakeReportOption removes both the "--report X" and "--report=X" forms from any position and
// keeps the value exactly as typed, unexpanded. A missing or empty value removes the option,
// leaves Path unset and reports a problem.
TEST(CommandLine, ReportOptionIsTakenOutAnywhereAndItsNameKeptAsGiven) {
  using Args = std::vector<std::string>;
  const struct {
    Args args;
    Args rest;
    std::optional<std::string> path;
    bool problem;
  } cases[] = {
      {{"7", "FULLAUTO", "--report", "r.json"}, {"7", "FULLAUTO"}, "r.json", false},
      {{"--report", "$HOME/a b;*.json", "7", "AUTO"}, {"7", "AUTO"}, "$HOME/a b;*.json", false},
      {{"7", "--report=~/r.json", "FULLAUTO", "--usb-serial", "1"}, {"7", "FULLAUTO", "--usb-serial", "1"}, "~/r.json",
       false},
      {{"7", "FULLAUTO", "--report"}, {"7", "FULLAUTO"}, std::nullopt, true},
      {{"7", "--report="}, {"7"}, std::nullopt, true},
      {{"--report", "a", "--report", "b"}, {}, "a", true},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    const ReportOption option = TakeReportOption(args);
    EXPECT_EQ(args, c.rest);
    EXPECT_EQ(option.Path, c.path);
    // Problem is empty whenever the option is well formed; its text is printed to show why a row
    // failed.
    EXPECT_EQ(!option.Problem.empty(), c.problem) << option.Problem;
  }
}

}  // namespace
}  // namespace quillon
