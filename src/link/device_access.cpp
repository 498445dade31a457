/*
 * Builds the messages shown when Linux refuses a device node. NodeGroupName finds the node's
 * owning group through stat and the reentrant group lookup. Its result is passed to the HID or
 * serial text builder, which then offers the udev rule or group membership.
 */
#include "link/device_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace quillon {
namespace {

constexpr const char* kSerialGroup = "dialout";

}  // namespace

std::string NodeGroupName(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  // sysconf may give -1 when the system sets no limit, so 4096 bytes is used instead.
  const long suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  group entry {};
  group* found = nullptr;
  // A group database with very long member lists needs more room than suggested.
  while (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20))
    buffer.resize(buffer.size() * 2);
  // When the gid has no entry, or the buffer reached the 1 MiB cap while still too small, found
  // stays null and the numeric gid is returned.
  if (found != nullptr && found->gr_name != nullptr) return found->gr_name;
  return std::to_string(st.st_gid);
}

std::string HidAccessDeniedText(const std::string& node, const std::string& group, std::uint16_t vendorId) {
  char vendor[8];
  // Vendor 0x1A2B prints as "1a2b". Eight bytes hold the at most four digits of a 16-bit value and
  // the terminator.
  std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(vendorId));
  std::string text = "cannot open " + node +
                     ": the user has no access to this USB device. Install the udev rule for the maker's "
                     "devices (a file in /etc/udev/rules.d with the line SUBSYSTEM==\"hidraw\", "
                     "ATTRS{idVendor}==\"" +
                     std::string(vendor) +
                     "\", TAG+=\"uaccess\"), then unplug the device and plug it in again";
  // An empty group (the node could not be examined) or root adds no group advice, so only the udev
  // rule is offered.
  if (!group.empty() && group != "root")
    text += ", or add the user to the group " + group + " that owns " + node + " (sudo usermod -aG " + group +
            " $USER, then log in again)";
  return text;
}

std::string SerialAccessDeniedText(const std::string& group) {
  if (group == "root")
    return "permission denied: the port belongs to root alone; give it a udev rule that hands it to the " +
           std::string(kSerialGroup) + " group, then add the user to that group (sudo usermod -aG " +
           kSerialGroup + " $USER, then log in again)";
  const std::string owner = group.empty() ? std::string(kSerialGroup) : group;
  return "permission denied: add the user to the group " + owner + " that owns the port (sudo usermod -aG " + owner +
         " $USER, then log in again) or give the device a udev rule";
}

}  // namespace quillon
