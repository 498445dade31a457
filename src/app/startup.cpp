#include "app/startup.h"

#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/command_line.h"
#include "app/console_operator.h"
#include "app/firmware_listing.h"
#include "app/isp_adr.h"
#include "app/isp_ch.h"
#include "app/isp_exp.h"
#include "app/isp_info.h"
#include "app/isp_main.h"
#include "app/isp_rs.h"
#include "app/program_files_qt.h"
#include "app/port_panel.h"
#include "app/qt_operator.h"
#include "app/status_board_widget.h"
#include "families/info_window.h"
#include "firmware/firmware_set.h"
#include "firmware/loader.h"
#include "firmware/version_mark.h"
#include "link/posix_serial.h"
#include "link/qt_event_pump.h"
#include "protocol/isp.h"

namespace quillon {
namespace {

constexpr const char* kUsage =
    "usage: quillon [COM-NUMBER [AUTO|FULLAUTO|AUTODEFAULT|FULLAUTODEFAULT]]\n"
    "       quillon OVERWRITE\n"
    "       quillon --list | --version | --help\n"
    "\n"
    "Programs a device with the firmware this executable carries.\n"
    "  COM-NUMBER   1 to 256 (also $hex): program the device on that port at once\n"
    "  AUTO...      run unattended; the exit code tells the outcome:\n"
    "               1 no firmware, 2 port not opened, 3 device not in ISP mode,\n"
    "               4 failed or declined, 5 already the same firmware, 6 updated\n"
    "  OVERWRITE    choose the device type of the firmware by hand\n"
    "  --list       print the firmware this executable carries and exit\n"
    "  --version    print the program's version and exit\n";

// Without a display the window runs on the offscreen platform, so that a jig or a
// terminal session never depends on one.
void ChooseHeadlessPlatformWhenNeeded() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return;
  if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void ChangeToProgramFolder(const std::string& executable) {
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::path(executable).parent_path(), ignored);
}

// Prints every status-board line of an unattended run when it is complete (its text and
// its status word or last percentage), for the log of a production jig.
class JigLog {
 public:
  explicit JigLog(std::ostream& out) : out_(out) {}
  ~JigLog() { Flush(); }
  void OnBoard(StatusBoardEvent event, std::string_view text) {
    switch (event) {
      case StatusBoardEvent::Cleared:
        Flush();
        break;
      case StatusBoardEvent::Line:
        if (text.substr(0, line_.size()) != line_) Flush();  // AppendLine extends the line
        line_ = std::string(text);
        while (!line_.empty() && line_.back() == ' ') line_.pop_back();
        status_.clear();
        break;
      case StatusBoardEvent::Status:
      case StatusBoardEvent::Progress:
        status_ = std::string(text);
        break;
    }
  }
  void Flush() {
    if (line_.empty() && status_.empty()) return;
    out_ << line_ << (status_.empty() ? "" : "  ") << status_ << std::endl;
    line_.clear();
    status_.clear();
  }

 private:
  std::ostream& out_;
  std::string line_;
  std::string status_;
};

}  // namespace

int RunCommandLineAction(const std::vector<std::string>& args, std::ostream& out) {
  if (args.empty()) return -1;
  const std::string& action = args.front();
  if (action == "--help") {
    out << kUsage;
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

  ChooseHeadlessPlatformWhenNeeded();
  QApplication app(argc, argv);
  QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");

  Context ctx;
  ctx.Arguments = args;
  QtProgramFiles files;
  ctx.Files = &files;

  // 1. The windows, in this order.
  TispFORM main(ctx, QString::fromStdString(ReadVersionText(files)));
  QtEventPump pump;
  PosixSerialLink serial(pump);
  TISP_RS portDialog(ctx, ctx.Options, serial, pump, {main.CBman, main.CBdonotscan}, &main);
  TISP_CH chooser(&main);
  TISP_ADR addressDialog(&main);
  TISP_EXP expanderDialog(&main);
  TISP_INFO infoWindow(&main);
  QtOperator dialogs(&main, &chooser);
  ctx.Dialogs = &dialogs;
  ctx.View = &main;
  ctx.Serial = &serial;
  ctx.Pump = &pump;
  ctx.Board = &main.Info1->Board();
  IspKeepAliveLink keepAlive(ctx);
  main.SetKeepAliveLink(&keepAlive);
  main.SetPortChooser([&] { return portDialog.ChoosePort(); });
  main.SetExtraPortClearer([&] { portDialog.PortsPanel->ExtraPort.clear(); });
  main.SetCardAddressChooser([&](std::uint8_t remembered) { return addressDialog.ChooseAddress(remembered); });
  main.SetInfoHandler([&] {
    const FirmwareInfoText info = BuildFirmwareInfoText(ctx);
    infoWindow.SetInfoText(info.Text, info.Longest, info.Lines);
    infoWindow.exec();
  });

  // 2. The status board, and the window on screen.
  main.Info1->Init();
  main.Info1->SetFontPointSize(10);
  main.Info1->Board().Clear();
  main.show();
  QApplication::processEvents();

  // 3, 4. The command line.
  ctx.ExitCode = 0;
  ReadAutoPort(ctx);

  // 5, 6. The firmware set and the default firmware.
  ReadFiles(ctx);
  if (!ctx.TerminateRequested) {
    ctx.RunState.ChosenFirmware = 0;
    ctx.ContainerIndex = 1;
    OpenFile(ctx);
  }
  if (ctx.TerminateRequested) return static_cast<int>(ctx.ExitCode);

  JigLog log(std::cout);
  if (!ctx.FirmwareImage.SourcePath.empty()) {
    // 7. A firmware is loaded.
    main.AllEnable();
    if (ctx.AutoPortGiven) {
      if (ctx.Arguments.size() >= 2) {
        main.SetTakesInput(false);
        ReadAutomationKeyword(ctx);
        main.Info1->Board().SetObserver(
            [&log](StatusBoardEvent event, std::string_view text, std::string_view) {
              log.OnBoard(event, text);
            });
      }
      ctx.SelectedPort = "COM" + std::to_string(ctx.AutoPortNumber);
      main.IprogramClick();
      log.Flush();
    }
    ctx.SelectedPort.clear();
  } else {
    // 8. No firmware: everything stays disabled, but the window can be closed.
    main.AllDisable(true);
    main.SetTakesInput(true);
    ctx.ExitCode = 1;
    if (ctx.AutoPortGiven && ctx.Arguments.size() >= 2) {
      ReadAutomationKeyword(ctx);
      if (ctx.FullAuto) ctx.TerminateRequested = true;
    }
  }

  // 9. Working files are looked for beside the program.
  ChangeToProgramFolder(files.ExecutablePath());

  // 10. The window's events drive everything from here.
  if (!ctx.TerminateRequested) QApplication::exec();
  return static_cast<int>(ctx.ExitCode);
}

}  // namespace quillon
