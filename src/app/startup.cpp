#include "app/startup.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <iostream>

#include "app/command_line.h"
#include "app/console_operator.h"
#include "app/exit_codes.h"
#include "app/report_file.h"
#include "app/firmware_listing.h"
#include "core/helpers.h"
#include "app/card_address_dialog.h"
#include "app/choose_device_dialog.h"
#include "app/module_list_dialog.h"
#include "app/info_dialog.h"
#include "app/jig_log.h"
#include "app/main_window.h"
#include "app/port_dialog.h"
#include "app/program_files_qt.h"
#include "app/port_panel.h"
#include "app/qt_operator.h"
#include "app/signal_stop.h"
#include "app/status_board_widget.h"
#include "devices/link_offers.h"
#include "families/file_server/file_server.h"
#include "families/info_window.h"
#include "firmware/firmware_set.h"
#include "firmware/loader.h"
#include "firmware/version_mark.h"
#include "link/hidraw_controller.h"
#include "link/posix_serial.h"
#include "link/qt_event_pump.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

// The usage text of --help and of a usage error; the exit codes come from their one table.
std::string UsageText() {
  std::string text =
      "usage: quillon [COM-NUMBER [AUTO|FULLAUTO|AUTODEFAULT|FULLAUTODEFAULT|FILESERVER]] [--usb-serial TEXT]\n"
      "               [--report FILE]\n"
      "       quillon OVERWRITE\n"
      "       quillon --list | --version | --help\n"
      "\n"
      "Programs a device with the firmware this executable carries.\n"
      "  COM-NUMBER   1 to 256 (also $hex): program the device on that port at once\n"
      "  AUTO         run unattended; AUTODEFAULT also restores the default settings\n"
      "  FULLAUTO     run unattended and end the program when the run ends (a jig);\n"
      "               FULLAUTODEFAULT also restores the default settings\n"
      "  FILESERVER   serve expander firmware files (*.gcd) from the current folder to the\n"
      "               control panel on that port until SIGINT or SIGTERM; the firmware must be\n"
      "               for a panel of type 166, 167 or 168; ends with 6 (4 when the port went away)\n"
      "  OVERWRITE    choose the device type of the firmware by hand\n"
      "  --usb-serial TEXT  list only the USB device whose serial number is TEXT; an unattended\n"
      "               run of a USB device type takes the only listed device, so a jig with\n"
      "               several USB devices plugged in names the one to program with it (the\n"
      "               COM number is then only the unattended run's trigger)\n"
      "  --report FILE  when a run ends, write its outcome to FILE as one JSON document: the\n"
      "               device, the port or USB device, the versions before and after, the serial\n"
      "               number, each stage with its status and duration, the modules of a bus,\n"
      "               the exit code and its meaning; written whole (a temporary file renamed),\n"
      "               also after a signal; an earlier FILE is removed at start, so a missing\n"
      "               FILE means no outcome was recorded (the exit code is the run's even then)\n"
      "  --list       print the firmware this executable carries and exit\n"
      "  --version    print the program's version and exit\n"
      "\n"
      "Without a display only an unattended command line (COM-NUMBER and a keyword) or one of\n"
      "the options above is accepted; every question of the run is then answered as an absent\n"
      "operator answers it (No, Cancel, or OK for a notice) and written to standard output, and\n"
      "the program ends when the run ends.\n"
      "\n"
      "SIGINT, SIGTERM or SIGHUP end a run as the Stop button does (the device is left as Stop\n"
      "leaves it, the port is closed); a second signal ends the program at once.\n"
      "\n"
      "Exit codes:\n";
  for (const ExitCodeText& entry : kExitCodeTexts)
    text += "  " + std::to_string(entry.Code) + "  " + std::string(entry.Meaning) + "\n";
  text +=
      "  128 + N  a second signal N ended the program at once (no report is written then)\n"
      "  The second byte of an exit code of 5 or 6 is the option-register preset letter.\n";
  return text;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether an operator can see the window: a desktop session, or a platform chosen by name
// that is not one of Qt's invisible ones.
bool HasDisplay() {
  if (Set("QT_QPA_PLATFORM")) {
    const std::string platform = std::getenv("QT_QPA_PLATFORM");
    return platform.rfind("offscreen", 0) != 0 && platform.rfind("minimal", 0) != 0;
  }
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

// Without a display the window runs on the offscreen platform (unless a platform is named),
// so that a jig or a terminal session never depends on one.
void ChooseHeadlessPlatformWhenNeeded(bool display) {
  if (!display && !Set("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The questions of a program nobody can answer: each is answered as an absent operator
// answers it and written to standard output, after the board lines that led to it.
class AbsentOperator final : public Operator {
 public:
  AbsentOperator(std::ostream& out, std::function<void()> beforeAsking)
      : console_(std::cin, out, false), beforeAsking_(std::move(beforeAsking)) {}
  BoxReply ShowMessage(BoxKind kind, BoxButtons buttons, const std::string& text) override {
    beforeAsking_();
    return console_.ShowMessage(kind, buttons, text);
  }
  ChoiceResult Choose(const ChoiceDialog& dialog) override {
    beforeAsking_();
    return console_.Choose(dialog);
  }
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& initial) override {
    beforeAsking_();
    return console_.AskText(caption, prompt, initial);
  }
  bool ChooseModules(ModuleListRecord& list) override {
    beforeAsking_();
    return console_.ChooseModules(list);
  }

 private:
  ConsoleOperator console_;
  std::function<void()> beforeAsking_;
};

// Hands each question to the operator at the window while one is there, else to the absent one.
class SwitchedOperator final : public Operator {
 public:
  SwitchedOperator(Operator& present, Operator& absent, std::function<bool()> isPresent)
      : present_(present), absent_(absent), isPresent_(std::move(isPresent)) {}
  BoxReply ShowMessage(BoxKind kind, BoxButtons buttons, const std::string& text) override {
    return Current().ShowMessage(kind, buttons, text);
  }
  ChoiceResult Choose(const ChoiceDialog& dialog) override { return Current().Choose(dialog); }
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& initial) override {
    return Current().AskText(caption, prompt, initial);
  }
  bool ChooseModules(ModuleListRecord& list) override { return Current().ChooseModules(list); }

 private:
  Operator& Current() { return isPresent_() ? present_ : absent_; }
  Operator& present_;
  Operator& absent_;
  std::function<bool()> isPresent_;
};

void ChangeToProgramFolder(const std::string& executable) {
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::path(executable).parent_path(), ignored);
}

}  // namespace

int RunCommandLineAction(const std::vector<std::string>& args, std::ostream& out) {
  if (args.empty()) return -1;
  const std::string& action = args.front();
  if (action == "--help") {
    out << UsageText();
    return 0;
  }
  if (action != "--version" && action != "--list") return -1;
  QtProgramFiles files;
  if (action == "--version") {
    out << "QUILLON v" << ReadVersionText(files) << '\n';
    return 0;
  }
  return ListFirmware(files, out, std::cerr);
}

int RunQuillon(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (const int code = RunCommandLineAction(args, std::cout); code >= 0) return code;
  const UsbSerialOption usbSerial = TakeUsbSerialOption(args);
  const ReportOption reportOption = TakeReportOption(args);

  // Without a display nobody can work in the window: only an unattended command line runs.
  const bool display = HasDisplay();
  CommandLineCheck check = CheckCommandLine(args);
  if (!usbSerial.Problem.empty()) check = {CommandLineKind::Malformed, usbSerial.Problem};
  if (!reportOption.Problem.empty()) check = {CommandLineKind::Malformed, reportOption.Problem};
  if (!display && check.Kind == CommandLineKind::Malformed) {
    std::cerr << "quillon: " << check.Problem << "\n\n" << UsageText();
    return 2;
  }
  if (!display && check.Kind != CommandLineKind::Unattended) {
    std::cerr << "quillon: there is no display; without one Quillon needs an unattended command line, a COM "
                 "number and a keyword (for example \"quillon 3 FULLAUTO\"), or --list, --version or --help\n";
    return 2;
  }
  const bool unattendedLine = check.Kind == CommandLineKind::Unattended;

  // The report's file, by the name given (made absolute here, as the program later works in
  // its own folder). Whatever an earlier program left there goes, so that only this program's
  // report can be found there.
  std::string reportPath;
  if (reportOption.Path) {
    std::error_code error;
    reportPath = std::filesystem::absolute(*reportOption.Path, error).string();
    if (error) reportPath = *reportOption.Path;
    if (const std::string why = RemoveEarlierReport(reportPath); !why.empty())
      std::cerr << "quillon: the earlier report \"" << EscapeControlBytes(reportPath) << "\" could not be removed: " << why
                << std::endl;
  }

  ChooseHeadlessPlatformWhenNeeded(display);
  QApplication app(argc, argv);
  QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");

  Context ctx;
  ctx.Arguments = args;
  QtProgramFiles files;
  ctx.Files = &files;
  ctx.OperatorAbsent = !display;
  JigLog log(std::cout);
  const std::string versionText = ReadVersionText(files);

  // The report of each run, and one at the end of a program that made none. A report that
  // cannot be written is said on standard error with the outcome it would have recorded.
  bool reportWritten = false;
  const auto writeReport = [&](std::uint32_t exitCode) {
    if (reportPath.empty()) return;
    reportWritten = true;
    RunReportRecord record = ctx.Report;
    if (record.Link.LinkKind == ReportLink::Kind::Serial) record.Link.PortPath = PortDevicePath(record.Link.Port);
    const std::string why = WriteReportFile(reportPath, RunReportJson(record, versionText, exitCode, ctx.InterruptSignal));
    if (why.empty()) return;
    log.Flush();
    std::cerr << "quillon: the report could not be written to \"" << EscapeControlBytes(reportPath) << "\": " << why
              << " (the run's exit code is " << (exitCode & 0xFFu) << ": " << ExitCodeMeaning(exitCode) << ")"
              << std::endl;
  };
  const auto endProgram = [&](int exitCode) {
    if (!reportWritten) writeReport(static_cast<std::uint32_t>(exitCode));
    return exitCode;
  };

  // 1. The windows, in this order.
  TispFORM main(ctx, QString::fromStdString(versionText));
  main.SetRunEndedHandler([&] { writeReport(ctx.ExitCode); });
  main.SetHidController(std::make_unique<HidrawController>());
  // The device's serial number is a byte string of the program's code page; the command line's
  // is in the locale's encoding.
  if (usbSerial.Serial) main.UsbDeviceList()->SetOnlySerial(LocaleTextToCodePage(*usbSerial.Serial));
  QtEventPump pump;
  PosixSerialLink serial(pump);
  TISP_RS portDialog(ctx, ctx.Options, serial, pump, {main.CBman, main.CBdonotscan}, &main);
  TISP_CH chooser(&main);
  TISP_ADR addressDialog(&main);
  TISP_EXP expanderDialog(&main);
  TISP_INFO infoWindow(&main);
  QtOperator windowDialogs(&main, &chooser);
  windowDialogs.SetModuleListDialog(&expanderDialog);
  AbsentOperator absent(std::cout, [&log] { log.Flush(); });
  // The start-up questions of an unattended command line are not asked (they would stop a jig
  // before its run); without a display, nor is anything later. After a signal nobody is asked.
  bool operatorPresent = display && !unattendedLine;
  SwitchedOperator dialogs(windowDialogs, absent, [&] { return operatorPresent && ctx.InterruptSignal == 0; });
  ctx.Dialogs = &dialogs;
  ctx.View = &main;
  ctx.Serial = &serial;
  ctx.Pump = &pump;
  ctx.Board = &main.Info1->Board();
  IspKeepAliveLink keepAlive(ctx);
  main.SetKeepAliveLink(&keepAlive);
  main.SetPortChooser([&] { return portDialog.ChoosePort(); });
  main.SetExtraPortClearer([&] { portDialog.PortsPanel->ExtraPort.clear(); });
  main.SetExtraPortOfferer([&](const std::string& entry) { portDialog.PortsPanel->ExtraPort = entry; });
  main.SetPortChoiceClearer([&] { portDialog.PortsPanel->CheckNone(); });
  main.SetCardAddressChooser([&](std::uint8_t remembered) -> std::optional<std::uint8_t> {
    if (!operatorPresent || ctx.InterruptSignal != 0) {
      // A jig has nobody to pick the card: it takes the preselected entry, as OK would.
      log.Flush();
      std::cout << "Choose card address\n  (no operator: "
                << (remembered > 15 ? std::string("auto") : std::to_string(remembered)) << ")" << std::endl;
      return remembered > 15 ? std::uint8_t{255} : remembered;
    }
    return addressDialog.ChooseAddress(remembered);
  });
  main.SetInfoHandler([&] {
    const FirmwareInfoText info = BuildFirmwareInfoText(ctx);
    infoWindow.SetInfoText(info.Text, info.Longest, info.Lines);
    infoWindow.exec();
  });
  // Every status-board line also goes to standard output, complete with its status word.
  main.Info1->Board().SetObserver([&log](StatusBoardEvent event, std::string_view text, std::string_view) {
    log.OnBoard(event, text);
  });

  // A signal ends a run as Stop does (the run reports it and closes its port), and then the
  // program; outside a run it ends the program at once.
  SignalStop signalStop([&](int signal) {
    if (ctx.InterruptSignal != 0) return;
    ctx.InterruptSignal = signal;
    if (main.RunInProgress()) {
      IspStop(ctx);
      // A question on screen is dismissed; the run ends without asking again.
      for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
          dialog->reject();
        else
          modal->close();
      }
      return;
    }
    log.Flush();
    std::cout << "Interrupted by " << SignalName(signal) << std::endl;
    ctx.TerminateRequested = true;
    QCoreApplication::quit();
  });

  // 2. The status board, and the window on screen.
  main.Info1->Init();
  main.Info1->SetFontPointSize(10);
  main.Info1->Board().Clear();
  main.show();
  QApplication::processEvents();

  // 3, 4. The command line, read before the firmware set so that its questions already know
  // whether anybody is there to answer.
  ctx.ExitCode = 0;
  ReadAutoPort(ctx);
  if (ctx.AutoPortGiven && ctx.Arguments.size() >= 2) ReadAutomationKeyword(ctx);

  // 5, 6. The firmware set and the default firmware.
  ReadFiles(ctx);
  if (!ctx.TerminateRequested) {
    ctx.RunState.ChosenFirmware = 0;
    ctx.ContainerIndex = 1;
    OpenFile(ctx);
  }
  if (ctx.TerminateRequested) return endProgram(static_cast<int>(ctx.ExitCode));
  if (ctx.ServeFilesOnly) {
    // Only a control panel's firmware makes this program a file server.
    const std::uint16_t type = ctx.FirmwareImage.DeviceType;
    if (!ctx.FirmwareImage.SourcePath.empty() && !Meridan2ExpandersOffered(type)) {
      log.Flush();
      std::cerr << "quillon: FILESERVER needs a firmware for a control panel of type 166, 167 or 168 (this one "
                   "is for type "
                << type << ")" << std::endl;
      return endProgram(2);
    }
    ctx.Options.Meridan2Expanders = true;
    log.SetLive(true);
  }
  // From here on an operator at the window answers the run's questions.
  operatorPresent = display;

  if (!ctx.FirmwareImage.SourcePath.empty()) {
    // 7. A firmware is loaded.
    main.AllEnable();
    if (ctx.AutoPortGiven && !ctx.TerminateRequested) {
      ctx.SelectedPort = "COM" + std::to_string(ctx.AutoPortNumber);
      main.IprogramClick();
      log.Flush();
      // A file server's program ends with its run: it has nothing else to do.
      if (ctx.ServeFilesOnly) ctx.TerminateRequested = true;
    }
    ctx.SelectedPort.clear();
  } else {
    // 8. No firmware: everything stays disabled, but the window can be closed.
    main.AllDisable(true);
    main.SetTakesInput(true);
    ctx.ExitCode = 1;
    if (ctx.FullAuto) ctx.TerminateRequested = true;
  }
  log.Flush();

  // 9. Working files are looked for beside the program.
  ChangeToProgramFolder(files.ExecutablePath());

  // 10. The window's events drive everything from here; without a display the program ends
  // with its run, as nobody could use the window.
  if (display && !ctx.TerminateRequested) QApplication::exec();
  return endProgram(static_cast<int>(ctx.ExitCode));
}

}  // namespace quillon
