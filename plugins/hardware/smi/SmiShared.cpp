/*
 * Holds what both SMI commands share. ReadSmiRecord fetches one CPU's SMI record through a Sysinfo
 * query on the per-CPU SMI node. SmiReadingColumns builds the time stamp and count columns that
 * each command shows for a sample.
 */
#include "SmiShared.h"

#include "ostrelctl/Sysinfo.h"

namespace TarselCli::Hardware {

OstrelCtl::Reliability::SmiPcpuRecord ReadSmiRecord(std::int64_t cpuId) {
  OstrelCtl::Util::Sysinfo smi(QUELM_NODE_reliability_SMI_PCPUList);
  // The instance path is cleared before the CPU id is added, so the query names only this CPU.
  smi.ResetInstance();
  smi.AddInstancePath(cpuId);
  OstrelCtl::Reliability::SmiPcpuRecord record;
  // Get fills the record in place, bounded by the record's size.
  smi.Get(&record, sizeof record);
  return record;
}

std::vector<SmiSampleColumns::Column> SmiReadingColumns() {
  // Returns a fresh vector on each call, which lets SmiHistoryGet move the columns out of it.
  return {
      SmiSampleColumns::Int("timestampTC", [](const SmiSampleRow &row) { return row.sample.timestampTC; })
          .Printf("%ld")
          .Means("When the count was read, in nanoseconds of the monotonic clock (time since boot); 0 for a sample "
                 "without reading."),
      SmiSampleColumns::Int("smiCount", [](const SmiSampleRow &row) { return row.sample.smiCount; })
          .Printf("%ld")
          .Means("System management interrupts the CPU had taken since it was reset, from its SMI counter; 0 for a "
                 "sample without reading."),
  };
}

}  // namespace TarselCli::Hardware
