// The device options of the quillon-sim command line.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>

#include "devices/shared_device_data.h"
#include "link/port_registry.h"
#include "sim/sim_device.h"

namespace quillon::sim {
namespace {

// The largest firmware file the device takes: the largest container payload.
constexpr std::uintmax_t kMaxFirmware = 16u * 1024u * 1024u;
// The longest a port stays away, a copy takes, and the most times a port flaps.
constexpr std::uint32_t kMaxAwayMs = 3600000;
// Upper bound of --flap, checked in Apply with its range spelled out in the message.
constexpr std::uint32_t kMaxFlaps = 100;

// One row of the option table: an empty Value marks a flag that takes no value. The same rows
// drive name checking, value checking and the usage text.
struct OptionText {
  std::string_view Name;
  std::string_view Value;
  std::string_view Help;
};

// The usage text lists the options in this order. Lookups take the first row with a matching name.
// A name listed here but without a branch in Apply passes Known() and is then rejected at the end
// of Apply as an unknown option.
constexpr OptionText kOptions[] = {
    {"--type", "N", "device type (decides framing, rate and entry procedure)"},
    {"--isp-version", "V", "ISP module version, digit.two digits (default 1.05)"},
    {"--isp-type", "N", "ISP module type the identification reports (default: the device type)"},
    {"--identify-form", "F", "identification reply form: Y, V, W, L, v or short"},
    {"--firmware", "FILE", "payload file the device holds (as quillon-sample writes it)"},
    {"--kind", "K", "container kind 0, 1 or 2 the memory is laid out for"},
    {"--length", "L", "container length (payload + 4; decimal or 0x hex)"},
    {"--serial", "N", "serial number"},
    {"--region", "R", "region register: W, B, G, Y, none, or 16 hex digits"},
    {"--options", "HEX", "option registers as the chip reads them, in hex"},
    {"--start-in-app", "", "the application runs at the start"},
    {"--cipher-lead", "FRAMES", "bad frames before the handshake answer: c (bad CRC), l (length 248), e.g. lc"},
    {"--direct", "", "family H: the device is connected directly and takes its commands unframed"},
    {"--challenge-lead", "TEXT", "bytes the challenge boot loader sends before its first \"ISP\" challenge"},
    {"--entry-bps", "BPS", "rate the application listens at for its entry (default its type's)"},
    {"--entry-word", "HEX", "parameter word the application expects (0x hex; default its type's)"},
    {"--generation", "older|newer", "boot-loader generation of a 135/140/271/292 device (default its type's)"},
    {"--entry-variant", "N", "which of its type's entry strings the application takes (default 0)"},
    {"--service-after", "MS", "the operator starts the boot loader by a service function MS after the application starts (0 = never; default 20000)"},
    {"--boot-window", "MS", "boot loader waits MS for the updater, then starts the application (0 = for ever)"},
    {"--copy-ms", "MS", "time the device copies its new firmware after a restart (and after its port is back) before it announces itself (default 300)"},
    {"--restart-silent", "MS", "the same as --copy-ms"},
    {"--vanish-ms", "MS", "at a restart the port disappears for MS, then comes back as a new device (0 = it stays; default 1500 for the USB-serial types 43, 87, 96, 98, 130, 166-168, 179, 310, else 0)"},
    {"--never-return", "", "at a restart the port disappears for good"},
    {"--return-as", "COMn|PATH", "the port comes back under this name (in the folder of --port-link) or at this path"},
    {"--flap", "N", "the returning port comes and goes N more times (300 ms each way) before it stays"},
    {"--reset-text", "HEX|fixed|guard", "bytes that restart the device when heard on the line (fixed: the 18-byte reset text of 179; guard: the guard request of 166-168)"},
    {"--power-on-after", "MS", "the device is switched on MS after the start (the power cycle restart mode waits for)"},
    {"--announce", "TEXT", "what the device says when it comes back from a restart"},
    {"--erase-ms", "MS", "time an erase takes (default 400)"},
    {"--blank-check-ms", "MS", "time a whole blank check takes (default 200)"},
    {"--prompt-every-ms", "MS", "time between the boot loader's \"????????\" prompts (default 250)"},
    {"--write-us", "US", "time the writing of one block takes (default 2000)"},
    {"--reply-delay-us", "US", "time between a command and the first byte of its answer (default 500)"},
    {"--drop", "RATE", "chance that a byte on the line is lost"},
    {"--corrupt", "RATE", "chance that a byte on the line is garbled"},
    {"--noise", "RATE", "chance of a burst of noise before a reply"},
    {"--silent", "FROM_MS:FOR_MS", "the device sends nothing in this period"},
    {"--reset-at-write", "N", "the device resets in the middle of block write N (0-based)"},
    {"--disconnect-at-write", "N", "the link disappears in the middle of block write N"},
    {"--slow-ack", "MS", "extra delay before every \"+\""},
    {"--seed", "N", "seed of the fault generator (default 1)"},
    {"--listen-rate", "BPS", "the application answers at this one rate only (GSM modules, string and acknowledge)"},
    {"--min-count", "N", "a count-mode GSM module refuses a smaller count byte"},
    {"--cards", "A,B,..", "card bus: the addresses 0..15 of its cards (default 0)"},
    {"--silent-card", "A", "card bus: the card at A never answers"},
    {"--garbage-card", "A", "card bus: the card at A answers its first request with garbage"},
};

// Also false for names not in the table, so callers check Known() first, as ParseDeviceOptions
// does.
bool TakesValue(std::string_view name) {
  for (const OptionText& o : kOptions) {
    if (o.Name == name) return !o.Value.empty();
  }
  return false;
}

bool Known(std::string_view name) {
  for (const OptionText& o : kOptions) {
    if (o.Name == name) return true;
  }
  return false;
}

// Decimal, or hex after a 0x or 0X prefix; the whole text must be consumed and must fit T. For
// example "0x1F" gives 31. A bare "0x" keeps base 10, so from_chars stops at the 'x' and the call
// fails. A signed T accepts a leading minus, which is why some callers also check >= 0.
template <typename T>
bool Number(std::string_view text, T& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool Rate(std::string_view text, double& value) {
  // Digits with at most one point: 0, 0.25, 1, .5
  if (text.empty() || text.size() > 20) return false;
  double whole = 0;
  double scale = 0;
  bool digit = false;
  for (char c : text) {
    if (c == '.') {
      if (scale != 0) return false;
      scale = 1;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digit = true;
    if (scale == 0) {
      whole = whole * 10 + (c - '0');
    } else {
      scale /= 10;
      whole += (c - '0') * scale;
    }
  }
  if (!digit || whole > 1) return false;
  value = whole;
  return true;
}

// Pairs of hex digits, so at most 32 bytes; "A0ff" gives {0xA0, 0xFF}. out is cleared first, so a
// failure leaves only the pairs read so far.
bool HexBytes(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.empty() || text.size() % 2 != 0 || text.size() > 64) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t v = 0;
    const std::string_view pair = text.substr(i, 2);
    const auto result = std::from_chars(pair.data(), pair.data() + pair.size(), v, 16);
    if (result.ec != std::errc() || result.ptr != pair.data() + pair.size()) return false;
    out.push_back(v);
  }
  return true;
}

// Card addresses 0..15, separated by commas.
bool CardList(std::string_view text, std::vector<std::uint8_t>& cards) {
  // "0,3,15" gives {0, 3, 15}. Empty text, an empty item as in ",3", a trailing comma, a 17th
  // address or any address above 15 fails. Repeated addresses are kept.
  cards.clear();
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::uint8_t addr = 0;
    if (!Number(text.substr(0, comma), addr) || addr > 15 || cards.size() >= 16) return false;
    cards.push_back(addr);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
    if (text.empty()) return false;
  }
  return false;
}

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the firmware file " + path;
    return false;
  }
  // The size comes from seeking to the end, so a file over 16 MiB is refused before any memory is
  // allocated for it.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxFirmware) {
    error = "the firmware file " + path + " is larger than 16 MiB";
    return false;
  }
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    error = "cannot read the firmware file " + path;
    return false;
  }
  // Checked after reading, so an empty file fails here with its own message rather than as a read
  // error.
  if (bytes.empty()) {
    error = "the firmware file " + path + " is empty";
    return false;
  }
  return true;
}

// Sets a specific message and returns false, so it can stand on the right of || just as fail()
// does.
bool Failed(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// Dispatches one option by name, in the same order as the branches below. Each branch either
// stores into setup and returns true, or sets error and returns false. `bad` is built once so that
// both fail() and the longer Failed() messages start with the same text. Where a range check
// follows Number(), as for --kind or --length, the rejected value has already been stored in
// setup, but parsing stops at that error.
bool Apply(std::string_view name, std::string_view value, DeviceSetup& setup, std::string& error) {
  const std::string bad = "bad value \"" + std::string(value) + "\" for " + std::string(name);
  const auto fail = [&error, &bad]() {
    error = bad;
    return false;
  };
  FaultPlan& f = setup.Faults;
  if (name == "--type") return Number(value, setup.DeviceType) || fail();
  if (name == "--isp-version") {
    setup.IspVersion = std::string(value);
    return true;
  }
  if (name == "--isp-type") return Number(value, setup.IspModuleType) || fail();
  if (name == "--identify-form") {
    // "short" is stored as '-'; the letters Y, V, W, L and v are stored as the character itself.
    if (value == "short") {
      setup.IdentifyForm = '-';
    } else if (value.size() == 1 && std::string_view("YVWLv").find(value[0]) != std::string_view::npos) {
      setup.IdentifyForm = value[0];
    } else {
      return fail();
    }
    return true;
  }
  // The file is read during parsing, so an unreadable or oversized file fails the command line
  // here, with the message from ReadWhole.
  if (name == "--firmware") return ReadWhole(std::string(value), setup.Firmware, error);
  if (name == "--kind") return (Number(value, setup.ContainerKind) && setup.ContainerKind <= 2) || fail();
  // The help defines the length as payload + 4, so 4 or less would leave no payload.
  if (name == "--length") return (Number(value, setup.ContainerLength) && setup.ContainerLength > 4) || fail();
  if (name == "--serial") return Number(value, setup.SerialNumber) || fail();
  if (name == "--region") {
    // "none" stores 0xFF, and a single letter stores its character code; both clear RegionBytes.
    // Sixteen hex digits become 8 bytes in RegionBytes and leave Region as it was.
    if (value == "none") {
      setup.Region = 0xFF;
      setup.RegionBytes.clear();
    } else if (value.size() == 1 && std::string_view("WBGY").find(value[0]) != std::string_view::npos) {
      setup.Region = static_cast<std::uint8_t>(value[0]);
      setup.RegionBytes.clear();
    } else if (value.size() != 16 || !HexBytes(value, setup.RegionBytes)) {
      return fail();
    }
    return true;
  }
  if (name == "--options") return HexBytes(value, setup.OptionBytes) || fail();
  if (name == "--start-in-app") {
    setup.StartInApplication = true;
    return true;
  }
  if (name == "--cipher-lead") {
    // Only 'c' and 'l' are allowed, one frame per letter, as in "lc". An empty value passes and
    // gives no lead frames.
    if (value.find_first_not_of("cl") != std::string_view::npos) return fail();
    setup.CipherLeadFrames = std::string(value);
    return true;
  }
  if (name == "--direct") {
    setup.DirectConnection = true;
    return true;
  }
  if (name == "--challenge-lead") {
    setup.ChallengeLead = std::string(value);
    return true;
  }
  if (name == "--entry-bps") return (Number(value, setup.EntryBps) && setup.EntryBps > 0) || fail();
  if (name == "--entry-word") return Number(value, setup.EntryWord) || fail();
  if (name == "--entry-variant") return Number(value, setup.EntryVariant) || fail();
  if (name == "--generation") {
    if (value == "older") setup.Generation = 1;
    else if (value == "newer") setup.Generation = 2;
    else return fail();
    return true;
  }
  if (name == "--service-after") return Number(value, setup.ServiceFunctionAfterMs) || fail();
  if (name == "--boot-window") return Number(value, setup.BootWindowMs) || fail();
  // Both names set the same field, so the later of the two on a command line wins.
  if (name == "--copy-ms" || name == "--restart-silent")
    return (Number(value, setup.RestartSilentMs) && setup.RestartSilentMs <= kMaxAwayMs) ||
           Failed(error, bad + " (0 .. " + std::to_string(kMaxAwayMs) + " ms)");
  if (name == "--vanish-ms") {
    // Parsed into a local, so VanishMs is changed only once the value is within range.
    std::uint32_t ms = 0;
    if (!Number(value, ms) || ms > kMaxAwayMs) return Failed(error, bad + " (0 .. " + std::to_string(kMaxAwayMs) + " ms)");
    setup.VanishMs = ms;
    return true;
  }
  if (name == "--never-return") {
    setup.NeverReturn = true;
    return true;
  }
  if (name == "--return-as") {
    // Only the part after the last '/' must be a port name such as COM5: "dir/COM5" passes, while
    // "dir/port" fails.
    const std::size_t slash = value.rfind('/');
    if (ComNumberOf(slash == std::string_view::npos ? value : value.substr(slash + 1)) == 0)
      return Failed(error, bad + " (a port name COM1 .. COM256, or a path ending in one)");
    setup.ReturnAs = std::string(value);
    return true;
  }
  if (name == "--flap")
    return (Number(value, setup.Flaps) && setup.Flaps <= kMaxFlaps) ||
           Failed(error, bad + " (0 .. " + std::to_string(kMaxFlaps) + ")");
  if (name == "--reset-text") {
    // Hex is parsed into a local, so ResetText is left as it was when the value is neither a
    // keyword nor hex. Hex is limited to 32 bytes by HexBytes.
    std::vector<std::uint8_t> bytes;
    if (value == "fixed") {
      setup.ResetText = std::string(device_data::kFixedResetText);
    } else if (value == "guard") {
      setup.ResetText = std::string(device_data::kGuardRequest);
    } else if (HexBytes(value, bytes)) {
      setup.ResetText.assign(bytes.begin(), bytes.end());
    } else {
      return Failed(error, bad + " (hex bytes, fixed or guard)");
    }
    return true;
  }
  if (name == "--power-on-after") return Number(value, setup.PowerOnAfterMs) || fail();
  if (name == "--announce") {
    setup.RestartAnnounce = std::string(value);
    return true;
  }
  if (name == "--erase-ms") return Number(value, setup.EraseMs) || fail();
  if (name == "--blank-check-ms") return Number(value, setup.BlankCheckMs) || fail();
  if (name == "--prompt-every-ms") return (Number(value, setup.PromptEveryMs) && setup.PromptEveryMs > 0) || fail();
  if (name == "--write-us") return Number(value, setup.WriteUs) || fail();
  if (name == "--reply-delay-us") return Number(value, setup.ReplyDelayUs) || fail();
  if (name == "--drop") return Rate(value, f.DropRate) || fail();
  if (name == "--corrupt") return Rate(value, f.CorruptRate) || fail();
  if (name == "--noise") return Rate(value, f.NoiseRate) || fail();
  if (name == "--silent") {
    // Value form FROM:FOR, for example "1000:500". Both halves go through Number, so each half may
    // be hex; a missing colon or an empty half fails.
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos || !Number(value.substr(0, colon), f.SilentFromMs) ||
        !Number(value.substr(colon + 1), f.SilentForMs))
      return fail();
    return true;
  }
  // The >= 0 test rejects a negative number, which Number accepts for a signed field.
  if (name == "--reset-at-write") return (Number(value, f.ResetAtWrite) && f.ResetAtWrite >= 0) || fail();
  if (name == "--disconnect-at-write") return (Number(value, f.DisconnectAtWrite) && f.DisconnectAtWrite >= 0) || fail();
  if (name == "--slow-ack") return Number(value, f.SlowAckMs) || fail();
  if (name == "--seed") return Number(value, f.Seed) || fail();
  if (name == "--listen-rate") return (Number(value, setup.ListenBps) && setup.ListenBps > 0) || fail();
  if (name == "--min-count") return Number(value, setup.MinCount) || fail();
  if (name == "--cards") return CardList(value, setup.Cards) || fail();
  // The number must also name a card address 0..15, the same range CardList allows.
  if (name == "--silent-card") return (Number(value, setup.SilentCard) && setup.SilentCard >= 0 && setup.SilentCard < 16) || fail();
  if (name == "--garbage-card") return (Number(value, setup.GarbageCard) && setup.GarbageCard >= 0 && setup.GarbageCard < 16) || fail();
  // Reached only for a name that is in kOptions but has no branch above.
  error = "unknown option " + std::string(name);
  return false;
}

}  // namespace

// Takes "--name value" and "--name=value". The split is at the first '=', so "--silent=100:50"
// gives the value "100:50", and a value may itself contain '='. The first error stops parsing, and
// options applied before it stay in setup. A repeated option overwrites its earlier value.
bool ParseDeviceOptions(const std::vector<std::string>& args, DeviceSetup& setup, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    std::string_view value;
    const std::size_t eq = arg.find('=');
    const bool inlineValue = eq != std::string_view::npos;
    if (inlineValue) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (!Known(name)) {
      error = "unknown option " + std::string(arg);
      return false;
    }
    // A value taken from the next argument is used as is, even if it starts with "--".
    if (TakesValue(name) && !inlineValue) {
      if (i + 1 >= args.size()) {
        error = "option " + std::string(name) + " needs a value";
        return false;
      }
      value = args[++i];
    } else if (!TakesValue(name) && inlineValue) {
      error = "option " + std::string(name) + " takes no value";
      return false;
    }
    if (!Apply(name, value, setup, error)) return false;
  }
  return true;
}

// One line per option. The name and value are padded to 32 columns, so "  --type N" gets 22
// spaces. A longer head, such as that of --restart-silent, is followed by a single space only.
std::string DeviceOptionsUsage() {
  std::string text;
  for (const OptionText& o : kOptions) {
    std::string head = "  " + std::string(o.Name);
    if (!o.Value.empty()) head += " " + std::string(o.Value);
    if (head.size() < 32) head.append(32 - head.size(), ' ');
    text += head + " " + std::string(o.Help) + "\n";
  }
  return text;
}

}  // namespace quillon::sim
