#include "CpuGet.h"

#include "cpu/CpuInfoImpl.h"
#include "kestrix/Columns.h"
#include "ostrelctl/CpuInfo.h"

namespace TarselCli::Hardware {

using namespace Kestrix;
using OstrelCtl::Hardware::CpuInfoImpl;

namespace {

using CpuColumns = AutoCli::Columns<CpuInfoImpl>;

const CpuColumns &Columns() {
  static const CpuColumns columns(
      "Cpu",
      {
          CpuColumns::Int("CPU Packages", [](CpuInfoImpl &cpus) { return cpus.GetNumCpuPackages(); }),
          CpuColumns::Int("CPU Cores", [](CpuInfoImpl &cpus) { return cpus.GetNumCpuCores(); }),
          CpuColumns::Int("CPU Threads", [](CpuInfoImpl &cpus) { return cpus.GetNumCpuThreads(); }),
          CpuColumns::Bool("Hyperthreading Active", [](CpuInfoImpl &cpus) { return cpus.GetHyperthreadingActive(); }),
          CpuColumns::Bool("Hyperthreading Supported",
                           [](CpuInfoImpl &cpus) { return cpus.GetHyperthreadingAvailable(); }),
          CpuColumns::Bool("Hyperthreading Enabled", [](CpuInfoImpl &cpus) { return cpus.GetHyperthreadingEnabled(); }),
          CpuColumns::Int("HV Support", [](CpuInfoImpl &cpus) { return cpus.GetHVSupport(); }),
          // Replay needs a hypervisor feature no CPU of this host offers.
          CpuColumns::Bool("HV Replay Capable", [](CpuInfoImpl &) { return false; }).Hidden(),
          CpuColumns::Texts("HV Replay Disabled Reasons",
                            [](CpuInfoImpl &) { return std::vector<std::string>{"incompatible CPU"}; })
              .Hidden(),
      });
  return columns;
}

}  // namespace

CpuGet::CpuGet()
    : DeclaredCommand({.description = "Get properties that are global to all CPUs.",
                       .result = AutoCli::ResultShape::RecordOf(Columns()),
                       .failurePrefix = "Unable to get CPU data : "}) {
  SetDefaultOutputParameter("show-header", "false");
}

void CpuGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                             const std::shared_ptr<CallSpec::Output> &output) {
  CpuInfoImpl cpuInfo;
  output->SetRootObject(Columns().Record(cpuInfo));
}

}  // namespace TarselCli::Hardware
