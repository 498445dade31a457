/*
 * Parses the command line of the simulator's module-bus mode into a BusLineSetup. ParseBusOptions
 * walks the arguments, TakeModeOption splits each one into a known name and its value, and each
 * value is checked with OptionNumber, Rate or ParseModuleOption before it is stored.
 * ParseModuleOption splits a module's colon-separated fields and reads its firmware file through
 * ReadImage. Every failure returns false with a message in the caller's error string.
 * BusOptionsUsage holds the help text, which repeats several of these limits and defaults.
 */
#include "sim/bus_options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

namespace quillon::sim {
namespace {

// The largest image file a module takes, and the most modules on one bus.
constexpr std::uintmax_t kMaxImage = 16u * 1024u * 1024u;
// Caps the number of --module options and the --reply-delay-us value; the error messages and the
// usage text spell these numbers out, so a change here must be made there too.
constexpr std::size_t kMaxModules = 1024;
constexpr std::uint32_t kMaxReplyDelayUs = 50000;

// Accepts only text that from_chars reads to its end as a value from 0 to 1: "0.25" gives 0.25,
// while "1.5", "0.5x" and "" give nullopt. The negated range test also rejects NaN, because every
// comparison with NaN is false.
std::optional<double> Rate(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !(value >= 0.0 && value <= 1.0))
    return std::nullopt;
  return value;
}

// Opening at the end (ios::ate) lets tellg give the file size, so an oversized file is refused
// before any byte is read; seekg(0) then rewinds for the full read. An empty file leaves Image
// empty, which BusModuleSetup takes to mean the built-in image.
bool ReadImage(const std::string& path, std::vector<std::uint8_t>& image, std::string& error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot open the firmware file " + path;
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxImage) {
    error = "the firmware file " + path + " is larger than 16 MiB";
    return false;
  }
  in.seekg(0);
  image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reading to the end sets eof, so only a failure without eof counts as a read error.
  if (!in.good() && !in.eof()) {
    error = "cannot read the firmware file " + path;
    return false;
  }
  return true;
}

}  // namespace

// The 0x prefix counts only when digits follow it, so "0x" alone stays decimal and fails at the
// 'x'. Signs are refused outright, and from_chars overflow is rejected too. For example, "0x400"
// gives 1024, and "70000" with max 0xFFFF gives nullopt.
std::optional<std::uint64_t> OptionNumber(std::string_view text, std::uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// Matches "--bus" exactly or "--bus=..." as a prefix, so an argument such as "--buses" does not
// count. Every argument is scanned, option values included.
bool AsksForBus(const std::vector<std::string_view>& args) {
  for (std::string_view arg : args)
    if (arg == "--bus" || arg.starts_with("--bus=")) return true;
  return false;
}

bool ParseModuleOption(std::string_view text, BusModuleSetup& module, std::string& error) {
  const std::string shown{text};
  const auto bad = [&](const std::string& why) {
    error = "bad module '" + shown + "': " + why;
    return false;
  };
  std::vector<std::string_view> fields;
  // Example: "3:193:isp:firmware=C:\a.bin" splits into "3", "193", "isp" and "firmware=C:\a.bin".
  // The firmware test applies only at the start of a remaining field, so a colon inside the file
  // name never splits it.
  while (true) {
    // The firmware file takes the rest of the text, colons and all.
    if (text.starts_with("firmware=")) {
      fields.push_back(text);
      break;
    }
    const std::size_t colon = text.find(':');
    fields.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  // A text with no colon, such as "5", yields one field and fails here.
  if (fields.size() < 2) return bad("ADDR:TYPE is required");
  const auto address = OptionNumber(fields[0], 0xFFFF);
  if (!address) return bad("address must be a number");
  const auto type = OptionNumber(fields[1], 0xFFFF);
  // The address may be anything from 0 to 65535 here; only the type is required to be nonzero.
  if (!type || *type == 0) return bad("type must be 1 to 65535");
  module.Address = static_cast<std::uint16_t>(*address);
  module.Type = static_cast<std::uint16_t>(*type);
  for (std::size_t i = 2; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    const std::size_t equals = field.find('=');
    const std::string_view name = field.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : field.substr(equals + 1);
    // Flags (isp, never-complete) must come without '=' and valued fields must come with one, so
    // "isp=1" or a bare "lang" ends up as an unknown field. A repeated valued field overwrites the
    // earlier one, except miss, which adds to the set.
    const bool hasValue = equals != std::string_view::npos;
    if (name == "isp" && !hasValue) {
      module.StartInIsp = true;
    } else if (name == "never-complete" && !hasValue) {
      module.NeverComplete = true;
    } else if (name == "version" && hasValue) {
      module.Version = std::string{value};
    } else if (name == "lang" && hasValue) {
      const auto language = OptionNumber(value, 255);
      if (!language) return bad("lang must be 0 to 255");
      module.Language = static_cast<std::uint8_t>(*language);
    } else if (name == "kind" && hasValue) {
      if (value != "1" && value != "2") return bad("kind must be 1 or 2");
      // The value is exactly "1" or "2" at this point, so the digit minus '0' yields the kind.
      module.Kind = static_cast<std::uint8_t>(value[0] - '0');
    } else if (name == "miss" && hasValue) {
      // Each comma-separated entry must be a number from 0 to 65535. An empty entry, as in "1,,2"
      // or a trailing comma, fails. Duplicate entries collapse in the set.
      std::string_view list = value;
      while (true) {
        const std::size_t comma = list.find(',');
        const auto block = OptionNumber(list.substr(0, comma), 0xFFFF);
        if (!block) return bad("miss wants block numbers separated by commas");
        module.MissBlocks.insert(static_cast<std::uint32_t>(*block));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    } else if (name == "stuck" && hasValue) {
      const auto offset = OptionNumber(value, kMaxImage);
      if (!offset) return bad("stuck wants a memory offset");
      module.StuckCellAt = static_cast<std::int64_t>(*offset);
    } else if (name == "miss-rate" && hasValue) {
      const auto rate = Rate(value);
      if (!rate) return bad("miss-rate must be 0 to 1");
      module.MissRate = *rate;
    } else if (name == "firmware" && hasValue) {
      if (value.empty()) return bad("firmware needs a file");
      // ReadImage writes its own message into error, so the "bad module" prefix is not added.
      if (!ReadImage(std::string{value}, module.Image, error)) return false;
    } else {
      return bad("unknown field '" + std::string{field} + "'");
    }
  }
  return true;
}

bool TakeModeOption(const std::vector<std::string>& args, std::size_t& i, std::initializer_list<std::string_view> known,
                    std::string_view mode, std::string_view& name, std::string_view& value, std::string& error) {
  name = args[i];
  std::optional<std::string_view> inlineValue;
  // The inline split applies only to arguments that start with "--" and contain '='. "--seed=7"
  // gives name "--seed" and value "7" and leaves i unchanged, while "--seed 7" advances i to the
  // "7". The views point into args, so they are valid only as long as args is.
  if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
    inlineValue = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  if (std::find(known.begin(), known.end(), name) == known.end()) {
    error = "unknown option '" + args[i] + "' in " + std::string{mode} + " mode";
    return false;
  }
  if (inlineValue) {
    value = *inlineValue;
    return true;
  }
  if (i + 1 >= args.size()) {
    error = std::string{name} + " needs a value";
    return false;
  }
  // The next argument is taken as the value whatever it holds, so "--seed --bus" gives --seed the
  // value "--bus".
  value = args[++i];
  return true;
}

bool ParseBusOptions(const std::vector<std::string>& args, BusLineSetup& setup, std::string& error) {
  bool busGiven = false;
  // TakeModeOption returns only one of the four known names, so the final else branch handles
  // --seed. On failure, setup may already hold values from earlier options. A repeated
  // --reply-delay-us or --seed keeps the last value, while a repeated --bus is an error.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name;
    std::string_view value;
    if (!TakeModeOption(args, i, {"--bus", "--module", "--reply-delay-us", "--seed"}, "bus", name, value, error))
      return false;
    if (name == "--bus") {
      if (busGiven) {
        error = "--bus given twice";
        return false;
      }
      busGiven = true;
      if (value == "keypad") {
        setup.Kind = BusKind::Keypad;
      } else if (value == "reader") {
        setup.Kind = BusKind::Reader;
      } else if (value == "expander") {
        setup.Kind = BusKind::Expander;
      } else {
        error = "bad bus '" + std::string{value} + "' (keypad, reader or expander)";
        return false;
      }
    } else if (name == "--module") {
      // The count is checked before parsing, so the 1025th --module fails even if its text is
      // valid.
      if (setup.Modules.size() >= kMaxModules) {
        error = "more than 1024 modules";
        return false;
      }
      BusModuleSetup module;
      if (!ParseModuleOption(value, module, error)) return false;
      // Modules are kept in command-line order. Two modules that share an address are both kept,
      // which is how the usage text's address conflict is set up.
      setup.Modules.push_back(std::move(module));
    } else if (name == "--reply-delay-us") {
      const auto us = OptionNumber(value, kMaxReplyDelayUs);
      if (!us) {
        error = "bad --reply-delay-us '" + std::string{value} + "' (0 to 50000)";
        return false;
      }
      setup.ReplyDelayUs = static_cast<std::uint32_t>(*us);
    } else {
      const auto seed = OptionNumber(value, UINT64_MAX);
      if (!seed) {
        error = "bad --seed '" + std::string{value} + "'";
        return false;
      }
      setup.Seed = *seed;
    }
  }
  // ReplyDelayUs and Seed keep whatever setup already held when they are not given; only --bus is
  // mandatory.
  if (!busGiven) {
    error = "--bus is required in bus mode";
    return false;
  }
  return true;
}

// The numbers in this text follow the code: 4164 bytes is kDefaultImageLength (32 blocks of 128
// bytes plus 68), the 50000 limit is kMaxReplyDelayUs, and the stuck and miss fields match the
// checks in ParseModuleOption.
std::string BusOptionsUsage() {
  return "Module bus mode (instead of --type): a whole RS-485 bus of modules on one line at 38400 bit/s 8N1:\n"
         "  quillon-sim --bus keypad|reader|expander [--module ADDR:TYPE[:FIELD...] ...] --port-link DIR/COMn [--summary FILE]\n"
         "  --bus KIND          keypad (short addressed frames, modules of type 159, addresses 0..1023; a\n"
         "                      module above 255 listens on address byte 0), reader (S frames, readers 190,\n"
         "                      217, 226, 286, 287, 290, 291, 294..299, 311 at 0..126, the adapter 225 or\n"
         "                      an unconfigured reader at 127), expander (FF frames, types 193..207, 0..1023)\n"
         "  --module MODULE     one module, ADDR:TYPE[:field...]; fields:\n"
         "                        version=d.dd      version digits of its \"Y\" reply (default 1.00)\n"
         "                        lang=N            language of the built-in image (default 1)\n"
         "                        isp               its boot loader runs at the start\n"
         "                        kind=1|2          container kind of its image layout (default 1)\n"
         "                        miss=N,N,..       it does not hear the first broadcast of these blocks\n"
         "                        miss-rate=R       chance (0..1) that it misses any block broadcast\n"
         "                        never-complete    it never stores its last block and keeps asking for it\n"
         "                        stuck=OFFSET      expander: the memory cell at OFFSET always reads 00, so\n"
         "                                          its boot loader's blank check fails there\n"
         "                        firmware=FILE     the image it holds (as quillon-sample --seal writes it;\n"
         "                                          last field, FILE may hold colons). Without it the\n"
         "                                          module holds a built-in kind-1 image of 32 blocks\n"
         "                                          (payload 4164 bytes), version 0.90 of 2023-06-01,\n"
         "                                          older than quillon-sample's default 1.00\n"
         "                      No --module: a silent bus. Two modules on one address are an address\n"
         "                      conflict (their replies collide). A type outside the bus's list (e.g. 999)\n"
         "                      is a module of unknown type. An expander in its boot loader also takes\n"
         "                      the single-device commands addressed to it (erase, blank check, block\n"
         "                      writes, restart), as the updater sends them to one expander after the other.\n"
         "  --reply-delay-us US time from the end of a frame to the replies (default 1000)\n"
         "  --seed N            seed of the reply timing and missed-block draws (default 1)\n"
         "Replies that overlap on the line combine bit by bit (the low level wins) and arrive garbled.\n"
         "The summary lists per module: address, type, mode, erases, blocks written and missed, whether\n"
         "it holds a complete new image, its tag now and at the start, restarts, requests taken.\n";
}

}  // namespace quillon::sim
