// quillon-pack: makes an updater executable that carries firmware containers.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "firmware/container.h"
#include "tools/pack/bundle.h"
#include "tools/pack/file_io.h"

namespace {

using quillon::pack::Bytes;
using quillon::pack::PackError;


// The text shown for --help. The limits it states are only words here: the checks use
// quillon::kMaxPayload, quillon::pack::kMaxContainers and the mode given to WriteFileAtomically,
// so a change to any of those must be repeated in this text.
constexpr const char* kUsage =
    "Usage: quillon-pack --output OUT [--base EXE] [--version X.YY.ZZZ]\n"
    "                    [--resource NAME=FILE] KIND:FILE [KIND:FILE ...]\n"
    "\n"
    "Writes OUT: a copy of the executable EXE carrying one enciphered firmware container\n"
    "per KIND:FILE, in the order given.\n"
    "\n"
    "  --output OUT          the executable to write (mode 0755; replaced only when complete;\n"
    "                        an existing OUT must be a regular file and none of the inputs)\n"
    "  --base EXE            the executable to copy (default: quillon beside quillon-pack)\n"
    "  --version X.YY.ZZZ    write the version mark that the updater shows in its title\n"
    "  --resource NAME=FILE  carry FILE (a plain payload) as the program resource NAME;\n"
    "                        may be repeated\n"
    "  KIND:FILE             KIND is 0, 1 or 2; FILE is the plain payload (1 byte to 16 MiB;\n"
    "                        for kind 0 its length + 4 must be a container length of the\n"
    "                        size table)\n"
    "  --help                show this text\n"
    "\n"
    "Without KIND:FILE the executable carries no firmware. At most 28 containers.\n"
    "\n"
    "Exit codes:\n"
    "  0  OUT was written (or this text was shown)\n"
    "  2  a bad command line, an input that cannot be read or is refused, or an OUT that\n"
    "     cannot be written; the reason goes to standard error and OUT is left as it was\n";

// The command line after ParseArguments. Output is non-empty unless Help is set, and Resources and
// Containers keep the order of the command line, which Run keeps when it fills BundleOptions.
struct Arguments {
  std::string Output;
  std::optional<std::string> Base;
  std::optional<std::string> Version;
  std::vector<std::pair<std::string, std::string>> Resources;  // name, file
  std::vector<std::pair<int, std::string>> Containers;         // kind, file
  bool Help = false;
};

// Reads argv left to right. A word of two or more characters starting with '-' is an option until
// "--", and every other word must be KIND:FILE. --help does not stop the scan, so a later bad word
// still throws; --help only waives the need for --output.
Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  bool haveOutput = false;
  bool optionsEnded = false;
  // Moves i past the value it returns, so the loop never reads a value as an argument. The value
  // may start with '-', as in --output -x.
  const auto value = [&](int& i, const std::string& option) -> std::string {
    if (i + 1 >= argc) throw PackError("option " + option + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "--help" || arg == "-h") {
        args.Help = true;
      } else if (arg == "--output") {
        if (haveOutput) throw PackError("--output given twice");
        args.Output = value(i, arg);
        haveOutput = true;
        if (args.Output.empty()) throw PackError("--output needs a file name");
      } else if (arg == "--base") {
        if (args.Base) throw PackError("--base given twice");
        args.Base = value(i, arg);
      } else if (arg == "--version") {
        if (args.Version) throw PackError("--version given twice");
        args.Version = value(i, arg);
      } else if (arg == "--resource") {
        const std::string pair = value(i, arg);
        const auto eq = pair.find('=');
        // Splits at the first '=': "icon=a=b.png" gives name "icon" and file "a=b.png". "=x" (no
        // name) and "icon=" (no file) are refused.
        if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size())
          throw PackError("--resource wants NAME=FILE, not \"" + pair + "\"");
        args.Resources.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
      } else {
        throw PackError("unknown option " + arg + " (see --help)");
      }
      continue;
    }
    // The size test comes first so that arg[1] exists. "2:fw.bin" gives kind 2 and file "fw.bin",
    // while "3:x", "0:" and a lone "-" are refused.
    if (arg.size() < 3 || arg[1] != ':' || arg[0] < '0' || arg[0] > '2')
      throw PackError("container argument \"" + arg + "\" is not KIND:FILE with KIND 0, 1 or 2");
    args.Containers.emplace_back(arg[0] - '0', arg.substr(2));
  }
  if (!args.Help && !haveOutput) throw PackError("--output OUT is required (see --help)");
  return args;
}

// The launcher "quillon" in the folder of this program.
std::string DefaultBase() {
  // readlink writes no closing NUL and fills at most the buffer, so a result as long as the buffer
  // may be cut off. It is refused like a failure.
  std::string self(PATH_MAX, '\0');
  const ssize_t got = ::readlink("/proc/self/exe", self.data(), self.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= self.size())
    throw PackError("cannot find the folder of quillon-pack; give --base EXE");
  self.resize(static_cast<std::size_t>(got));
  const auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/quillon";
}

// Checks what the command line alone decides before reading any file. It then reads all inputs and
// builds the whole bundle in memory, and writes last, so a PackError anywhere leaves OUT as it
// was.
int Run(int argc, char** argv) {
  const Arguments args = ParseArguments(argc, argv);
  if (args.Help) {
    std::cout << kUsage;
    return 0;
  }
  if (args.Containers.size() > quillon::pack::kMaxContainers)
    throw PackError(std::to_string(args.Containers.size()) +
                    " containers given; the updater holds at most " +
                    std::to_string(quillon::pack::kMaxContainers));
  // The mark is not kept; options.Version carries the text to BuildBundle. The call stands here so
  // that whatever it refuses is refused before any file is read.
  if (args.Version) quillon::pack::MakeVersionMark(*args.Version);
  for (const auto& [name, file] : args.Resources) quillon::pack::CheckResourceName(name);

  const std::string overLimit = "payload is over the limit of 16 MiB (" +
                                std::to_string(quillon::kMaxPayload) + " bytes)";
  const auto payloadLimit = static_cast<std::size_t>(quillon::kMaxPayload);

  // Every file read, so that the output is never one of them.
  std::vector<quillon::pack::InputFile> inputs;
  // Records role, path and identity of each file read, and only after its read succeeded.
  // WriteFileAtomically gets these records so that OUT can be none of them.
  const auto read = [&inputs](const std::string& role, const std::string& path, std::size_t limit,
                              const std::string& tooLarge) {
    quillon::pack::InputFile input{role, path, {}};
    Bytes bytes = quillon::pack::ReadInputFile(path, limit, tooLarge, &input.Identity);
    inputs.push_back(std::move(input));
    return bytes;
  };

  const std::string basePath = args.Base ? *args.Base : DefaultBase();
  // The base must end where the appended data start, so that offset is its size limit. A base of
  // exactly that many bytes still passes.
  const auto baseLimit = static_cast<std::size_t>(quillon::kAppendedDataOffset);
  Bytes base;
  try {
    base = read("the base executable", basePath, baseLimit,
                "the base executable is too large for the layout: the appended data starts at "
                "byte offset 0x7F600 (" + std::to_string(baseLimit) + ")");
  } catch (const PackError& e) {
    // An explicit --base keeps the error unchanged. Only for the default path is the hint to give
    // --base added.
    if (args.Base) throw;
    throw PackError(std::string(e.what()) + " (the default base executable; give --base EXE)");
  }

  quillon::pack::BundleOptions options;
  options.Version = args.Version;
  for (const auto& [kind, file] : args.Containers) {
    // Each payload is read, then checked with its file name put in front of the reason. A file
    // named twice is read and carried twice.
    quillon::pack::ContainerInput input{kind, read("the payload", file, payloadLimit, overLimit)};
    try {
      quillon::pack::CheckContainerInput(input);
    } catch (const PackError& e) {
      throw PackError(file + ": " + e.what());
    }
    options.Containers.push_back(std::move(input));
  }
  for (const auto& [name, file] : args.Resources)
    options.Resources.push_back({name, read("the resource file", file, payloadLimit, overLimit)});

  const Bytes bundle = quillon::pack::BuildBundle(base, options);
  // Mode 0755 makes OUT executable. The inputs let WriteFileAtomically refuse an OUT that is the
  // base, a payload or a resource file.
  quillon::pack::WriteFileAtomically(args.Output, bundle, 0755, inputs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // RunTool turns any exception from Run, bad_alloc included, into a message on standard error and
  // exit code 2.
  return quillon::pack::RunTool("quillon-pack", [&] { return Run(argc, argv); });
}
