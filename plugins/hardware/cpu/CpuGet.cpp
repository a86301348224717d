#include "CpuGet.h"

#include "cpu/CpuInfoImpl.h"
#include "kestrix/Columns.h"
#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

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

std::shared_ptr<CpuGet> CpuGet::New() { return std::shared_ptr<CpuGet>(new CpuGet()); }

CpuGet::CpuGet() {
  SetDescription("Get properties that are global to all CPUs.");
  Columns().SetDefaults(*this);
  SetDefaultOutputParameter("show-header", "false");
}

std::shared_ptr<MetaObj::MetaStruct> CpuGet::GetOutputStructure() { return Columns().Template(); }

std::shared_ptr<CallSpec::InputSpec> CpuGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> CpuGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputStructure());
  return spec;
}

void CpuGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                             const std::shared_ptr<CallSpec::Output> &output) {
  CpuInfoImpl cpuInfo;
  try {
    output->SetRootObject(Columns().Record(cpuInfo));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to get CPU data : ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
