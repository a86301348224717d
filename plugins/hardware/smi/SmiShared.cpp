#include "SmiShared.h"

#include "ostrelctl/Sysinfo.h"

namespace TarselCli::Hardware {

OstrelCtl::Reliability::SmiPcpuRecord ReadSmiRecord(std::int64_t cpuId) {
  OstrelCtl::Util::Sysinfo smi(QUELM_NODE_reliability_SMI_PCPUList);
  smi.ResetInstance();
  smi.AddInstancePath(cpuId);
  OstrelCtl::Reliability::SmiPcpuRecord record;
  smi.Get(&record, sizeof record);
  return record;
}

}  // namespace TarselCli::Hardware
