/*
 * Builds the required "cpu" parameter that the SMI commands share, and reads one CPU's SMI record:
 * a sysinfo handle on the per-CPU SMI list is reset, given the CPU id as its instance path, then
 * its data is copied into the record.
 */
#include "SmiShared.h"

#include "ostrelctl/Sysinfo.h"

namespace TarselCli::Hardware {

std::shared_ptr<Kestrix::CallSpec::InputSpec> NewCpuInputSpec(const char *description) {
  auto cpu = Kestrix::CallSpec::ParameterSpec::New("cpu", Kestrix::CallSpec::ParameterType::Integer);
  cpu->SetRequired(true);
  cpu->SetShortName("c");
  cpu->SetDescription(description);
  auto spec = Kestrix::CallSpec::InputSpec::New();
  spec->AddParameter(cpu);
  return spec;
}

OstrelCtl::Reliability::SmiPcpuRecord ReadSmiRecord(std::int64_t cpuId) {
  OstrelCtl::Util::Sysinfo smi(QUELM_NODE_reliability_SMI_PCPUList);
  smi.ResetInstance();
  smi.AddInstancePath(cpuId);
  OstrelCtl::Reliability::SmiPcpuRecord record;
  smi.Get(&record, sizeof record);
  return record;
}

}  // namespace TarselCli::Hardware
