// quillon-sample: writes sample firmware payloads (plain, not enciphered) for tests, the
// demo and the device simulator, and enciphers resource payloads for the build.
#include <charconv>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "firmware/container.h"
#include "sim/device_memory.h"
#include "tools/pack/bundle.h"
#include "tools/pack/file_io.h"
#include "tools/sample/sample_image.h"

namespace {

using quillon::pack::PackError;

// The shortest kind-2 image whose part holds a block of data.
constexpr std::size_t kSealableKindTwo = 3 * 128;

// The text shown for --help; Run prints it before looking at any other option.
constexpr const char* kUsage =
    "Usage: quillon-sample --kind K --length N [description options] [--seed S] -o FILE\n"
    "       quillon-sample --encipher-resource IN -o OUT\n"
    "\n"
    "Writes a plain firmware payload of N pseudo-random bytes with a description block\n"
    "where the updater looks for it.\n"
    "\n"
    "  --kind K              container kind 0, 1 or 2\n"
    "  --length N            payload bytes; for kind 0 a container length of the size table\n"
    "                        minus 4; kind 1 needs 72 and kind 2 128 bytes for a description\n"
    "                        (kind 2: one part, its data the whole blocks from byte 256 on)\n"
    "  --format F            description format 1 to 6 (default 5); any other value 0..255\n"
    "                        writes that format byte and filler\n"
    "  --type T              device type (formats 3 and 4: low byte only)\n"
    "  --version V           d.dd (default 1.00); format 6: d.dd.ddd (default 1.00.000)\n"
    "  --date D              dddd-dd-dd (default 2024-01-15)\n"
    "  --language N          language code 0 to 255 (formats 4 to 6; default 1)\n"
    "  --name TEXT           name field (formats 3 to 6); \\0 stands for a NUL byte, \\\\ for\n"
    "                        a backslash\n"
    "  --break-sum           store the description sum off by one\n"
    "  --no-description      no description block\n"
    "  --legacy-checksum C   kind 0, 32 or 64 KiB, no description: make the checksum of the\n"
    "                        last 128 bytes equal C\n"
    "  --seed S              seed of the filler (default 1)\n"
    "  --seal                make the image agree with the simulated device: the block\n"
    "                        check table of the kind-0 classes that carry one, the tag of\n"
    "                        kinds 1 and 2, and the copy of the description the device\n"
    "                        reports (kind 1: in the last written block; kind 2: at the end\n"
    "                        of the part's data, so at least 384 bytes); quillon-sim then\n"
    "                        finds a device holding the image equal to it\n"
    "  -o FILE               the file to write\n"
    "  --encipher-resource IN  write the stored form of the program resource whose plain\n"
    "                        payload is IN (enciphered payload and check word)\n"
    "  --help                show this text\n"
    "\n"
    "Numbers are decimal or hexadecimal with 0x.\n";

// Takes decimal, or hexadecimal after 0x, only when the whole text is digits of that base and the
// value is at most max. "0x8000" gives 32768, while "0x", "12k", "-1", "+1" and values past 64
// bits are refused with PackError.
std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t max) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > max)
    throw PackError(option + " wants a number from 0 to " + std::to_string(max) + ", not \"" + text +
                    "\"");
  return value;
}

// Turns typed escapes into bytes so a name can hold NUL. The typed text ab\0note\0 gives "ab",
// NUL, "note", NUL: the shape the header asks of a name for an unknown type. A backslash at the
// end or before any other character is refused.
std::string UnescapeName(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '0') {
      out.push_back('\0');
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
    } else {
      throw PackError("--name: a backslash must be followed by 0 or another backslash");
    }
    // Skips the escaped character, so the typed text \\0 gives a backslash followed by the
    // character 0, not a NUL.
    ++i;
  }
  return out;
}

// The command line, not yet checked as a whole. DescriptionOptionGiven records any of --format,
// --type, --version, --date, --language, --name and --break-sum, so Run can refuse them beside
// --no-description, --legacy-checksum or --encipher-resource. VersionGiven tells Run whether the
// default version may be replaced.
struct Arguments {
  std::optional<int> Kind;
  std::optional<std::size_t> Length;
  quillon::sample::DescriptionLayout Description;
  bool VersionGiven = false;
  bool DescriptionOptionGiven = false;
  bool NoDescription = false;
  std::optional<std::uint16_t> LegacyChecksum;
  std::uint32_t Seed = 1;
  bool Seal = false;
  std::optional<std::string> Output;
  std::optional<std::string> EncipherInput;
  bool Help = false;
};

// Every option except -o may be repeated, the last one counting, and no word is positional. Which
// options go together is left to Run.
Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  const auto value = [&](int& i, const std::string& option) -> std::string {
    if (i + 1 >= argc) throw PackError("option " + option + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      args.Help = true;
    } else if (arg == "--kind") {
      // The maxima given to ParseNumber here and below make each cast lossless: kind 0 to 2, type
      // 16 bits, format and language 8 bits.
      args.Kind = static_cast<int>(ParseNumber(arg, value(i, arg), 2));
    } else if (arg == "--length") {
      // Lengths over kMaxPayload are refused here; MakePayload refuses the other impossible
      // lengths.
      args.Length = static_cast<std::size_t>(
          ParseNumber(arg, value(i, arg), static_cast<std::uint64_t>(quillon::kMaxPayload)));
    } else if (arg == "--format") {
      args.Description.Format = static_cast<int>(ParseNumber(arg, value(i, arg), 255));
      args.DescriptionOptionGiven = true;
    } else if (arg == "--type") {
      args.Description.Type = static_cast<std::uint16_t>(ParseNumber(arg, value(i, arg), 0xFFFF));
      args.DescriptionOptionGiven = true;
    } else if (arg == "--version") {
      args.Description.Version = value(i, arg);
      args.VersionGiven = true;
      args.DescriptionOptionGiven = true;
    } else if (arg == "--date") {
      args.Description.Date = value(i, arg);
      args.DescriptionOptionGiven = true;
    } else if (arg == "--language") {
      args.Description.Language = static_cast<std::uint8_t>(ParseNumber(arg, value(i, arg), 255));
      args.DescriptionOptionGiven = true;
    } else if (arg == "--name") {
      args.Description.Name = UnescapeName(value(i, arg));
      args.DescriptionOptionGiven = true;
    } else if (arg == "--break-sum") {
      args.Description.BreakSum = true;
      args.DescriptionOptionGiven = true;
    } else if (arg == "--no-description") {
      args.NoDescription = true;
    } else if (arg == "--legacy-checksum") {
      args.LegacyChecksum = static_cast<std::uint16_t>(ParseNumber(arg, value(i, arg), 0xFFFF));
    } else if (arg == "--seed") {
      args.Seed = static_cast<std::uint32_t>(ParseNumber(arg, value(i, arg), 0xFFFFFFFFu));
    } else if (arg == "--seal") {
      args.Seal = true;
    } else if (arg == "-o" || arg == "--output") {
      if (args.Output) throw PackError("-o given twice");
      args.Output = value(i, arg);
    } else if (arg == "--encipher-resource") {
      args.EncipherInput = value(i, arg);
    } else {
      throw PackError("unknown argument " + arg + " (see --help)");
    }
  }
  return args;
}

// Handles --help first, then requires -o, then runs one of two modes: enciphering a resource file,
// or making a sample payload. In the sample mode, option combinations are checked before
// MakePayload and sealing comes just before the write.
int Run(int argc, char** argv) {
  Arguments args = ParseArguments(argc, argv);
  if (args.Help) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.Output || args.Output->empty()) throw PackError("-o FILE is required (see --help)");
  const auto payloadLimit = static_cast<std::size_t>(quillon::kMaxPayload);

  // The input's identity goes to WriteFileAtomically so that OUT cannot be the file being read.
  // The stored form gets mode 0644.
  if (args.EncipherInput) {
    if (args.Kind || args.Length || args.DescriptionOptionGiven || args.NoDescription ||
        args.LegacyChecksum || args.Seal)
      throw PackError("--encipher-resource takes only -o");
    quillon::pack::InputFile input{"the input", *args.EncipherInput, {}};
    const auto payload = quillon::pack::ReadInputFile(
        *args.EncipherInput, payloadLimit, "payload is over the limit of 16 MiB", &input.Identity);
    quillon::pack::WriteFileAtomically(*args.Output, quillon::pack::MakeResourceContainer(payload),
                                       0644, {input});
    return 0;
  }

  if (!args.Kind) throw PackError("--kind K is required (see --help)");
  if (!args.Length) throw PackError("--length N is required (see --help)");
  // ForceLegacyChecksum changes only the three bytes in front of the last 64. Those lie outside
  // every place a description of such an image is looked for, so the image must be 32 or 64 KiB,
  // kind 0 and without a description.
  if (args.LegacyChecksum) {
    if (*args.Kind != 0 || (*args.Length != 0x8000 && *args.Length != 0x10000))
      throw PackError("--legacy-checksum needs --kind 0 and --length 32768 or 65536");
    if (args.DescriptionOptionGiven)
      throw PackError("--legacy-checksum makes an image without a description; drop the "
                      "description options");
    // With no description, MakePayload leaves no format code where a description would be looked
    // for.
    args.NoDescription = true;
  }
  // Both flags are set here only when --no-description was given, since the legacy-checksum case
  // has already thrown.
  if (args.NoDescription && args.DescriptionOptionGiven)
    throw PackError("--no-description does not go with description options");
  // The default "1.00" lacks the d.dd.ddd form that format 6 wants, so it is replaced. A version
  // given with --version is kept and checked as typed.
  if (args.Description.Format == 6 && !args.VersionGiven) args.Description.Version = "1.00.000";

  std::optional<quillon::sample::DescriptionLayout> description;
  if (!args.NoDescription) description = args.Description;
  quillon::sample::Bytes payload;
  try {
    // MakePayload's std::invalid_argument is rethrown as PackError with the same message.
    payload = quillon::sample::MakePayload(*args.Kind, *args.Length, description, args.Seed);
  } catch (const std::invalid_argument& e) {
    throw PackError(e.what());
  }
  // ForceLegacyChecksum tries every pair of the first two free bytes, each pair fixing the third.
  // False means no pair gave the wanted checksum; then no file is written.
  if (args.LegacyChecksum && !quillon::sample::ForceLegacyChecksum(payload, *args.LegacyChecksum))
    throw PackError("no change of the last 128 bytes gives that checksum");
  if (args.Seal) {
    // This is refused only after the payload has been made, but still before anything is written.
    if (args.LegacyChecksum) throw PackError("--seal does not go with --legacy-checksum");
    // The device reports the description copied into the last 64 bytes written to the part,
    // so the part needs at least one block of data.
    if (*args.Kind == 2 && *args.Length < kSealableKindTwo)
      throw PackError("--seal: a kind-2 image needs " + std::to_string(kSealableKindTwo) +
                      " bytes: its header record, the block behind it and a block of data");
    // SealImage reports a refusal by returning false with the reason in error.
    std::string error;
    if (!quillon::sim::SealImage(payload, static_cast<std::uint8_t>(*args.Kind), error))
      throw PackError("--seal: " + error);
  }
  // No inputs are passed because this mode reads no file, so only CheckOutputFile's test of the
  // output itself applies.
  quillon::pack::WriteFileAtomically(*args.Output, payload, 0644);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // RunTool prints any exception as "quillon-sample: reason" and returns exit code 2.
  return quillon::pack::RunTool("quillon-sample", [&] { return Run(argc, argv); });
}
