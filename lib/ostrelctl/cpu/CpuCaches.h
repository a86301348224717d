#pragma once
// The level-2 and level-3 caches of one logical CPU.

#include <cstdint>
#include <optional>
#include <vector>

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HostRoot.h"
#include "ostrelctl/cpu/CpuidReader.h"

namespace OstrelCtl::Hardware {

struct CpuCaches {
  Halvo::Hardware::CpuCacheInfo l2{};
  Halvo::Hardware::CpuCacheInfo l3{};
};

// From cpuN/cache/indexM, or nullopt when the CPU has no cache folder.
// Throws HalvoException naming a file that is there but malformed.
std::optional<CpuCaches> ReadSysfsCaches(const Util::HostRoot &root, std::uint32_t cpu);

// From CPUID leaf 4 (0x8000001D on AMD and Hygon processors). A cache is
// shared by the online CPUs whose APIC ids differ from this one's only in the
// bits the cache's sharing field spans.
CpuCaches ReadCpuidCaches(const CpuidReader &cpuid, std::uint32_t apicId,
                          const std::vector<std::uint32_t> &onlineApicIds);

}  // namespace OstrelCtl::Hardware
