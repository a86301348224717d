#include "ostrelctl/cpu/CpuCaches.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "ostrelctl/SysfsText.h"
#include "ostrelctl/cpu/CpuTopology.h"
#include "ostrelctl/util/Attribute.h"

namespace OstrelCtl::Hardware {
namespace {

using Halvo::Hardware::CpuCacheInfo;
using Halvo::Hardware::CpuidRegisters;

// "512K", "30720K", "8M" or a plain byte count, as an int32.
std::int32_t ParseSize(const std::string &path, const std::string &text) {
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const std::string_view suffix(stop, static_cast<std::size_t>(text.data() + text.size() - stop));
  int shift = -1;
  if (suffix.empty()) shift = 0;
  if (suffix == "K") shift = 10;
  if (suffix == "M") shift = 20;
  if (suffix == "G") shift = 30;
  if (error != std::errc() || shift < 0 ||
      value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() >> shift))
    Util::ThrowMalformed(path, text);
  return static_cast<std::int32_t>(value << shift);
}

// The kernel leaves out the geometry it does not know (and captures keep
// such files empty): those read as 0.
std::int32_t ReadOptionalSize(const Util::HostRoot &root, const std::string &path) {
  const std::optional<std::string> text = Util::ReadOptionalValue(root, path);
  return text ? ParseSize(path, *text) : 0;
}

std::int32_t ReadOptionalCount(const Util::HostRoot &root, const std::string &path) {
  const std::uint64_t value = Util::ReadOptionalUnsignedAttribute(root, path).value_or(0);
  if (value > std::numeric_limits<std::int32_t>::max()) Util::ThrowMalformed(path, std::to_string(value));
  return static_cast<std::int32_t>(value);
}

// The number of CPUs in shared_cpu_list, or in shared_cpu_map on kernels
// that have only the mask; 0 when neither says.
std::int32_t ReadSharingCpus(const Util::HostRoot &root, const std::string &index) {
  std::optional<Util::IdList> ids = Util::ReadOptionalIdList(root, index + "/shared_cpu_list");
  if (!ids) ids = Util::ReadOptionalIdMask(root, index + "/shared_cpu_map");
  return ids ? static_cast<std::int32_t>(ids->Count()) : 0;
}

CpuCacheInfo ReadSysfsCache(const Util::HostRoot &root, const std::string &index) {
  return {ReadOptionalSize(root, index + "/size"), ReadOptionalCount(root, index + "/ways_of_associativity"),
          ReadOptionalCount(root, index + "/coherency_line_size"), ReadSharingCpus(root, index)};
}

// CPUID's cache descriptor (leaf 4 and 0x8000001D share the layout).
struct CacheDescriptor {
  std::uint32_t type;  // 0 none, 1 data, 2 instruction, 3 unified
  std::uint32_t level;
  CpuCacheInfo info;
  std::uint32_t sharingIds;  // how many APIC ids may share it
};

CacheDescriptor Decode(const CpuidRegisters &registers) {
  const std::uint32_t ways = (registers.ebx >> 22) + 1;
  const std::uint32_t partitions = ((registers.ebx >> 12) & 0x3ff) + 1;
  const std::uint32_t lineSize = (registers.ebx & 0xfff) + 1;
  const std::uint64_t sets = static_cast<std::uint64_t>(registers.ecx) + 1;
  // Up to 2^32 bytes per set times 2^32 sets: the product can exceed even 64 bits.
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(std::uint64_t{ways} * partitions * lineSize, sets, &size)) size = UINT64_MAX;
  CacheDescriptor descriptor{};
  descriptor.type = registers.eax & 0x1f;
  descriptor.level = (registers.eax >> 5) & 0x7;
  descriptor.info = {static_cast<std::int32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int32_t>::max())),
                     static_cast<std::int32_t>(ways), static_cast<std::int32_t>(lineSize), 0};
  descriptor.sharingIds = ((registers.eax >> 14) & 0xfff) + 1;
  return descriptor;
}

bool IsAmdLike(const CpuidRegisters &leaf0) {
  char vendor[12];
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  const std::string_view name(vendor, sizeof vendor);
  return name == "AuthenticAMD" || name == "HygonGenuine";
}

std::int32_t CountSharing(std::uint32_t sharingIds, std::uint32_t apicId, const std::vector<std::uint32_t> &apicIds) {
  if (apicIds.empty()) return static_cast<std::int32_t>(sharingIds);
  const int shift = static_cast<int>(std::bit_width(sharingIds - 1));  // sharingIds is at most 4096
  return static_cast<std::int32_t>(std::count_if(
      apicIds.begin(), apicIds.end(), [&](std::uint32_t other) { return other >> shift == apicId >> shift; }));
}

}  // namespace

std::optional<CpuCaches> ReadSysfsCaches(const Util::HostRoot &root, std::uint32_t cpu) {
  const std::string cacheFolder = CpuFile(cpu, "cache");
  const std::optional<std::vector<std::string>> indexes = root.ListOptionalDirectory(cacheFolder);
  if (!indexes) return std::nullopt;
  CpuCaches caches;
  for (const std::string &name : *indexes) {
    if (name.rfind("index", 0) != 0) continue;
    const std::string index = cacheFolder + "/" + name;
    if (Util::ReadOptionalValue(root, index + "/type") == "Instruction") continue;
    // A cache of unknown level is neither the L2 nor the L3.
    const std::int32_t level = ReadOptionalCount(root, index + "/level");
    if (level == 2) caches.l2 = ReadSysfsCache(root, index);
    if (level == 3) caches.l3 = ReadSysfsCache(root, index);
  }
  return caches;
}

CpuCaches ReadCpuidCaches(const CpuidReader &cpuid, std::uint32_t apicId,
                          const std::vector<std::uint32_t> &onlineApicIds) {
  constexpr std::uint32_t kAmdCacheLeaf = 0x8000001d;
  const CpuidRegisters leaf0 = cpuid.Query(0, 0);
  std::uint32_t leaf = 4;
  if (IsAmdLike(leaf0)) {
    if (cpuid.Query(0x80000000, 0).eax < kAmdCacheLeaf) return {};
    leaf = kAmdCacheLeaf;
  } else if (leaf0.eax < 4) {
    return {};
  }
  CpuCaches caches;
  // Real processors end the list with a type-0 descriptor well before this.
  for (std::uint32_t subleaf = 0; subleaf < 32; ++subleaf) {
    CacheDescriptor descriptor = Decode(cpuid.Query(leaf, subleaf));
    if (descriptor.type == 0) break;
    if (descriptor.type == 2) continue;
    descriptor.info.cpuCount = CountSharing(descriptor.sharingIds, apicId, onlineApicIds);
    if (descriptor.level == 2) caches.l2 = descriptor.info;
    if (descriptor.level == 3) caches.l3 = descriptor.info;
  }
  return caches;
}

}  // namespace OstrelCtl::Hardware
