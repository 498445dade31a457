// What the boot loader lets the tests and the command line see: its log, the anomalies it
// counts, and the JSON summary of a run.
#include "sim/boot_loader.h"

#include <map>
#include <string>

#include "core/helpers.h"

namespace quillon::sim {
namespace {

// The log keeps at most this many lines; a run longer than that says so once.
constexpr std::size_t kLogLimit = 200000;

}  // namespace

// Once the log has reached kLogLimit entries, the next note is stored as "log full" and every
// later note is dropped. The log therefore ends with at most kLogLimit + 1 entries.
void BootLoaderDevice::Note(std::uint64_t atUs, std::string text) {
  if (log_.size() > kLogLimit) return;
  if (log_.size() == kLogLimit) text = "log full";
  log_.push_back({atUs, std::move(text)});
}

// The per-kind count starts at zero the first time a kind is used. The logged line is "anomaly
// <kind>", followed by the detail made printable when it is not empty.
void BootLoaderDevice::Anomaly(std::uint64_t atUs, std::string_view kind, std::string_view detail) {
  ++stats_.Anomalies[std::string(kind)];
  Note(atUs, "anomaly " + std::string(kind) + (detail.empty() ? "" : " " + Printable(detail)));
}

std::string BootLoaderDevice::SummaryJson() const {
  // std::map keeps the names sorted, so the JSON keys come out in name order. A size above one
  // means an entry is already written and a separator is due. An empty map gives {} and two
  // entries give {"a": 1, "b": 2}.
  const auto counts = [](const std::map<std::string, int>& m) {
    std::string out = "{";
    for (const auto& [name, count] : m) {
      if (out.size() > 1) out += ", ";
      out += JsonText(name) + ": " + std::to_string(count);
    }
    return out + "}";
  };
  // AwaitConfirm is reported as "key_exchange" and Gone as "disconnected".
  const char* phase = "off";
  switch (phase_) {
    case Phase::Off: phase = "off"; break;
    case Phase::Prompting: phase = "prompting"; break;
    case Phase::Pattern: phase = "pattern"; break;
    case Phase::AwaitConfirm: phase = "key_exchange"; break;
    case Phase::Command: phase = "command"; break;
    case Phase::Application: phase = "application"; break;
    case Phase::Gone: phase = "disconnected"; break;
  }
  // The JSON is built by hand in a fixed key order with two-space indents. Only map keys pass
  // through JsonText; every other value is a number, true or false, or a fixed word.
  std::string json = "{\n";
  json += "  \"device_type\": " + std::to_string(setup_.DeviceType) + ",\n";
  json += "  \"phase\": \"" + std::string(phase) + "\",\n";
  json += "  \"line_bps\": " + std::to_string(line_.Bps) + ",\n";
  json += "  \"frames\": " + std::to_string(stats_.Frames) + ",\n";
  json += "  \"commands\": " + counts(stats_.Commands) + ",\n";
  json += "  \"anomalies\": " + counts(stats_.Anomalies) + ",\n";
  json += "  \"blocks_written\": " + std::to_string(stats_.BlocksWritten) + ",\n";
  json += "  \"erases\": " + std::to_string(stats_.Erases) + ",\n";
  json += "  \"restarts\": " + std::to_string(stats_.Restarts) + ",\n";
  json += "  \"resyncs\": " + std::to_string(stats_.Resyncs) + ",\n";
  json += "  \"faults\": {\"dropped\": " + std::to_string(stats_.Dropped) + ", \"corrupted\": " +
          std::to_string(stats_.Corrupted) + ", \"noise_bursts\": " + std::to_string(stats_.NoiseBursts) +
          ", \"silenced\": " + std::to_string(stats_.Silenced) +
          ", \"disconnected\": " + (stats_.Disconnected ? "true" : "false") + "},\n";
  // The port's comings and goings at restarts (a USB-serial device re-enumerating).
  json += "  \"port\": {\"gone\": " + std::to_string(stats_.PortGone) + ", \"back\": " + std::to_string(stats_.PortBack) +
          ", \"present\": " + (portPresent_ && phase_ != Phase::Gone ? "true" : "false") + "},\n";
  json += "  \"bytes_received\": " + std::to_string(stats_.BytesReceived) + ",\n";
  json += "  \"bytes_sent\": " + std::to_string(stats_.BytesSent) + ",\n";
  json += "  \"serial_number\": " + std::to_string(serial_) + ",\n";
  // The entry gives the whole memory's size, the size of area 0, and MemoryDigest of the whole
  // memory written as eight hex digits.
  json += "  \"memory\": {\"bytes\": " + std::to_string(memory_.Bytes().size()) + ", \"main_bytes\": " +
          std::to_string(memory_.AreaSize(0)) + ", \"crc32\": \"" + HexText(MemoryDigest(memory_.Bytes()), 8) +
          "\"}\n";
  return json + "}\n";
}

}  // namespace quillon::sim
