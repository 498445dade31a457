/*
 * Turns the panel-mode command line into a FilePanelSetup and a save directory, and supplies the
 * mode's usage text. AsksForPanel only looks for the bare flag. ParsePanelOptions walks the
 * arguments and lets TakeModeOption pick out each listed option's value. It then checks each value
 * against that option's bounds before storing it. Each --file appends in order, a repeated numeric
 * option keeps its last value, and the parse fails unless at least one file was named.
 */
#include "sim/panel_options.h"

#include <cstdint>
#include <optional>

#include "sim/bus_options.h"

namespace quillon::sim {
namespace {

// Bounds of the timed options: an hour at most.
constexpr std::uint64_t kMaxWaitMs = 3600000;
constexpr std::uint64_t kMaxRetries = 1000;
// The too-many-files message spells out 1024, so it must change along with this value.
constexpr std::size_t kMaxFiles = 1024;

}  // namespace

bool AsksForPanel(const std::vector<std::string_view>& args) {
  // Only an exact "--panel" counts; a form such as "--panel=x" does not match.
  for (std::string_view arg : args)
    if (arg == "--panel") return true;
  return false;
}

bool ParsePanelOptions(const std::vector<std::string>& args, FilePanelSetup& setup, std::string& saveDir,
                       std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    // The mode flag takes no value, so it is skipped before the value lookup.
    if (name == "--panel") continue;
    std::string_view value;
    if (!TakeModeOption(args, i, {"--file", "--piece", "--timeout-ms", "--retries", "--wait-ms", "--save-dir"}, "panel",
                        name, value, error))
      return false;
    // Yields the value as 32 bits when OptionNumber accepts it under max and it is at least min.
    // Otherwise it fills error with the range, e.g. "--timeout-ms 0" gives "bad --timeout-ms '0'
    // (1 to 3600000)".
    const auto number = [&](std::uint64_t min, std::uint64_t max) -> std::optional<std::uint32_t> {
      const auto n = OptionNumber(value, max);
      if (!n || *n < min) {
        error = "bad " + std::string{name} + " '" + std::string{value} + "' (" + std::to_string(min) + " to " +
                std::to_string(max) + ")";
        return std::nullopt;
      }
      return static_cast<std::uint32_t>(*n);
    };
    if (name == "--file") {
      if (setup.Files.size() >= kMaxFiles) {
        error = "more than 1024 files";
        return false;
      }
      setup.Files.emplace_back(value);
    } else if (name == "--save-dir") {
      // Relies on the caller passing saveDir empty, since a non-empty saveDir on entry is reported
      // as given twice.
      if (value.empty() || !saveDir.empty()) {
        error = value.empty() ? "--save-dir needs a value" : "--save-dir given twice";
        return false;
      }
      saveDir = std::string{value};
    } else {
      // Only the reply timeout must be positive; --piece 0 is allowed and described in the usage
      // text.
      const std::uint64_t min = name == "--timeout-ms" ? 1 : 0;
      // Sets each option's upper bound: --piece may use the whole 32-bit range, --retries stops at
      // 1000, and both timed options stop at an hour.
      const std::uint64_t max = name == "--piece" ? UINT32_MAX : name == "--retries" ? kMaxRetries : kMaxWaitMs;
      const auto n = number(min, max);
      if (!n) return false;
      // The last branch catches --wait-ms, the one remaining listed numeric option.
      std::uint32_t& target = name == "--piece"        ? setup.Piece
                              : name == "--timeout-ms" ? setup.ReplyTimeoutMs
                              : name == "--retries"    ? setup.Retries
                                                       : setup.FirstAnswerWaitMs;
      target = *n;
    }
  }
  if (setup.Files.empty()) {
    error = "--file is required in panel mode";
    return false;
  }
  return true;
}

std::string PanelOptionsUsage() {
  return "Panel mode (instead of --type): a control panel of types 166..168 reading expander firmware files\n"
         "from the updater's file server, at 115200 bit/s 8N1:\n"
         "  quillon-sim --panel --file NAME [--file NAME ...] [--piece N] [--timeout-ms MS] [--save-dir DIR]\n"
         "              --port-link DIR/COMn [--summary FILE]\n"
         "  --file NAME         a file to read (1 to 32 bytes), in the order given\n"
         "  --piece N           bytes asked for per request (default 224, the most the server gives); 0 or\n"
         "                      above 224 makes each first request one the server answers with its header\n"
         "                      alone: the panel records the size it was told and goes on\n"
         "  --timeout-ms MS     time to wait for an answer before asking again (default 1000)\n"
         "  --retries N         times a request goes out again once the server has answered (default 5)\n"
         "  --wait-ms MS        how long the panel keeps asking before the server first answers (default\n"
         "                      30000)\n"
         "  --save-dir DIR      writes each completely read file into DIR under its own name, when that is a\n"
         "                      plain file name (no \"/\" or \"\\\", not \".\" or \"..\"); DIR is created when missing\n"
         "The panel asks for the first piece of each file, learns its size from the answer, then asks for\n"
         "the rest piece by piece. It ends when every file is finished (or at SIGINT, SIGTERM or SIGHUP)\n"
         "with exit code 0 when every file was read completely, else 4. The summary lists per file: the\n"
         "size the server reported, the bytes received and their CRC-32, the outcome (complete, not found,\n"
         "header only, no answer, short reply, too large, pending), requests and retries.\n";
}

}  // namespace quillon::sim
