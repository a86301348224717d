/*
 * Finds what the running host is using a PCI function for by matching the sysfs class entries
 * below the function's device folder against kernel tables read under the host root. Of collects
 * block uses, then network uses, then the boot display. Block devices and interfaces are walked
 * upward with WalkStacked, through holders or through master and upper_ links, and each use is
 * shown with the bottom device it stands on. The class entry lists, mountinfo, swaps, route tables
 * and if_inet6 are each read on first use and cached in the object, so one object serves many
 * functions but does not see later changes. The free parsers take a whole file's text.
 */
#include "ostrelctl/pci/PciHostUse.h"

#include <algorithm>
#include <functional>

#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/pci/PciHost.h"
#include "ostrelctl/util/Attribute.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {

namespace {

// Relative paths, read through root_, so the tables come from under whatever root the object was
// given.
const char kMountInfo[] = "proc/self/mountinfo";
const char kSwaps[] = "proc/swaps";
const char kIpv4Routes[] = "proc/net/route";
const char kIpv6Routes[] = "proc/net/ipv6_route";
const char kIpv6Addresses[] = "proc/net/if_inet6";
// Filesystems that show each mounted device in sysfs, whichever mount
// namespace mounted it (a root overlay's disk, a container's mounts).
const char *const kFilesystemsInSysfs[] = {"ext4", "xfs"};
// A bound on the devices stacked over one function's (holders, masters), so
// that a looping tree cannot keep the walk going.
const std::size_t kMaxStacked = 4096;
const unsigned kInterfaceUp = 0x1;

// Calls take on each piece between newlines, clamping a missing final newline to the text's end. A
// trailing newline yields no empty last line, but "a\n\nb" gives "a", "", "b".
void ForEachLine(std::string_view text, const std::function<void(std::string_view)> &take) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    take(text.substr(start, end - start));
    start = end + 1;
  }
}

// Splits on runs of blanks and tabs, with no empty fields: "  a\tb " gives "a" and "b".
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0; start < line.size();) {
    start = line.find_first_not_of(" \t", start);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    fields.push_back(line.substr(start, end - start));
    start = end;
  }
  return fields;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Also true for an empty field.
bool AllZeros(std::string_view hex) { return hex.find_first_not_of('0') == std::string_view::npos; }

// What the kernel sets up on every interface that is up: fe80::/10 and ff00::/8.
bool IsLinkLocalOrMulticast(std::string_view destination) {
  // Tests a prefix of the destination's hex digits. In fe80::/10 the second byte's top two bits
  // are 10, so its first hex digit is 8, 9, a or b. "fe80…" matches and "fec0…" does not.
  return destination.starts_with("ff") || destination.starts_with("fe8") || destination.starts_with("fe9") ||
         destination.starts_with("fea") || destination.starts_with("feb");
}

std::string Shown(const std::string &name) { return Tarsel::Text::Abbreviated(name); }

// "/dev/dm-0 (over /dev/nvme0n1p2)".
std::string BlockDeviceShown(const std::string &name, const std::string &base) {
  // base is empty for a device that sits directly below the function.
  std::string shown = "/dev/" + Shown(name);
  if (!base.empty()) shown += " (over /dev/" + Shown(base) + ")";
  return shown;
}

std::string InterfaceShown(const std::string &name, const std::string &base) {
  std::string shown = "network interface " + Tarsel::Text::Quoted(name);
  if (!base.empty()) shown += " (over " + Tarsel::Text::Quoted(base) + ")";
  return shown;
}

// Each name with the first name below the function it stands on, breadth
// first, each once: the names below, then what more names over them.
void WalkStacked(const std::vector<std::string> &below,
                 const std::function<std::vector<std::string>(const std::string &)> &over,
                 const std::function<void(const std::string &, const std::string &)> &take) {
  // Pairs of (name, first name below the function). Reading by index keeps the walk breadth first
  // without popping.
  std::vector<std::pair<std::string, std::string>> queue;
  for (const std::string &name : below) queue.emplace_back(name, std::string());
  std::set<std::string> seen;
  // The walk stops once kMaxStacked distinct names have been seen, even if the queue still holds
  // more.
  for (std::size_t next = 0; next < queue.size() && seen.size() < kMaxStacked; ++next) {
    // Copied, not bound by reference, because emplace_back below can reallocate queue.
    const auto [name, base] = queue[next];
    if (!seen.insert(name).second) continue;
    // The base passes up unchanged. nvme0n1p2 (base "") queues dm-0 with base nvme0n1p2, and dm-0
    // queues dm-1 with the same base.
    for (const std::string &upper : over(name)) queue.emplace_back(upper, base.empty() ? name : base);
    take(name, base);
  }
}

}  // namespace

// Turns a backslash and exactly three octal digits into one byte and keeps other backslashes as
// they stand. "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
std::string UnescapeOctal(std::string_view text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && at + 3 < text.size() && IsOctal(text[at + 1]) && IsOctal(text[at + 2]) &&
        IsOctal(text[at + 3])) {
      plain += static_cast<char>((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 + (text[at + 3] - '0'));
      at += 3;
    } else {
      plain += text[at];
    }
  }
  return plain;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
// optional fields end at "-", after which come the type and the source.
std::multimap<std::string, std::pair<std::string, std::string>> ParseMountInfo(std::string_view text) {
  std::multimap<std::string, std::pair<std::string, std::string>> mounts;
  ForEachLine(text, [&mounts](std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    // Lines too short to hold the fixed fields are dropped.
    if (fields.size() < 6) return;
    // The search starts at the seventh field, where the optional fields begin. A line without "-"
    // or without a type after it is dropped.
    const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
    if (separator == fields.end() || separator + 1 == fields.end()) return;
    // Keyed by the major:minor field ("98:0" in the example above) and holding the unescaped mount
    // point ("/mnt2") and the type ("ext3"). The source field is not kept.
    mounts.emplace(std::string(fields[2]), std::make_pair(UnescapeOctal(fields[4]), std::string(*(separator + 1))));
  });
  return mounts;
}

std::set<std::string> ParseSwaps(std::string_view text) {
  std::set<std::string> swaps;
  bool heading = true;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    // std::exchange skips the first line, the heading. The rest contribute their first field, the
    // file or device name.
    if (!std::exchange(heading, false) && !fields.empty()) swaps.insert(UnescapeOctal(fields[0]));
  });
  return swaps;
}

// "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", the numbers in hexadecimal.
std::map<std::string, bool> ParseIpv4Routes(std::string_view text) {
  std::map<std::string, bool> routes;
  bool heading = true;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    // fields[1] is the destination and fields[7] the mask, and both all zero means a default
    // route. With |=, one default route makes the interface true, while operator[] records an
    // interface that has only other routes as false.
    if (std::exchange(heading, false) || fields.size() < 8) return;
    routes[std::string(fields[0])] |= AllZeros(fields[1]) && AllZeros(fields[7]);
  });
  return routes;
}

// "DEST DEST_LEN SOURCE SOURCE_LEN NEXT_HOP METRIC REFCNT USE FLAGS DEVICE".
std::map<std::string, bool> ParseIpv6Routes(std::string_view text) {
  std::map<std::string, bool> routes;
  ForEachLine(text, [&routes](std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    // There is no heading line here. fields[9] is the device, and ::/0 (destination and prefix
    // length all zeros) is the default.
    if (fields.size() < 10 || IsLinkLocalOrMulticast(fields[0])) return;
    routes[std::string(fields[9])] |= AllZeros(fields[0]) && AllZeros(fields[1]);
  });
  return routes;
}

// "ADDRESS INDEX PREFIX_LEN SCOPE FLAGS DEVICE"; scope 20 is link-local, 10 the host's own.
std::set<std::string> ParseIpv6Addresses(std::string_view text) {
  std::set<std::string> interfaces;
  ForEachLine(text, [&interfaces](std::string_view line) {
    const std::vector<std::string_view> fields = Fields(line);
    // fields[3] is the scope and fields[5] the device name.
    if (fields.size() >= 6 && fields[3] != "20" && fields[3] != "10") interfaces.emplace(fields[5]);
  });
  return interfaces;
}

std::string DescribeHostUses(const std::vector<HostUse> &uses) {
  std::string text;
  // "A; B" with no separator before the first use.
  for (const HostUse &use : uses) text += (text.empty() ? "" : "; ") + use.description;
  return text;
}

std::string HostUseRemedy(const std::vector<HostUse> &uses) {
  // Every Kind has an entry, so at() below finds each one.
  static const std::map<HostUse::Kind, const char *> remedies = {
      {HostUse::Kind::Mount, "unmount it"},
      {HostUse::Kind::Swap, "turn its swap off"},
      {HostUse::Kind::Network, "take the interface down"},
      {HostUse::Kind::Display, "move the console to another display"},
  };
  std::vector<std::string> steps;
  for (const HostUse &use : uses) {
    const std::string step = remedies.at(use.kind);
    // Drops repeated steps and keeps the order of first appearance.
    if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
  }
  std::string text;
  // Joins as "a, b and c". Two steps give "unmount it and turn its swap off".
  for (std::size_t i = 0; i < steps.size(); ++i)
    text += (i == 0 ? "" : i + 1 == steps.size() ? " and " : ", ") + steps[i];
  return text;
}

// devicePath finds the class devices below the function. address names its boot_vga attribute, and
// only the text "1" counts as the boot display.
std::vector<HostUse> PciHostUse::Of(const std::string &address, const std::string &devicePath) {
  std::vector<HostUse> uses;
  AddBlockUses(devicePath, uses);
  AddNetworkUses(devicePath, uses);
  if (Util::ReadOptionalAttribute(root_, PciHost::FunctionPath(address, "boot_vga")) == "1")
    uses.push_back({HostUse::Kind::Display, "the boot display (the console's framebuffer)"});
  return uses;
}

// A list of every PCI function asks for each; the links are read once.
std::vector<std::string> PciHostUse::ClassEntriesBelow(const char *kind, const std::string &devicePath) {
  // The list for a kind is built on the first call for it and reused for every later function, so
  // each class folder's links are read once.
  const auto [entries, added] = classEntries_.try_emplace(kind);
  if (added) {
    const std::string folder = Halvo::Misc::StrCat("sys/class/", kind);
    for (const std::string &name : root_.ListOptionalDirectory(folder).value_or(std::vector<std::string>()))
      if (const std::optional<std::string> target = root_.ReadOptionalLink(folder + "/" + name))
        entries->second.emplace_back(name, WithoutClimbs(*target));
  }
  std::vector<std::string> below;
  for (const auto &[name, device] : entries->second)
    if (device.starts_with(devicePath + "/")) below.push_back(name);
  return below;
}

void PciHostUse::AddBlockUses(const std::string &devicePath, std::vector<HostUse> &uses) {
  // Names stacked over a block device (device-mapper, md); a device without a holders folder has
  // none.
  const auto holders = [this](const std::string &name) {
    return root_.ListOptionalDirectory("sys/class/block/" + name + "/holders").value_or(std::vector<std::string>());
  };
  WalkStacked(ClassEntriesBelow("block", devicePath), holders, [&](const std::string &name, const std::string &base) {
    const std::string folder = "sys/class/block/" + name;
    const std::string shown = BlockDeviceShown(name, base);
    const std::optional<std::string> number = Util::ReadOptionalAttribute(root_, folder + "/dev");
    // Without a readable dev number, the range is empty and only the sysfs check below applies.
    const auto [first, last] = number ? Mounts().equal_range(*number) : std::make_pair(Mounts().end(), Mounts().end());
    for (auto mount = first; mount != last; ++mount)
      uses.push_back({HostUse::Kind::Mount, shown + ", mounted on " + Tarsel::Text::Quoted(mount->second.point) + " (" +
                                                Shown(mount->second.type) + ")"});
    // Only when mountinfo shows no mount of that number, the per-filesystem sysfs folders for ext4
    // and xfs are checked for the device's name.
    if (first == last)
      for (const char *type : kFilesystemsInSysfs)
        if (root_.Exists(Halvo::Misc::StrCat("sys/fs/", type, "/") + name))
          uses.push_back({HostUse::Kind::Mount, shown + ", mounted (" + type + ") where this process cannot see it"});
    const std::optional<std::string> mapped = Util::ReadOptionalAttribute(root_, folder + "/dm/name");
    // Swap is matched by /dev/NAME, or by /dev/mapper/ plus the device-mapper name when the device
    // has one.
    if (Swaps().count("/dev/" + name) || (mapped && Swaps().count("/dev/mapper/" + *mapped)))
      uses.push_back({HostUse::Kind::Swap, shown + ", active swap"});
  });
}

void PciHostUse::AddNetworkUses(const std::string &devicePath, std::vector<HostUse> &uses) {
  // Uppers of an interface are the target of its master link plus each upper_ entry with that
  // six-letter prefix removed.
  const auto masters = [this](const std::string &name) {
    const std::string folder = "sys/class/net/" + name;
    std::vector<std::string> upper;
    if (const std::optional<std::string> master = root_.ReadOptionalLink(folder + "/master"))
      upper.push_back(LastComponent(*master));
    for (const std::string &entry : root_.ListOptionalDirectory(folder).value_or(std::vector<std::string>()))
      if (entry.starts_with("upper_")) upper.push_back(entry.substr(6));
    return upper;
  };
  WalkStacked(ClassEntriesBelow("net", devicePath), masters, [&](const std::string &name, const std::string &base) {
    const std::optional<std::string> flags = Util::ReadOptionalAttribute(root_, "sys/class/net/" + name + "/flags");
    const std::optional<std::uint64_t> bits = flags ? Util::ParseUnsignedOrHex(*flags) : std::nullopt;
    // An interface whose flags are missing or unparsable, or lack the up bit, adds no use.
    if (!bits || !(*bits & kInterfaceUp)) return;
    // At most one use per interface: a route is reported in preference to an address.
    if (const std::optional<std::string> route = Routed(name))
      uses.push_back({HostUse::Kind::Network, InterfaceShown(name, base) + ", up with " + *route});
    else if (HasAddress(name))
      uses.push_back({HostUse::Kind::Network, InterfaceShown(name, base) + ", up with an address"});
  });
}

const std::multimap<std::string, PciHostUse::Mount> &PciHostUse::Mounts() {
  // Emplaced before filling, so a missing or empty table still counts as read and is not read
  // again.
  if (!mounts_) {
    mounts_.emplace();
    for (auto &[number, mount] : ParseMountInfo(root_.ReadOptionalFile(kMountInfo).value_or("")))
      mounts_->emplace(number, Mount{std::move(mount.first), std::move(mount.second)});
  }
  return *mounts_;
}

const std::set<std::string> &PciHostUse::Swaps() {
  if (!swaps_) swaps_ = ParseSwaps(root_.ReadOptionalFile(kSwaps).value_or(""));
  return *swaps_;
}

std::optional<std::string> PciHostUse::Routed(const std::string &interface) {
  if (!routes_) {
    // The same read-once rule as in Mounts.
    routes_.emplace();
    for (const char *file : {kIpv4Routes, kIpv6Routes}) {
      const std::string text = root_.ReadOptionalFile(file).value_or("");
      // The pointer comparison picks the parser that matches the file.
      for (const auto &[name, isDefault] : file == kIpv4Routes ? ParseIpv4Routes(text) : ParseIpv6Routes(text)) {
        std::string &route = (*routes_)[name];
        // A default route replaces an earlier plain route, and a plain route only fills an empty
        // entry. eth0 false from IPv4 then true from IPv6 ends as "the default route".
        if (isDefault || route.empty()) route = isDefault ? "the default route" : "a route";
      }
    }
  }
  const auto found = routes_->find(interface);
  if (found == routes_->end()) return std::nullopt;
  return found->second;
}

bool PciHostUse::HasAddress(const std::string &interface) {
  if (!addressed_) addressed_ = ParseIpv6Addresses(root_.ReadOptionalFile(kIpv6Addresses).value_or(""));
  return addressed_->count(interface) != 0;
}

}  // namespace OstrelCtl::Hardware
