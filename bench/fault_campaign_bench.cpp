// The fault campaign at length: seeded whole updates on the virtual clock against simulated
// devices with a faulty line or a misbehaving boot loader (the runs of the run tests' fault
// campaign, over as many seeds as asked). Prints how the runs ended: exit results by fault
// kind and by target, the runs that hung at the virtual-time limit and the runs that reported
// the firmware in place ("the same" or "updated") while the device's memory did not hold it,
// with their seeds, the virtual time per run and the real time the campaign took. Then the
// same for the runs over USB, whose faults are the HID bus's.
// Exit code 0 when no run hung and none reported falsely, 1 otherwise, 2 for a usage error.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "devices/entry_table.h"
#include "run/fault_campaign.h"

namespace {

namespace campaign = quillon::campaign;
using quillon::bench::Number;
using quillon::bench::SplitOption;
using WallClock = std::chrono::steady_clock;

// Serial runs when --runs is not given; the usage text repeats this number, so the two must change
// together.
constexpr std::uint64_t kDefaultRuns = 2000;
// USB runs when --usb-runs is not given; unlike --runs, this one may be set to 0 to skip the USB
// link entirely.
constexpr std::uint64_t kDefaultUsbRuns = 500;
// Upper bound for both --runs and --usb-runs, checked in ParseOptions before the seed-range check.
constexpr std::uint64_t kMaxRuns = 10'000'000;
constexpr std::size_t kResultColumns = 9;  // exit results 0..7, then every other value

const char* const kResultNames[kResultColumns] = {
    "no run ended", "no firmware", "port not opened", "not in ISP mode", "failed or declined",
    "the same", "updated", "(no meaning)", "other"};

// Gives each result below 8 its own column and sends 8 and above to the last column, "other":
// result 5 goes to column 5, result 300 to column 8.
std::size_t ResultColumn(std::uint32_t result) { return result < kResultColumns - 1 ? result : kResultColumns - 1; }

struct Options {
  std::uint64_t Runs = kDefaultRuns;
  std::uint64_t UsbRuns = kDefaultUsbRuns;
  std::uint32_t FirstSeed = 1;
  bool Verbose = false;
};

const char* const kUsage =
    "usage: quillon-campaign [--runs N] [--usb-runs N] [--first-seed S] [--verbose]\n"
    "  --runs N        seeded updates over the serial line to run (default 2000)\n"
    "  --usb-runs N    seeded updates over USB to run (default 500; 0 = none)\n"
    "  --first-seed S  seed of the first run of each; the runs take S, S + 1, ... (default 1)\n"
    "  --verbose       one line per run\n";

// Reads the command line; nullopt with a message on standard error for a bad one.
std::optional<Options> ParseOptions(int argc, char** argv) {
  // Options may be repeated, and the last value given wins, since each one simply overwrites the
  // field.
  Options options;
  for (int i = 1; i < argc; ++i) {
    // A value attached by SplitOption counts as given; otherwise a numeric option takes the next
    // argument.
    auto [arg, given] = SplitOption(argv[i]);
    const bool hasValue = given.has_value();
    std::string value = given.value_or("");
    // --help and --verbose are accepted only without a value; "--verbose=x" fails the later name
    // check and is reported as an unknown option.
    if (arg == "--help" && !hasValue) {
      std::cout << kUsage;
      // Exits at once with 0, so options after --help are not checked; a bad option before it has
      // already returned.
      std::exit(0);
    }
    if (arg == "--verbose" && !hasValue) {
      options.Verbose = true;
      continue;
    }
    if (arg != "--runs" && arg != "--usb-runs" && arg != "--first-seed") {
      std::cerr << "quillon-campaign: unknown option " << argv[i] << "\n" << kUsage;
      return std::nullopt;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        std::cerr << "quillon-campaign: " << arg << " needs a number\n" << kUsage;
        return std::nullopt;
      }
      value = argv[++i];
    }
    // Parsed once for all three numeric options; each branch below applies its own range, and only
    // --runs rejects 0.
    const std::optional<std::uint64_t> n = Number(value);
    if (arg == "--runs") {
      if (!n || *n < 1 || *n > kMaxRuns) {
        std::cerr << "quillon-campaign: --runs takes a number from 1 to " << kMaxRuns << ", not \"" << value << "\"\n";
        return std::nullopt;
      }
      options.Runs = *n;
    } else if (arg == "--usb-runs") {
      if (!n || *n > kMaxRuns) {
        std::cerr << "quillon-campaign: --usb-runs takes a number from 0 to " << kMaxRuns << ", not \"" << value << "\"\n";
        return std::nullopt;
      }
      options.UsbRuns = *n;
    } else {
      if (!n || *n > campaign::kMaxSeed) {
        std::cerr << "quillon-campaign: --first-seed takes a number from 0 to " << campaign::kMaxSeed << ", not \""
                  << value << "\"\n";
        return std::nullopt;
      }
      options.FirstSeed = static_cast<std::uint32_t>(*n);
    }
  }
  // Checks that FirstSeed + max(Runs, UsbRuns) - 1 stays within kMaxSeed, rearranged so that
  // nothing can wrap: Runs is at least 1 and FirstSeed at most kMaxSeed. With FirstSeed = kMaxSeed
  // - 9, ten runs pass and eleven fail.
  if (std::max(options.Runs, options.UsbRuns) - 1 > campaign::kMaxSeed - options.FirstSeed) {
    std::cerr << "quillon-campaign: the last seed would be above " << campaign::kMaxSeed << "\n";
    return std::nullopt;
  }
  return options;
}

// ---- tallies ----

// Runs of one fault kind or one target, by exit result, with their hangs and false reports.
struct Row {
  // Every run counted here lands in exactly one Results column, so the columns of a row sum to
  // Runs.
  std::uint64_t Runs = 0;
  std::array<std::uint64_t, kResultColumns> Results{};
  std::uint64_t Hung = 0;
  std::uint64_t Violations = 0;

  void Add(const campaign::Outcome& o) {
    ++Runs;
    ++Results[ResultColumn(o.Result())];
    // A run that did not end within the virtual-time limit counts as hung; its result still goes
    // into a column.
    if (!o.Ended) ++Hung;
    if (o.Violation()) ++Violations;
  }
};

// Both ByTarget and TargetText index this list, so an Outcome's TargetIndex must come from the
// list of its own link.
std::span<const campaign::Target> TargetsOf(bool usb) { return usb ? campaign::UsbTargets() : campaign::Targets(); }

struct Tally {
  // Sizes ByTarget to the link's target list, so that ByTarget[o.TargetIndex] is in range for that
  // link's runs.
  explicit Tally(bool usb) : Usb(usb), ByTarget(TargetsOf(usb).size()) {}
  bool Usb;  // the runs over USB
  Row All;
  // Holds a row for every fault kind of both links; PrintFigures prints only the range that
  // belongs to this tally's link.
  std::array<Row, campaign::kFaultKinds> ByFault{};
  std::vector<Row> ByTarget;
  std::uint64_t InPlace = 0;            // reported "the same" or "updated"
  std::uint64_t WithPresetLetter = 0;   // exit codes with a second byte
  // Keeps every run's virtual time, not only a running sum, because PrintFigures sorts them to
  // find the median.
  std::vector<std::uint64_t> VirtualMs;
  std::vector<campaign::Outcome> HungRuns;
  std::vector<campaign::Outcome> FalseReports;
  // The simulated devices' counters over all runs.
  std::uint64_t BlocksWritten = 0, Erases = 0, Restarts = 0, Resyncs = 0, Dropped = 0, Corrupted = 0,
                NoiseBursts = 0, Silenced = 0, Disconnects = 0;
  // Sums each named anomaly over all runs; std::map keeps the names sorted, so they print in
  // alphabetical order.
  std::map<std::string, std::uint64_t> Anomalies;
  // What the HID bus's faults did over all runs.
  std::uint64_t InputsLost = 0, OutputsLost = 0, Overtaken = 0, Twice = 0, ReportsCorrupted = 0, Strays = 0,
                PulledOut = 0;

  // Feeds one outcome into the overall row, its fault's row and its target's row, then adds the
  // simulated device's and HID bus's counters to the link-wide totals.
  void Add(const campaign::Outcome& o) {
    All.Add(o);
    ByFault[static_cast<std::size_t>(o.Fault)].Add(o);
    ByTarget[o.TargetIndex].Add(o);
    if (o.ReportsInPlace()) ++InPlace;
    // Counts exit codes above 255: exit 262 has second byte 1 and is counted here.
    if ((o.ExitCode >> 8) != 0) ++WithPresetLetter;
    VirtualMs.push_back(o.VirtualMs);
    // Whole outcomes are kept for hung and false-report runs so that PrintProblemRuns can show
    // their seeds and board tails.
    if (!o.Ended) HungRuns.push_back(o);
    if (o.Violation()) FalseReports.push_back(o);
    const quillon::sim::DeviceStats& d = o.Device;
    BlocksWritten += Count(d.BlocksWritten);
    Erases += Count(d.Erases);
    Restarts += Count(d.Restarts);
    Resyncs += Count(d.Resyncs);
    Dropped += Count(d.Dropped);
    Corrupted += Count(d.Corrupted);
    NoiseBursts += Count(d.NoiseBursts);
    Silenced += Count(d.Silenced);
    if (d.Disconnected) ++Disconnects;
    for (const auto& [name, n] : d.Anomalies) Anomalies[name] += Count(n);
    const quillon::HidFaultStats& h = o.Hid;
    InputsLost += Count(h.InputDropped);
    OutputsLost += Count(h.OutputDropped);
    Overtaken += Count(h.Reordered);
    Twice += Count(h.Duplicated);
    ReportsCorrupted += Count(h.Corrupted);
    Strays += Count(h.Injected);
    if (h.Vanished) ++PulledOut;
  }

  // Negative counters count as zero, so they cannot wrap the unsigned sums.
  static std::uint64_t Count(int n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }
};

// ---- printing ----

const char* Verdict(bool pass) { return pass ? "PASS" : "MISS"; }

// Turns virtual milliseconds into seconds with three decimals: 1500 becomes "1.500 s".
std::string Seconds(std::uint64_t ms) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(3) << static_cast<double>(ms) / 1000.0 << " s";
  return s.str();
}

std::string TargetText(std::size_t index, bool usb) {
  const campaign::Target& t = TargetsOf(usb)[index];
  return "type " + std::to_string(t.Type) + " (" + std::string(quillon::EntryProcedureName(quillon::EntryRowOf(t.Type).Procedure)) +
         (t.InApplication ? " from its application" : "") + "), kind " + std::to_string(t.Kind) + ", " +
         std::to_string(t.Length) + " bytes, ISP " + t.IspVersion;
}

// Names only the low byte of the code and only when it is below 8: 262 gives "exit 262 (updated)",
// while a low byte of 9 gets no name.
std::string ResultText(std::uint32_t exitCode) {
  std::string text = "exit " + std::to_string(exitCode);
  const std::uint32_t result = exitCode & 0xFFu;
  if (result < kResultColumns - 1) text += std::string(" (") + kResultNames[result] + ")";
  return text;
}

void PrintRunLine(const campaign::Outcome& o) {
  std::uint64_t anomalies = 0;
  // Sums the run's anomaly counts with the same clamping as Tally, so this line agrees with the
  // totals.
  for (const auto& [name, n] : o.Device.Anomalies) anomalies += Tally::Count(n);
  // The seed is padded to ten characters on the left, and right alignment is restored so later
  // fields keep their usual layout.
  std::cout << "seed " << std::setw(10) << std::left << o.Seed << std::right << TargetText(o.TargetIndex, o.Usb) << "; "
            << o.FaultDetail << "; " << ResultText(o.ExitCode) << "; " << (o.Ended ? "ended" : "HUNG") << "; "
            << (o.DeviceHoldsImage ? "memory holds the image" : "memory differs") << "; " << Seconds(o.VirtualMs)
            << " virtual; " << o.Device.BlocksWritten << " blocks written, " << anomalies << " anomalies"
            << (o.Violation() ? "; FALSE REPORT" : "") << "\n";
}

void PrintTable(const std::string& heading, const std::vector<std::pair<std::string, Row>>& rows, std::size_t nameWidth) {
  // The header leaves the name column blank and uses the same widths as the data rows below: 7 for
  // runs, 6 for each result 0..7, then 7, 6 and 7.
  std::cout << heading << "\n  " << std::left << std::setw(static_cast<int>(nameWidth)) << "" << std::right
            << std::setw(7) << "runs";
  for (std::size_t c = 0; c < kResultColumns - 1; ++c) std::cout << std::setw(6) << c;
  std::cout << std::setw(7) << "other" << std::setw(6) << "hung" << std::setw(7) << "false" << "\n";
  for (const auto& [name, row] : rows) {
    std::cout << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << name << std::right << std::setw(7)
              << row.Runs;
    for (std::size_t c = 0; c < kResultColumns - 1; ++c) std::cout << std::setw(6) << row.Results[c];
    std::cout << std::setw(7) << row.Results[kResultColumns - 1] << std::setw(6) << row.Hung << std::setw(7)
              << row.Violations << "\n";
  }
  std::cout << "\n";
}

void PrintProblemRuns(const std::string& heading, const std::vector<campaign::Outcome>& runs) {
  // Prints the count, or "none" when the list is empty, followed by each run's full line and its
  // board tail.
  std::cout << heading << ": " << (runs.empty() ? "none" : std::to_string(runs.size())) << "\n";
  for (const campaign::Outcome& o : runs) {
    std::cout << "  ";
    PrintRunLine(o);
    std::cout << "    last lines of the board:\n";
    if (o.BoardTail.empty()) std::cout << "      (none)\n";
    for (const std::string& line : o.BoardTail) std::cout << "      " << line << "\n";
  }
}

// Prints the figures; true when no run hung and none reported falsely.
bool PrintFigures(const Options& options, const Tally& t, double wallS) {
  const std::uint64_t runs = t.All.Runs;
  // Assumes at least one run, which holds because RunAll returns before printing when the count is
  // zero.
  const std::uint64_t last = options.FirstSeed + runs - 1;
  std::cout << "\nFault campaign" << (t.Usb ? " over USB" : "") << ": " << runs << " seeded updates (seeds " << options.FirstSeed << ".." << last
            << "), on the virtual clock, a run counted as hung after " << Seconds(campaign::kRunLimitMs) << "\n"
            << "  runs                                " << std::setw(9) << t.All.Runs << "\n"
            << "  ended                               " << std::setw(9) << t.All.Runs - t.All.Hung << "\n"
            << "  hung                                " << std::setw(9) << t.All.Hung << "\n"
            << "  reported the firmware in place      " << std::setw(9) << t.InPlace << "   (exit result 5 or 6)\n"
            << "  of them with the memory differing   " << std::setw(9) << t.All.Violations << "\n\n";

  std::cout << "Exit results (low byte of the exit code)\n";
  for (std::size_t c = 0; c < kResultColumns; ++c) {
    // Columns 0..7 get their number and name; the last column, which gathers every higher result,
    // is labelled "others".
    const std::string label = c + 1 < kResultColumns ? std::to_string(c) + "  " + kResultNames[c] : "others";
    std::cout << "  " << std::left << std::setw(34) << label << std::right << std::setw(9) << t.All.Results[c] << "\n";
  }
  std::cout << "  " << std::left << std::setw(34) << "with a second byte (preset letter)" << std::right << std::setw(9)
            << t.WithPresetLetter << "\n\n";

  std::vector<std::pair<std::string, Row>> faults;
  // The serial tally prints fault kinds [0, kSerialFaultKinds) and the USB tally prints
  // [kSerialFaultKinds, kFaultKinds), so each table shows only its own link's faults.
  const std::size_t firstKind = t.Usb ? campaign::kSerialFaultKinds : 0;
  const std::size_t endKind = t.Usb ? campaign::kFaultKinds : campaign::kSerialFaultKinds;
  for (std::size_t k = firstKind; k < endKind; ++k)
    faults.emplace_back(campaign::FaultName(static_cast<campaign::FaultKind>(k)), t.ByFault[k]);
  PrintTable("By fault kind (runs, exit results, hung, false reports)", faults, 21);
  std::vector<std::pair<std::string, Row>> targets;
  std::size_t width = 0;
  for (std::size_t i = 0; i < t.ByTarget.size(); ++i) {
    targets.emplace_back(TargetText(i, t.Usb), t.ByTarget[i]);
    // The name column is as wide as the longest target text plus one, so that text never touches
    // the runs column.
    width = std::max(width, targets.back().first.size() + 1);
  }
  PrintTable("By target (runs, exit results, hung, false reports)", targets, width);

  std::vector<std::uint64_t> ms = t.VirtualMs;
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  // For an even count, takes the two middle values and adds half their gap to the lower, which
  // cannot overflow: 2, 4, 7, 9 give 4 + 3/2 = 5. A vector of n at least 1 makes front() and
  // back() valid.
  const std::uint64_t median = n % 2 == 1 ? ms[n / 2] : ms[n / 2 - 1] + (ms[n / 2] - ms[n / 2 - 1]) / 2;
  std::cout << "Virtual time per run   min " << Seconds(ms.front()) << "   median " << Seconds(median) << "   max "
            << Seconds(ms.back()) << "\n"
            << "Wall time              " << std::fixed << std::setprecision(2) << wallS << " s   "
            << std::setprecision(1) << (wallS > 0 ? static_cast<double>(t.All.Runs) / wallS : 0.0) << " runs/s\n"
            << std::defaultfloat << "\n";

  std::cout << "Simulated devices, all runs together\n"
            << "  blocks written " << t.BlocksWritten << ", erases " << t.Erases << ", restarts " << t.Restarts
            << ", resynchronisations " << t.Resyncs << "\n"
            << "  bytes dropped " << t.Dropped << ", bytes corrupted " << t.Corrupted << ", noise bursts "
            << t.NoiseBursts << ", bytes held back while silent " << t.Silenced << ", disconnected links "
            << t.Disconnects << "\n"
            << "  anomalies:";
  // With no anomalies this prints "none", and the loop below then adds nothing.
  if (t.Anomalies.empty()) std::cout << " none";
  bool first = true;
  for (const auto& [name, count] : t.Anomalies) {
    std::cout << (first ? " " : ", ") << name << " " << count;
    first = false;
  }
  std::cout << "\n";
  // The HID bus section appears only in the USB tally, since only USB runs have those faults.
  if (t.Usb)
    std::cout << "HID bus, all runs together\n"
              << "  input reports lost " << t.InputsLost << ", output reports lost " << t.OutputsLost
              << ", input reports overtaken " << t.Overtaken << ", reports twice " << t.Twice << "\n"
              << "  reports corrupted " << t.ReportsCorrupted << ", stray reports " << t.Strays
              << ", devices pulled out " << t.PulledOut << "\n";
  std::cout << "\n";

  PrintProblemRuns("Hung runs", t.HungRuns);
  PrintProblemRuns("Runs reporting 5 or 6 while the memory differs", t.FalseReports);
  const bool noHang = t.HungRuns.empty();
  const bool noFalse = t.FalseReports.empty();
  std::cout << "\nevery run ended:                    " << Verdict(noHang) << "\n"
            << "no false report of the firmware:    " << Verdict(noFalse) << "\n"
            << std::flush;
  // The link passes only when it has no hung runs and no false reports; how the runs ended does
  // not affect the verdict.
  return noHang && noFalse;
}

// The runs over one link; nullopt when one could not be set up.
std::optional<bool> RunAll(const Options& options, bool usb) {
  const std::uint64_t runs = usb ? options.UsbRuns : options.Runs;
  // A count of zero, possible only for --usb-runs, passes without printing any figures.
  if (runs == 0) return true;
  Tally tally(usb);
  tally.VirtualMs.reserve(static_cast<std::size_t>(runs));
  const WallClock::time_point start = WallClock::now();
  for (std::uint64_t i = 0; i < runs; ++i) {
    // Seeds run consecutively from FirstSeed, a range ParseOptions has already checked against
    // kMaxSeed.
    const auto seed = static_cast<std::uint32_t>(options.FirstSeed + i);
    campaign::Outcome outcome;
    try {
      outcome = usb ? campaign::RunUsbOnce(seed) : campaign::RunOnce(seed);
    } catch (const std::exception& e) {
      std::cerr << "quillon-campaign: the " << (usb ? "USB " : "") << "run of seed " << seed
                << " could not be carried out: " << e.what() << "\n";
      // One run that cannot be carried out stops the whole link: the remaining seeds are skipped
      // and no figures are printed.
      return std::nullopt;
    }
    if (options.Verbose) PrintRunLine(outcome);
    tally.Add(outcome);
  }
  // Wall time covers every run, including the verbose lines, so --verbose lowers the runs/s
  // printed.
  const double wallS = std::chrono::duration<double>(WallClock::now() - start).count();
  return PrintFigures(options, tally, wallS);
}

int Run(const Options& options) {
  // Serial runs come first, and their figures are printed before any USB run starts.
  const std::optional<bool> serial = RunAll(options, false);
  if (!serial) return 1;
  const std::optional<bool> usb = RunAll(options, true);
  // A USB setup failure gives 1 even when the serial link passed.
  if (!usb) return 1;
  return *serial && *usb ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  // A bad command line gives exit code 2, keeping it apart from a failed campaign, which gives 1.
  if (!options) return 2;
  try {
    return Run(*options);
  } catch (const std::exception& e) {
    std::cerr << "quillon-campaign: " << e.what() << '\n';
    return 1;
  }
}
