#pragma once
// What the running host itself uses a PCI function for: a filesystem mounted
// or swap active on a block device below it (or on a device-mapper, LVM or md
// device over one), a network interface below it (or a bond or bridge over
// one) that is up with an address or a route, the boot display. Taking such a
// function from the host pulls a disk from under its filesystem, or the
// network from under its own connections.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware {

struct HostUse {
  enum class Kind { Mount, Swap, Network, Display };
  Kind kind;
  // "/dev/nvme0n1p1, mounted on '/srv' (ext4)": outside text quoted.
  std::string description;
};

// The uses in one line ("A; B"), empty when there are none.
std::string DescribeHostUses(const std::vector<HostUse> &uses);
// What frees the function of these uses: "unmount it", "take the interface down"...
std::string HostUseRemedy(const std::vector<HostUse> &uses);

// The tables of the kernel that the uses are looked up in, each read once.
class PciHostUse {
 public:
  explicit PciHostUse(Util::HostRoot root) : root_(std::move(root)) {}

  // The uses of the function whose folder below sys/ is devicePath
  // ("devices/pci0000:00/0000:00:05.0") and of every device below it.
  std::vector<HostUse> Of(const std::string &address, const std::string &devicePath);

 private:
  struct Mount {
    std::string point;
    std::string type;
  };
  void AddBlockUses(const std::string &devicePath, std::vector<HostUse> &uses);
  void AddNetworkUses(const std::string &devicePath, std::vector<HostUse> &uses);
  // The class entries (sys/class/<kind>/NAME) whose device lies below devicePath.
  std::vector<std::string> ClassEntriesBelow(const char *kind, const std::string &devicePath);
  const std::multimap<std::string, Mount> &Mounts();
  const std::set<std::string> &Swaps();
  std::optional<std::string> Routed(const std::string &interface);
  bool HasAddress(const std::string &interface);

  Util::HostRoot root_;
  std::optional<std::multimap<std::string, Mount>> mounts_;
  std::optional<std::set<std::string>> swaps_;
  // Per interface: "the default route" or "a route".
  std::optional<std::map<std::string, std::string>> routes_;
  std::optional<std::set<std::string>> addressed_;
  // Per class ("block", "net"): each entry's name and the device folder it leads to.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> classEntries_;
};

// Decoders of the kernel's tables, as they read a file's whole text.

// /proc/self/mountinfo: per device ("259:1"), where it is mounted and as what.
std::multimap<std::string, std::pair<std::string, std::string>> ParseMountInfo(std::string_view text);
// /proc/swaps: the active swap files and devices ("/dev/dm-1").
std::set<std::string> ParseSwaps(std::string_view text);
// /proc/net/route and /proc/net/ipv6_route: per interface, true when one of
// its routes is a default route. Routes the kernel makes for every interface
// that is up (IPv6 link-local and multicast) do not count.
std::map<std::string, bool> ParseIpv4Routes(std::string_view text);
std::map<std::string, bool> ParseIpv6Routes(std::string_view text);
// /proc/net/if_inet6: the interfaces with an address beyond link-local.
std::set<std::string> ParseIpv6Addresses(std::string_view text);
// A path as the kernel escapes it in those tables ("\040" for a blank).
std::string UnescapeOctal(std::string_view text);

}  // namespace OstrelCtl::Hardware
