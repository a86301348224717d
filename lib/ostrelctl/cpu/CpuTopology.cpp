#include "ostrelctl/cpu/CpuTopology.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <tuple>

#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/util/Attribute.h"

namespace OstrelCtl::Hardware {
namespace {

const char kCpuFolder[] = "sys/devices/system/cpu";

// A signed topology number (the kernel writes -1 where it has none), kept
// as its 32-bit pattern.
std::uint32_t ParseTopologyNumber(const std::string &path, const std::string &text) {
  std::int64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size()) Util::ThrowMalformed(path, text);
  return static_cast<std::uint32_t>(value);
}

std::uint32_t ReadTopologyNumber(const Util::HostRoot &root, std::uint32_t cpu, const char *name) {
  const std::string path = CpuFile(cpu, name);
  return ParseTopologyNumber(path, Util::ReadAttribute(root, path));
}

// Kernels before dies were known have no die_id: all is die 0.
std::uint32_t ReadDieId(const Util::HostRoot &root, std::uint32_t cpu) {
  const std::string path = CpuFile(cpu, "topology/die_id");
  const std::optional<std::string> text = Util::ReadOptionalValue(root, path);
  return text ? ParseTopologyNumber(path, *text) : 0;
}

// The CPUs that share the core with cpu, or nullopt when the kernel does not say.
std::optional<Util::IdList> ReadThreadSiblings(const Util::HostRoot &root, std::uint32_t cpu) {
  for (const char *name : {"topology/core_cpus_list", "topology/thread_siblings_list"})
    if (auto ids = Util::ReadOptionalIdList(root, CpuFile(cpu, name))) return ids;
  return Util::ReadOptionalIdMask(root, CpuFile(cpu, "topology/thread_siblings"));
}

// The cpuN folders, less those whose "online" file says 0 when onlineOnly;
// nullopt when there are none.
std::optional<std::vector<std::uint32_t>> ReadCpuFolders(const Util::HostRoot &root, bool onlineOnly) {
  std::vector<std::uint32_t> cpus;
  bool anyCpuFolder = false;
  for (const std::string &name : root.ListOptionalDirectory(kCpuFolder).value_or(std::vector<std::string>())) {
    const std::optional<std::uint32_t> id = Util::NumberedName(name, "cpu");
    if (!id) continue;
    anyCpuFolder = true;
    if (!onlineOnly || Util::ReadOptionalAttribute(root, CpuFile(*id, "online")).value_or("1") != "0")
      cpus.push_back(*id);
  }
  if (!anyCpuFolder) return std::nullopt;
  std::sort(cpus.begin(), cpus.end());
  return cpus;
}

// The CPUs of the list file name, else of the cpuN folders (online ones
// alone when onlineOnly).
std::vector<std::uint32_t> ReadCpuIds(const Util::HostRoot &root, const char *name, bool onlineOnly) {
  if (auto listed = Util::ReadOptionalIdList(root, Halvo::Misc::StrCat(kCpuFolder, "/", name))) return listed->Ids();
  if (auto cpus = ReadCpuFolders(root, onlineOnly)) return *cpus;
  // A tree without CPUs is not a host: its counts would be zeros, not facts.
  Util::ThrowBadContent(kCpuFolder, "no online list and no cpuN folders");
}

}  // namespace

std::string CpuFolder(std::uint32_t cpu) { return Halvo::Misc::StrPrintf("%s/cpu%u", kCpuFolder, cpu); }

std::string CpuFile(std::uint32_t cpu, const char *name) { return Halvo::Misc::StrCat(CpuFolder(cpu), "/", name); }

std::vector<std::uint32_t> ReadOnlineCpus(const Util::HostRoot &root) { return ReadCpuIds(root, "online", true); }

std::vector<std::uint32_t> ReadPresentCpus(const Util::HostRoot &root) { return ReadCpuIds(root, "present", false); }

std::uint32_t ReadPackageId(const Util::HostRoot &root, std::uint32_t cpu) {
  return ReadTopologyNumber(root, cpu, "topology/physical_package_id");
}

std::int64_t ReadOptionalTopologyNumber(const Util::HostRoot &root, std::uint32_t cpu, const char *name) {
  const std::string path = CpuFile(cpu, name);
  const std::optional<std::string> text = Util::ReadOptionalValue(root, path);
  return text ? static_cast<std::int32_t>(ParseTopologyNumber(path, *text)) : -1;
}

std::string ReadThreadSiblingsText(const Util::HostRoot &root, std::uint32_t cpu) {
  const std::optional<Util::IdList> siblings = ReadThreadSiblings(root, cpu);
  return siblings ? siblings->Text() : std::string();
}

std::uint32_t CountCores(const Util::HostRoot &root, const std::vector<std::uint32_t> &cpus) {
  // A core is named by its lowest thread, or by its place where the kernel
  // lists no threads (die 0 on kernels without dies).
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> cores;
  for (const std::uint32_t cpu : cpus) {
    const std::optional<Util::IdList> siblings = ReadThreadSiblings(root, cpu);
    if (const std::optional<std::uint32_t> firstThread = siblings ? siblings->First() : std::nullopt) {
      cores.emplace(UINT32_MAX, UINT32_MAX, *firstThread);
      continue;
    }
    cores.emplace(ReadPackageId(root, cpu), ReadDieId(root, cpu), ReadTopologyNumber(root, cpu, "topology/core_id"));
  }
  return static_cast<std::uint32_t>(cores.size());
}

bool AnyCoreHasSiblings(const Util::HostRoot &root, const std::vector<std::uint32_t> &cpus) {
  return std::any_of(cpus.begin(), cpus.end(), [&](std::uint32_t cpu) {
    const std::optional<Util::IdList> siblings = ReadThreadSiblings(root, cpu);
    return siblings && siblings->Count() > 1;
  });
}

}  // namespace OstrelCtl::Hardware
