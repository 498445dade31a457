/*
 * Gathers port names from the ports folder and from /sys/class/tty with /dev, and maps a chosen
 * name back to the path to open. It also orders the names, trims them for the panel and gives them
 * access-key captions. Every query re-reads the file system, and nothing is cached between calls.
 * ListedPortNames expects a list already ordered by SortPortNames, and AccessKeyCaptions marks
 * whatever names it is given.
 */
#include "link/port_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/helpers.h"

namespace quillon {
namespace {

// Longest file name an entry can have.
constexpr std::size_t kMaxEntryName = 255;
// The machine's own serial devices taken at most; more would only slow the sort.
constexpr std::size_t kMaxSystemDevices = 1024;
// Longest number a sort key parses; longer digit runs sort as text.
constexpr std::size_t kMaxSortDigits = 18;
// Case-sensitive: "com1" is neither a COM number nor sorted as one.
constexpr std::string_view kComPrefix = "COM";
// The pool's order decides precedence: '1' is taken before '2', and '0' comes last.
constexpr std::string_view kAccessKeyPool = "1234567890";

// An unset variable and an empty one both give "", so callers treat them the same.
std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A name that can only mean one entry of a folder.
bool IsEntryName(std::string_view name) {
  // Rejects names that would point somewhere other than an entry of the folder once joined to its
  // path.
  return !name.empty() && name.size() <= kMaxEntryName && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  // The slash is added only when it is missing: "/dev" and "/dev/" both join "ttyS0" to
  // "/dev/ttyS0".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The first few bytes of a small file (a sysfs attribute); nothing when unreadable.
std::optional<std::string> ReadAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::array<char, 32> buffer{};
  // A single read of at most 32 bytes is enough for the type number; longer content is cut off.
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (got < 0) return std::nullopt;
  // A read of zero bytes gives "", which is not "0", so such an entry is not a placeholder.
  return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// A UART slot the kernel registered without finding hardware reports type 0.
bool IsPlaceholderUart(const PortSources& sources, std::string_view name) {
  const auto type = ReadAttribute(Join(Join(sources.SysClassTty, name), "type"));
  // An entry without a readable type attribute counts as real hardware.
  if (!type) return false;
  std::string_view text = *type;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text == "0";
}

bool IsSystemSerialDevice(const PortSources& sources, std::string_view name) {
  // The name check comes first, so no path is built from a name that is not a single entry.
  if (!IsEntryName(name) || sources.SysClassTty.empty() || sources.DevDir.empty()) return false;
  struct stat st {};
  // stat follows the `device` link, so a dangling link also rejects the entry.
  if (::stat(Join(Join(sources.SysClassTty, name), "device").c_str(), &st) != 0) return false;
  // Only a character device counts; a regular file or folder of that name does not.
  if (::stat(Join(sources.DevDir, name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return !IsPlaceholderUart(sources, name);
}

bool IsPortsFolderEntry(const PortSources& sources, std::string_view name) {
  if (sources.PortsDir.empty() || ComNumberOf(name) == 0) return false;
  struct stat st {};
  // lstat rather than stat, so a dangling link is still listed.
  return ::lstat(Join(sources.PortsDir, name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Calls take(name) for every entry of a folder until it returns false.
template <class Take>
void ForEachEntry(const std::string& dir, Take take) {
  // An empty path means that source is switched off.
  if (dir.empty()) return;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    // readdir also yields "." and ".."; the callers' checks reject them.
    if (!take(std::string_view(entry->d_name))) break;
  }
  ::closedir(folder);
}

struct SortKey {
  std::string Name;
  bool Numeric = false;
  std::uint64_t Number = 0;
};

// "COM10" gives Numeric 10, and "5" gives Numeric 5. "ttyS0" and "COM" are not numeric. Eighteen
// digits stay below 10^18 and so fit in uint64.
SortKey KeyOf(std::string name) {
  SortKey key;
  std::string_view rest = name;
  if (rest.substr(0, kComPrefix.size()) == kComPrefix) rest.remove_prefix(kComPrefix.size());
  if (!rest.empty() && rest.size() <= kMaxSortDigits) {
    key.Numeric = true;
    for (char c : rest) {
      if (c < '0' || c > '9') {
        key.Numeric = false;
        break;
      }
      // When a non-digit follows, the partial Number is left behind, but Numeric is false, so it
      // is never compared.
      key.Number = key.Number * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  key.Name = std::move(name);
  return key;
}

bool Greater(const SortKey& a, const SortKey& b) {
  if (a.Numeric && b.Numeric) return a.Number > b.Number;
  // When only one name is numeric, the full names are compared, so "COM2" against "ttyS0" compares
  // 'C' with 't'.
  return a.Name.compare(b.Name) > 0;
}

}  // namespace

std::string PortsDirectory() {
  std::string dir = EnvText("QUILLON_PORTS_DIR");
  if (!dir.empty()) return dir;
  const std::string config = EnvText("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, and the HOME fallback applies.
  if (!config.empty() && config.front() == '/') return Join(config, "quillon/ports");
  const std::string home = EnvText("HOME");
  if (!home.empty()) return Join(home, ".config/quillon/ports");
  // Empty: no folder is scanned, and COMn names resolve to no path.
  return {};
}

PortSources SystemPortSources() {
  PortSources sources;
  sources.PortsDir = PortsDirectory();
  return sources;
}

int ComNumberOf(std::string_view name) {
  // Only 4 to 6 characters pass, so at most three digits are parsed and int cannot overflow.
  if (name.size() < kComPrefix.size() + 1 || name.size() > kComPrefix.size() + 3) return 0;
  if (name.substr(0, kComPrefix.size()) != kComPrefix) return 0;
  const std::string_view digits = name.substr(kComPrefix.size());
  // The length check guarantees a digit here; a leading zero rejects "COM0" and "COM01".
  if (digits.front() == '0') return 0;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  // "COM300" parses to 300, which is above 256, so the result is 0.
  return number <= kHighestComNumber ? number : 0;
}

std::vector<std::string> RegistryPortNames() { return RegistryPortNames(SystemPortSources()); }

std::vector<std::string> RegistryPortNames(const PortSources& sources) {
  std::vector<std::string> names;
  // The folder is read first, so its entry wins when a name occurs in both sources.
  std::unordered_set<std::string> seen;
  ForEachEntry(sources.PortsDir, [&](std::string_view name) {
    if (IsPortsFolderEntry(sources, name) && seen.emplace(name).second) names.emplace_back(name);
    return true;
  });
  std::size_t devices = 0;
  ForEachEntry(sources.SysClassTty, [&](std::string_view name) {
    if (IsSystemSerialDevice(sources, name) && seen.emplace(name).second) {
      names.emplace_back(name);
      ++devices;
    }
    // Only accepted devices count toward the cap, so rejected entries never stop the scan.
    return devices < kMaxSystemDevices;
  });
  return names;
}

bool PortExists(std::string_view name) { return PortExists(SystemPortSources(), name); }

bool PortExists(const PortSources& sources, std::string_view name) {
  if (ComNumberOf(name) != 0 && IsPortsFolderEntry(sources, name)) return true;
  return IsSystemSerialDevice(sources, name);
}

std::string DevicePathOf(std::string_view name) { return DevicePathOf(SystemPortSources(), name); }

std::string DevicePathOf(const PortSources& sources, std::string_view name) {
  // A COMn name resolves to the folder path without a check that the entry exists; opening it then
  // fails.
  if (ComNumberOf(name) != 0 && !sources.PortsDir.empty()) return Join(sources.PortsDir, name);
  // The name is checked again here, so a name with '/' or ".." gives "".
  if (IsSystemSerialDevice(sources, name)) return Join(sources.DevDir, name);
  return {};
}

void SortPortNames(std::vector<std::string>& names) {
  std::vector<SortKey> keys;
  keys.reserve(names.size());
  // The strings are moved out of names and moved back at the end.
  for (auto& name : names) keys.push_back(KeyOf(std::move(name)));
  // A fixed number of passes: the order is not transitive for mixed names (COM2 < COM10 <
  // COM1x < COM2), so a sort that relies on transitivity could misbehave.
  for (std::size_t pass = 1; pass < keys.size(); ++pass) {
    // Worked through [COM10, COM2, ttyS0]: the first pass swaps at 10 > 2 and keeps ttyS0 after
    // COM10, and the second pass changes nothing.
    for (std::size_t i = 0; i + pass < keys.size(); ++i) {
      if (Greater(keys[i], keys[i + 1])) std::swap(keys[i], keys[i + 1]);
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) names[i] = std::move(keys[i].Name);
}

std::vector<std::string> ListedPortNames(const std::vector<std::string>& sortedNames,
                                         std::string_view extraPort) {
  std::vector<std::string> listed;
  // Anything beyond the first 255 sorted names is dropped.
  const std::size_t count = std::min(sortedNames.size(), kMaxListedPorts);
  listed.reserve(count + 1);
  for (std::size_t i = 0; i < count; ++i) listed.push_back(ShortString(sortedNames[i]));
  if (!extraPort.empty()) {
    // With 255 names, the extra port replaces the 255th; with 10 names it becomes the 11th.
    if (listed.size() == kMaxListedPorts) listed.pop_back();
    listed.push_back(ShortString(extraPort));
  }
  return listed;
}

std::vector<std::string> AccessKeyCaptions(const std::vector<std::string>& names) {
  // A fresh copy on each call, so every call starts with all ten digits.
  std::string pool(kAccessKeyPool);
  std::vector<std::string> captions;
  captions.reserve(names.size());
  for (const auto& name : names) {
    std::string caption = name;
    // The pool is scanned in its own order, not along the caption: after "1" is taken, "COM12"
    // becomes "COM1&2".
    for (std::size_t p = 0; p < pool.size(); ++p) {
      const std::size_t at = caption.find(pool[p]);
      // A caption with no digit left in the pool gets no access key.
      if (at == std::string::npos) continue;
      caption.insert(at, 1, '&');
      // The erase shifts the pool, but the loop ends at once, so no index is skipped.
      pool.erase(p, 1);
      break;
    }
    captions.push_back(std::move(caption));
  }
  return captions;
}

}  // namespace quillon
