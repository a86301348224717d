/*
 * Reads the host's huge page pools from sysfs under the host root, changes a pool's page count,
 * and keeps that count in a record for boot. Every path is built from a size in KiB and an
 * optional NUMA node. Counts live under sys/kernel/mm/hugepages or a node's hugepages folder.
 * Records are named "hugepages-<size>kB", with "-node<n>" added for a node. SetHugePageCount holds
 * the huge pages lock while it checks the request, writes the count, reads it back and writes the
 * record, and it puts the old count back if a later step fails. KeptHugePagePools and the two
 * count readers feed the kept-settings comparison.
 */
#include "ostrelctl/memory/HugePages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/HostLock.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/cpu/ProcCpuinfo.h"
#include "ostrelctl/memory/MemoryTexts.h"
#include "ostrelctl/util/Attribute.h"
#include "ostrelctl/util/SettingRecord.h"
#include "tarselbase/Format.h"
#include "tarselbase/Text.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Lib::HalvoException;
using Util::HostRoot;

const char kSizesFolder[] = "sys/kernel/mm/hugepages";
const char kNodeFolder[] = "sys/devices/system/node";
const char kMeminfoFile[] = "proc/meminfo";
// 1 GiB expressed in KiB (1 << 20 = 1048576), the unit every size here uses.
const std::uint64_t kGibibytePageKib = std::uint64_t{1} << 20;

std::string SizeFolderName(std::uint64_t sizeKib) { return "hugepages-" + std::to_string(sizeKib) + "kB"; }

// 2048 for "hugepages-2048kB".
std::optional<std::uint64_t> SizeOfFolderName(std::string_view name) {
  constexpr std::string_view prefix = "hugepages-", suffix = "kB";
  // The name must be longer than prefix and suffix together, so the number between them is never
  // empty. "hugepages-0kB" is rejected by the zero check that follows.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  const std::optional<std::uint64_t> size =
      Util::ParseUnsigned(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), 10);
  return size && *size > 0 ? size : std::nullopt;
}

std::vector<std::uint64_t> SupportedSizes(const HostRoot &root) {
  std::vector<std::uint64_t> sizes;
  // A missing folder gives no sizes; entries that do not parse are skipped; the sizes come out
  // smallest first.
  for (const std::string &name : root.ListOptionalDirectory(kSizesFolder).value_or(std::vector<std::string>{}))
    if (const std::optional<std::uint64_t> size = SizeOfFolderName(name)) sizes.push_back(*size);
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// The NUMA nodes sysfs shows huge pages of, in order; none on a host without
// NUMA nodes. A node without memory (CPUs only) has no huge pages folder.
std::vector<std::uint32_t> Nodes(const HostRoot &root) {
  std::vector<std::uint32_t> nodes;
  for (const std::string &name : root.ListOptionalDirectory(kNodeFolder).value_or(std::vector<std::string>{})) {
    const std::optional<std::uint32_t> node = Util::NumberedName(name, "node");
    // A node is listed only if it has a hugepages folder, so nodes that hold only CPUs are left
    // out.
    if (node && root.Exists(Tarsel::StrPrintf("%s/node%u/hugepages", kNodeFolder, *node))) nodes.push_back(*node);
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// The folder of a size's counts on a node, or on the whole host.
std::string CountFolder(std::uint64_t sizeKib, std::optional<std::uint32_t> node) {
  if (!node) return Tarsel::StrPrintf("%s/%s", kSizesFolder, SizeFolderName(sizeKib).c_str());
  return Tarsel::StrPrintf("%s/node%u/hugepages/%s", kNodeFolder, *node, SizeFolderName(sizeKib).c_str());
}

std::uint64_t ReadCount(const HostRoot &root, const std::string &folder, const char *file) {
  return Util::ReadUnsignedAttribute(root, folder + "/" + file);
}

// The pages the count file stands for when written: what it reads less the
// surplus pages, which the kernel counts in but makes and frees on demand.
std::uint64_t PersistentPages(const HostRoot &root, const std::string &folder) {
  const std::uint64_t total = ReadCount(root, folder, "nr_hugepages");
  // The min keeps the subtraction from wrapping if surplus reads higher than total, since the two
  // files are read separately. For example, total 10 and surplus 3 give 7.
  return total - std::min(total, ReadCount(root, folder, "surplus_hugepages"));
}

std::string RecordPath(std::uint64_t sizeKib, std::optional<std::uint32_t> node) {
  std::string path = std::string(Util::kHugePageRecords) + "/" + SizeFolderName(sizeKib);
  return node ? Tarsel::StrPrintf("%s-node%u", path.c_str(), *node) : path;
}

// The size and node a record's name stands for: "hugepages-2048kB-node1".
std::optional<HugePageCount> CountOfRecordName(std::string_view name) {
  HugePageCount count;
  // "hugepages-2048kB-node1" splits into "node1" (node 1) and "hugepages-2048kB" (size 2048). A
  // node part that does not parse makes the whole name nullopt, so it is skipped.
  const std::size_t nodePart = name.find("-node");
  if (nodePart != std::string_view::npos) {
    count.node = Util::NumberedName(name.substr(nodePart + 1), "node");
    if (!count.node) return std::nullopt;
    name = name.substr(0, nodePart);
  }
  const std::optional<std::uint64_t> size = SizeOfFolderName(name);
  if (!size) return std::nullopt;
  count.sizeKib = *size;
  return count;
}

std::optional<std::uint64_t> ReadKeptCount(const HostRoot &root, const std::string &path) {
  // A missing record is nullopt, meaning nothing kept. A record that exists but is not a decimal
  // number throws, naming the file.
  const std::optional<std::string> word = Util::ReadOptionalAttribute(root, path);
  if (!word) return std::nullopt;
  const std::optional<std::uint64_t> count = Util::ParseUnsigned(*word, 10);
  if (!count) Util::ThrowBadContent(path, "holds " + Tarsel::Text::Quoted(*word) + ", not a count of pages");
  return count;
}

std::optional<std::uint64_t> DefaultSize(const HostRoot &root) {
  const std::optional<std::string> meminfo = root.ReadOptionalFile(kMeminfoFile);
  // Without /proc/meminfo no size is the default, and every pool's defaultSize comes out false.
  return meminfo ? MeminfoKibibytes(*meminfo, "Hugepagesize", kMeminfoFile) : std::nullopt;
}

HugePagePool ReadPool(const HostRoot &root, std::uint64_t sizeKib, std::optional<std::uint32_t> node) {
  const std::string folder = CountFolder(sizeKib, node);
  return {.sizeKib = sizeKib,
          .node = node,
          .total = ReadCount(root, folder, "nr_hugepages"),
          .free = ReadCount(root, folder, "free_hugepages"),
          .surplus = ReadCount(root, folder, "surplus_hugepages"),
          .reserved = ReadCount(root, CountFolder(sizeKib, std::nullopt), "resv_hugepages"),
          .kept = Util::StoredOrUnknown([&] { return ReadKeptCount(root, RecordPath(sizeKib, node)); }, "Kept Pages"),
          .keptForHost = Util::StoredOrUnknown([&] { return ReadKeptCount(root, RecordPath(sizeKib, std::nullopt)); },
                                               "Kept Host Pages")};
}

[[noreturn]] void Refuse(const std::string &reason, Tarsel::ErrorKind kind = Tarsel::ErrorKind::Invalid) {
  throw HalvoException(reason, kind);
}

std::string SizeList(const std::vector<std::uint64_t> &sizes) {
  std::vector<std::string> texts;
  for (const std::uint64_t size : sizes) texts.push_back(HugePageSizeText(size));
  return texts.empty() ? "none" : Tarsel::Join(texts, ", ");
}

// Refuses a size the host cannot give and a node it does not have.
void CheckAsked(const HostRoot &root, const HugePageCount &asked) {
  const std::vector<std::uint64_t> sizes = SupportedSizes(root);
  if (std::find(sizes.begin(), sizes.end(), asked.sizeKib) == sizes.end())
    Refuse("this host has no huge pages of " + HugePageSizeText(asked.sizeKib) + "; its sizes are " + SizeList(sizes));
  // The 1 GiB check looks at the lowest-numbered processor only, and only when it lists flags.
  if (asked.sizeKib == kGibibytePageKib) {
    const auto cpus = ReadProcCpuinfo(root);
    const auto first = std::min_element(cpus.begin(), cpus.end(),
                                        [](const auto &left, const auto &right) { return left.first < right.first; });
    // Only x86 lists its flags; other processors are not asked.
    if (first != cpus.end() && !first->second.flags.empty() && !first->second.HasFlag("pdpe1gb"))
      Refuse("1 GiB pages need a CPU with the pdpe1gb flag, which /proc/cpuinfo does not list; use 2 MiB pages",
             Tarsel::ErrorKind::Absent);
  }
  const std::vector<std::uint32_t> nodes = Nodes(root);
  if (!asked.node) return;
  // A node asked for on a host without NUMA nodes is refused outright, before any lookup.
  if (nodes.empty()) Refuse("this host shows no NUMA nodes; leave out the node");
  if (std::find(nodes.begin(), nodes.end(), *asked.node) == nodes.end()) {
    std::vector<std::string> names;
    for (const std::uint32_t node : nodes) names.push_back(std::to_string(node));
    Refuse(Tarsel::StrPrintf("this host has no NUMA node %u; its nodes are %s", *asked.node,
                             Tarsel::Join(names, ", ").c_str()));
  }
}

// "2M", "1G": the size as the kernel's command line spells it.
std::string BootSizeWord(std::uint64_t sizeKib) {
  // 1048576 gives "1G", 2048 gives "2M", 64 gives "64K"; the largest unit that divides evenly
  // wins.
  if (sizeKib % kGibibytePageKib == 0) return std::to_string(sizeKib / kGibibytePageKib) + "G";
  if (sizeKib % 1024 == 0) return std::to_string(sizeKib / 1024) + "M";
  return std::to_string(sizeKib) + "K";
}

std::string ShortfallReason(const HugePageCount &asked, std::uint64_t gave) {
  const std::string what = Tarsel::StrPrintf("asked for %s, the kernel ", DescribeHugePageCount(asked).c_str());
  // More pages than asked means the kernel could not free pages in use. Fewer means it could not
  // find memory, so the message suggests boot parameters, with the count written "1:512" for 512
  // pages on node 1.
  if (gave > asked.count)
    return what + Tarsel::StrPrintf("kept %llu (pages in use are not given back); stop what uses them and try again",
                                    static_cast<unsigned long long>(gave));
  const std::string count =
      asked.node ? Tarsel::StrPrintf("%u:%llu", *asked.node, static_cast<unsigned long long>(asked.count))
                 : std::to_string(asked.count);
  return what + Tarsel::StrPrintf(
                    "gave %llu (memory is fragmented); free memory, or reserve them at boot with "
                    "hugepagesz=%s hugepages=%s",
                    static_cast<unsigned long long>(gave), BootSizeWord(asked.sizeKib).c_str(), count.c_str());
}

int WriteCountFile(const HostRoot &root, const std::string &path, std::uint64_t count) {
  // Returns TryWriteFile's result unchanged: 0 on success, otherwise an errno value that the
  // caller turns into an exception.
  return root.TryWriteFile(path, std::to_string(count));
}

void ThrowWriteRefusal(const std::string &path, int error) {
  // Permission errors get their own message and kind; every other errno goes to ThrowErrno with
  // the path.
  if (error == EPERM || error == EACCES)
    Refuse("permission denied (changing huge pages needs root)", Tarsel::ErrorKind::Permission);
  Util::ThrowErrno("Cannot write", path, error);
}

}  // namespace

std::vector<HugePagePool> ListHugePagePools() {
  const HostRoot root = HostRoot::Current();
  const std::optional<std::uint64_t> defaultSize = DefaultSize(root);
  const std::vector<std::uint32_t> nodes = Nodes(root);
  std::vector<HugePagePool> pools;
  for (const std::uint64_t size : SupportedSizes(root)) {
    // Without nodes there is one host-wide pool per size; with nodes there is one pool per node
    // and none for the whole host. The order is size first, then node.
    if (nodes.empty()) pools.push_back(ReadPool(root, size, std::nullopt));
    for (const std::uint32_t node : nodes) pools.push_back(ReadPool(root, size, node));
  }
  // Comparing with an empty optional is false, so no pool is marked default when meminfo gives no
  // size.
  for (HugePagePool &pool : pools) pool.defaultSize = pool.sizeKib == defaultSize;
  return pools;
}

std::optional<std::uint64_t> ParseHugePageSize(std::string_view text) {
  // The leading digits are the number and the rest is the unit, lowercased. For example, "2MiB"
  // gives 2 and "mib", so 2 × 1024 = 2048 KiB.
  const std::size_t digits =
      std::find_if(text.begin(), text.end(), [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }) -
      text.begin();
  const std::optional<std::uint64_t> number = Util::ParseUnsigned(text.substr(0, digits), 10);
  std::string unit(text.substr(digits));
  std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::pair<const char *, std::uint64_t> units[] = {{"k", 1},
                                                          {"kb", 1},
                                                          {"kib", 1},
                                                          {"m", 1024},
                                                          {"mb", 1024},
                                                          {"mib", 1024},
                                                          {"g", kGibibytePageKib},
                                                          {"gb", kGibibytePageKib},
                                                          {"gib", kGibibytePageKib}};
  for (const auto &[name, factor] : units)
    if (number && *number > 0 && unit == name && *number <= UINT64_MAX / factor) return *number * factor;
  return std::nullopt;
}

std::string HugePageSizeText(std::uint64_t sizeKib) {
  // The GiB test comes first, so 1048576 prints as "1 GiB" rather than "1024 MiB".
  if (sizeKib % kGibibytePageKib == 0) return std::to_string(sizeKib / kGibibytePageKib) + " GiB";
  if (sizeKib % 1024 == 0) return std::to_string(sizeKib / 1024) + " MiB";
  return std::to_string(sizeKib) + " KiB";
}

std::string DescribeHugePageCount(const HugePageCount &count) {
  std::string text = Tarsel::StrPrintf("%llu pages of %s", static_cast<unsigned long long>(count.count),
                                       HugePageSizeText(count.sizeKib).c_str());
  return count.node ? Tarsel::StrPrintf("%s on node %u", text.c_str(), *count.node) : text;
}

HugePageChange SetHugePageCount(const HugePageCount &asked) { return SetHugePageCount(asked, WriteCountFile); }

// The count and its record are one change: another change between them
// would leave the kernel with one count and the record with another.
HugePageChange SetHugePageCount(const HugePageCount &asked, const HugePageWriter &write) {
  const HostRoot root = HostRoot::Current();
  // Held until return, so the check, the write, the read-back and the record cannot interleave
  // with another change.
  const Util::HostLock lock(Util::kHugePagesLock, "Another huge pages change");
  CheckAsked(root, asked);
  const std::string folder = CountFolder(asked.sizeKib, asked.node);
  const std::string countFile = folder + "/nr_hugepages";
  const std::uint64_t before = PersistentPages(root, folder);
  const std::string record = RecordPath(asked.sizeKib, asked.node);
  // Already in force: only the record is written and the kernel is left untouched, so before and
  // after are equal.
  if (before == asked.count) {
    Util::WriteRecord(root, record, std::to_string(asked.count));
    return {before, before};
  }
  // A refused write throws before the record is touched, so there is nothing to undo.
  if (const int error = write(root, countFile, asked.count)) ThrowWriteRefusal(countFile, error);
  // Read back the same way as before, with surplus excluded, so it compares directly with the
  // count asked for.
  const std::uint64_t after = PersistentPages(root, folder);
  try {
    // Both a shortfall and a failed record write land in the catch, which writes the old count
    // back before rethrowing. Only HalvoException triggers this undo.
    if (after != asked.count) Refuse(ShortfallReason(asked, after), Tarsel::ErrorKind::Error);
    Util::WriteRecord(root, record, std::to_string(asked.count));
  } catch (const HalvoException &) {
    write(root, countFile, before);
    throw;
  }
  return {before, after};
}

std::vector<HugePageCount> KeptHugePagePools() {
  const HostRoot root = HostRoot::Current();
  std::vector<HugePageCount> pools;
  for (const std::string &name :
       root.ListOptionalDirectory(Util::kHugePageRecords).value_or(std::vector<std::string>{}))
    if (const std::optional<HugePageCount> pool = CountOfRecordName(name)) pools.push_back(*pool);
  // Sorted by size, then by node; an empty node sorts before every numbered node, so a host-wide
  // record comes first within its size.
  std::sort(pools.begin(), pools.end(), [](const HugePageCount &left, const HugePageCount &right) {
    return std::pair(left.sizeKib, left.node) < std::pair(right.sizeKib, right.node);
  });
  return pools;
}

HugePageCount ReadKeptHugePageCount(const HugePageCount &pool) {
  const std::string path = RecordPath(pool.sizeKib, pool.node);
  const std::optional<std::uint64_t> kept = ReadKeptCount(HostRoot::Current(), path);
  // A record that vanished after it was listed is reported as a missing file.
  if (!kept) Util::ThrowErrno("Cannot read", path, ENOENT);
  return {.sizeKib = pool.sizeKib, .node = pool.node, .count = *kept};
}

HugePageCount ReadHugePageCountInForce(const HugePageCount &pool) {
  return {.sizeKib = pool.sizeKib,
          .node = pool.node,
          .count = PersistentPages(HostRoot::Current(), CountFolder(pool.sizeKib, pool.node))};
}

std::string HugePageRecordPath(const HugePageCount &pool) { return RecordPath(pool.sizeKib, pool.node); }

}  // namespace OstrelCtl::Hardware
