/*
 * Builds the view of one logical CPU from sysfs, /proc/cpuinfo and a CPUID reader, all read once
 * in the constructor. ReadCpuListingContext reads what a whole listing shares: the cpuinfo map,
 * the NUMA node lists and the online APIC ids. Each CpuImpl then only looks up its own id in that
 * context. Every CPU gets its node and topology numbers; only online CPUs go through
 * ReadOnlineFacts for model, speeds, microcode and CPUID data. GetCpuidLevels is the one getter
 * that reads the host again when called.
 */
#include "ostrelctl/cpu/CpuImpl.h"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"
#include "ostrelctl/SysfsText.h"
#include "ostrelctl/cpu/CpuTopology.h"
#include "ostrelctl/cpu/CpuidReader.h"
#include "ostrelctl/util/Attribute.h"

namespace OstrelCtl::Hardware {
namespace {

const char kNodeFolder[] = "sys/devices/system/node";

// The CPUs of one node folder: its cpulist, else the cpumap that older
// kernels alone have; nullopt when it says neither.
std::optional<Util::IdList> ReadCpusOfNode(const Util::HostRoot &root, const std::string &nodeName) {
  const std::string folder = Halvo::Misc::StrCat(kNodeFolder, "/", nodeName);
  if (auto cpus = Util::ReadOptionalIdList(root, folder + "/cpulist")) return cpus;
  return Util::ReadOptionalIdMask(root, folder + "/cpumap");
}

std::vector<NodeCpus> ReadNodes(const Util::HostRoot &root) {
  std::vector<NodeCpus> nodes;
  // A missing node folder reads as no nodes, and entries not named nodeN are skipped; a node that
  // has neither list is left out, so FindNumaNode falls back for its CPUs.
  for (const std::string &name : root.ListOptionalDirectory(kNodeFolder).value_or(std::vector<std::string>())) {
    const std::optional<std::uint32_t> node = Util::NumberedName(name, "node");
    if (!node) continue;
    if (std::optional<Util::IdList> cpus = ReadCpusOfNode(root, name)) nodes.push_back({*node, std::move(*cpus)});
  }
  return nodes;
}

// The node whose folder lists the CPU, else the node the CPU's own folder
// links to (cpuN/nodeM), else 0: a host without NUMA information is one node.
std::uint32_t FindNumaNode(const Util::HostRoot &root, std::uint32_t cpu, const std::vector<NodeCpus> &nodes) {
  for (const NodeCpus &node : nodes)
    if (node.cpus.Contains(cpu)) return node.id;
  for (const std::string &name : root.ListOptionalDirectory(CpuFolder(cpu)).value_or(std::vector<std::string>()))
    if (const std::optional<std::uint32_t> node = Util::NumberedName(name, "node")) return *node;
  return 0;
}

// The rated speed: the base frequency where the frequency driver knows it,
// else the highest it may set, else what the kernel measured at boot.
std::int64_t ReadCoreSpeed(const Util::HostRoot &root, std::uint32_t cpu, const CpuinfoEntry *cpuinfo) {
  for (const char *name : {"cpufreq/base_frequency", "cpufreq/cpuinfo_max_freq"})
    if (auto kilohertz = Util::ReadOptionalUnsignedAttribute(root, CpuFile(cpu, name)))
      return static_cast<std::int64_t>(*kilohertz) * 1000;
  // The cpuinfo speed is in megahertz and is rounded to whole hertz; the result is 0 when the CPU
  // has no cpuinfo entry.
  return cpuinfo ? std::llround(cpuinfo->megahertz * 1e6) : 0;
}

std::uint32_t ReadMicrocode(const Util::HostRoot &root, std::uint32_t cpu, const CpuinfoEntry *cpuinfo) {
  // The cpuinfo revision comes first; the sysfs file is read only when cpuinfo has none, and the
  // result is 0 when both are missing.
  if (cpuinfo && cpuinfo->microcode) return *cpuinfo->microcode;
  return static_cast<std::uint32_t>(
      Util::ReadOptionalUnsignedAttribute(root, CpuFile(cpu, "microcode/version")).value_or(0));
}

constexpr std::uint32_t kFrequencyLeaf = 0x16;

}  // namespace

CpuListingContext ReadCpuListingContext(const Util::HostRoot &root, const std::vector<std::uint32_t> &onlineCpus) {
  CpuListingContext context{ReadProcCpuinfo(root), ReadNodes(root), {}};
  for (const std::uint32_t cpu : onlineCpus) {
    const auto entry = context.cpuinfo.find(cpu);
    // APIC ids keep the order of onlineCpus. A CPU without a cpuinfo entry or APIC id adds
    // nothing, so CountSharing counts only the ids known here.
    if (entry != context.cpuinfo.end() && entry->second.apicId) context.onlineApicIds.push_back(*entry->second.apicId);
  }
  return context;
}

CpuImpl::CpuImpl(const Util::HostRoot &root, std::uint32_t id, const CpuListingContext &context, bool online)
    : root_(root), id_(id), online_(online) {
  numaNode_ = FindNumaNode(root, id, context.nodes);
  coreId_ = ReadOptionalTopologyNumber(root, id, "topology/core_id");
  dieId_ = ReadOptionalTopologyNumber(root, id, "topology/die_id");
  clusterId_ = ReadOptionalTopologyNumber(root, id, "topology/cluster_id");
  threadSiblings_ = ReadThreadSiblingsText(root, id);
  if (online) {
    ReadOnlineFacts(context);
    return;
  }
  // Only offline CPUs read the package this way. Because of the early return above, online ones
  // get it from ReadPackageId in ReadOnlineFacts.
  packageId_ = static_cast<std::uint32_t>(ReadOptionalTopologyNumber(root, id, "topology/physical_package_id"));
  // Neither /proc/cpuinfo nor CPUID can tell of a CPU that does not run.
  if (std::optional<CpuCaches> caches = ReadSysfsCaches(root, id)) caches_ = *caches;
}

void CpuImpl::ReadOnlineFacts(const CpuListingContext &context) {
  const auto found = context.cpuinfo.find(id_);
  const CpuinfoEntry *cpuinfo = found == context.cpuinfo.end() ? nullptr : &found->second;
  if (cpuinfo) {
    family_ = static_cast<std::uint8_t>(cpuinfo->family);
    model_ = static_cast<std::uint8_t>(cpuinfo->model);
    stepping_ = static_cast<std::uint8_t>(cpuinfo->stepping);
    brand_ = cpuinfo->brand;
    apicId_ = cpuinfo->apicId.value_or(0);
  }
  coreSpeed_ = ReadCoreSpeed(root_, id_, cpuinfo);
  packageId_ = ReadPackageId(root_, id_);
  microcode_ = ReadMicrocode(root_, id_, cpuinfo);

  const std::unique_ptr<CpuidReader> cpuid = CpuidReader::Open(root_, id_);
  if (cpuid) {
    // The type is bits 12 and 13 of leaf 1's eax: eax 0x00002000 gives type 2.
    type_ = static_cast<std::uint8_t>((cpuid->Query(1, 0).eax >> 12) & 0x3);
    // Leaf 0x16 is queried only when leaf 0 reports it as present; its ecx is scaled by 1000000,
    // so 100 becomes 100000000.
    if (cpuid->Query(0, 0).eax >= kFrequencyLeaf)
      busSpeed_ = static_cast<std::int64_t>(cpuid->Query(kFrequencyLeaf, 0).ecx) * 1000000;
  }
  // sysfs caches take precedence. CPUID decoding is the fallback and needs the APIC id read above;
  // without a reader the caches stay zero.
  if (std::optional<CpuCaches> caches = ReadSysfsCaches(root_, id_))
    caches_ = *caches;
  else if (cpuid)
    caches_ = ReadCpuidCaches(*cpuid, apicId_, context.onlineApicIds);
}

Halvo::Hardware::CpuidLevels CpuImpl::GetCpuidLevels() const {
  // A reader is opened anew on each call. Unlike the constructor, which goes on without one, this
  // throws when there is none.
  const std::unique_ptr<CpuidReader> cpuid = CpuidReader::Open(root_, id_);
  if (!cpuid)
    throw Halvo::Lib::HalvoException(Halvo::Misc::StrPrintf("CPU %u has no CPUID source (%s is missing)", id_,
                                                            Util::HostPath(CpuidDevicePath(id_)).c_str()),
                                     Tarsel::ErrorKind::Absent);
  Halvo::Hardware::CpuidLevels levels;
  // Each level in kCpuidLevels is queried at subleaf 0 and stored at the same index of
  // levels.level.
  for (std::size_t i = 0; i < std::size(Halvo::Hardware::kCpuidLevels); ++i)
    levels.level[i] = cpuid->Query(Halvo::Hardware::kCpuidLevels[i], 0);
  return levels;
}

}  // namespace OstrelCtl::Hardware
