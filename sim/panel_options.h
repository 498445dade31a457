// The options of quillon-sim's panel mode (--panel): the files the panel reads and how it
// asks for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/file_panel.h"

namespace quillon::sim {

// True when the command line asks for a panel (it names --panel).
bool AsksForPanel(const std::vector<std::string_view>& args);

// Reads the panel options (--panel, --file, --piece, --timeout-ms, --retries, --wait-ms,
// --save-dir) into setup and saveDir; false with a message in error for a bad or unknown
// option. "--name value" and "--name=value" both work. The file names themselves are judged
// by FilePanel::Make.
bool ParsePanelOptions(const std::vector<std::string>& args, FilePanelSetup& setup, std::string& saveDir,
                       std::string& error);

// The usage text of the panel mode.
std::string PanelOptionsUsage();

}  // namespace quillon::sim
