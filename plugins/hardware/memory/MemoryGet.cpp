/*
 * Reports the host's memory as a single record: physical and reliable memory in bytes, the NUMA
 * node count, and a hidden transparent huge page mode. ExecuteInternal makes one MemoryInfoImpl
 * and hands it to the static column set, whose getters read each value from it. The constructor
 * declares the result as a record of those same columns.
 */
#include "MemoryGet.h"

#include "kestrix/Columns.h"
#include "ostrelctl/memory/MemoryInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::MemoryInfoImpl;

namespace {

using MemoryColumns = AutoCli::Columns<MemoryInfoImpl>;

// Built once, on the first call, and shared by the constructor and ExecuteInternal. The getters
// take MemoryInfoImpl by non-const reference, so a record can only be made from a modifiable
// object.
const MemoryColumns &Columns() {
  static const MemoryColumns columns(
      "Memory",
      {
          MemoryColumns::Int("Physical Memory", [](MemoryInfoImpl &memory) { return memory.GetPhysicalMemory(); })
              .Units("Bytes")
              .Means("Memory of the host that is online, the kernel's own share included (MemTotal of /proc/meminfo on "
                     "hosts without memory blocks)."),
          MemoryColumns::Int("Reliable Memory", [](MemoryInfoImpl &memory) { return memory.GetReliableMemory(); })
              .Units("Bytes")
              .Means("Mirrored (reliable) memory; always 0, as Linux reports none."),
          MemoryColumns::Int("NUMA Node Count", [](MemoryInfoImpl &memory) { return memory.GetNumNUMANodes(); })
              .Means("Number of online NUMA nodes; 1 on a host without NUMA information."),
          MemoryColumns::Text("Transparent Huge Pages",
                              [](MemoryInfoImpl &memory) { return memory.GetTransparentHugePageMode().value_or(""); })
              .Means("The transparent huge page mode the kernel has chosen: always, madvise or never (the bracketed "
                     "word of /sys/kernel/mm/transparent_hugepage/enabled); empty on a kernel without them.")
              .Hidden(),
      });
  return columns;
}

}  // namespace

MemoryGet::MemoryGet()
    : DeclaredCommand({.description = "Get information about memory.",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to query memory: "}) {}

void MemoryGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                                const std::shared_ptr<CallSpec::Output> &output) {
  // Kept non-const because the column getters take MemoryInfoImpl& rather than a const reference.
  MemoryInfoImpl memoryInfo;
  // One record comes from this single object; a kernel without transparent huge pages yields an
  // empty mode through value_or instead of an absent value.
  output->SetRootObject(Columns().Record(memoryInfo));
}

}  // namespace TarselCli::Hardware
