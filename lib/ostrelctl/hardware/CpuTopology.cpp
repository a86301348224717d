/*
 * Reads CPU topology from sysfs below a host root: which CPUs are online, which package a CPU is
 * in, how many distinct cores a set of CPUs spans, and whether any core runs more than one thread.
 * Every function reads the files afresh on each call. Core counting prefers thread sibling lists
 * and falls back to package, die and core numbers only when a CPU has no sibling list. CpuFile
 * builds every per-CPU path, so all reads share its folder layout.
 */
#include "hardware/CpuTopology.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <tuple>

#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "util/Attribute.h"

namespace OstrelCtl::Hardware {
namespace {

const char kCpuFolder[] = "sys/devices/system/cpu";

// A signed topology number (the kernel writes -1 where it has none), kept
// as its 32-bit pattern.
std::uint32_t ReadTopologyNumber(const Util::HostRoot &root, std::uint32_t cpu, const char *name) {
  const std::string path = CpuFile(cpu, name);
  const std::string text = Util::ReadAttribute(root, path);
  std::int64_t value = 0;
  // Parsing into a signed 64-bit value accepts -1, which the cast then stores as 0xFFFFFFFF.
  // Trailing characters, including a newline, make the text count as malformed.
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size()) Util::ThrowMalformed(path, text);
  return static_cast<std::uint32_t>(value);
}

// The CPUs that share the core with cpu, or nullopt when the kernel does not say.
std::optional<std::vector<std::uint32_t>> ReadThreadSiblings(const Util::HostRoot &root, std::uint32_t cpu) {
  // Tries core_cpus_list, then thread_siblings_list, and finally the mask file; the first one that
  // exists wins.
  for (const char *name : {"topology/core_cpus_list", "topology/thread_siblings_list"})
    if (auto ids = Util::ReadOptionalIdList(root, CpuFile(cpu, name))) return ids;
  return Util::ReadOptionalIdMask(root, CpuFile(cpu, "topology/thread_siblings"));
}

}  // namespace

std::string CpuFile(std::uint32_t cpu, const char *name) {
  return Halvo::Misc::StrPrintf("%s/cpu%u/%s", kCpuFolder, cpu, name);
}

std::vector<std::uint32_t> ReadOnlineCpus(const Util::HostRoot &root) {
  // If the online list is absent, the cpuN folders are scanned instead. A CPU without an online
  // file counts as online; only the text "0" excludes it.
  if (auto online = Util::ReadOptionalIdList(root, std::string(kCpuFolder) + "/online")) return *online;
  std::vector<std::uint32_t> cpus;
  for (const std::string &name : root.ListOptionalDirectory(kCpuFolder).value_or(std::vector<std::string>())) {
    const std::optional<std::uint32_t> id = Util::NumberedName(name, "cpu");
    if (id && Util::ReadOptionalAttribute(root, CpuFile(*id, "online")).value_or("1") != "0") cpus.push_back(*id);
  }
  // The directory listing has no set order, so it is sorted ascending.
  std::sort(cpus.begin(), cpus.end());
  return cpus;
}

std::uint32_t ReadPackageId(const Util::HostRoot &root, std::uint32_t cpu) {
  return ReadTopologyNumber(root, cpu, "topology/physical_package_id");
}

std::uint32_t CountCores(const Util::HostRoot &root, const std::vector<std::uint32_t> &cpus) {
  // A core is named by its lowest thread, or by its place where the kernel
  // lists no threads (die 0 on kernels without dies).
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> cores;
  for (const std::uint32_t cpu : cpus) {
    const std::optional<std::vector<std::uint32_t>> siblings = ReadThreadSiblings(root, cpu);
    if (siblings && !siblings->empty()) {
      // All siblings of one core report the same first entry, so the core is inserted only once.
      // For example, CPUs 0 and 4 that both list 0,4 count as one core.
      cores.emplace(UINT32_MAX, UINT32_MAX, siblings->front());
      continue;
    }
    const std::uint32_t die =
        root.Exists(CpuFile(cpu, "topology/die_id")) ? ReadTopologyNumber(root, cpu, "topology/die_id") : 0;
    cores.emplace(ReadPackageId(root, cpu), die, ReadTopologyNumber(root, cpu, "topology/core_id"));
  }
  return static_cast<std::uint32_t>(cores.size());
}

bool AnyCoreHasSiblings(const Util::HostRoot &root, const std::vector<std::uint32_t> &cpus) {
  return std::any_of(cpus.begin(), cpus.end(), [&](std::uint32_t cpu) {
    const std::optional<std::vector<std::uint32_t>> siblings = ReadThreadSiblings(root, cpu);
    // A missing or single-entry sibling list does not count as shared.
    return siblings && siblings->size() > 1;
  });
}

}  // namespace OstrelCtl::Hardware
