#include "CpuGet.h"

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/Misc.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<CpuGet> CpuGet::New() { return std::shared_ptr<CpuGet>(new CpuGet()); }

CpuGet::CpuGet() {
  SetDescription("Get properties that are global to all CPUs.");
  SetDefaultOutputFormatter("simple");
  SetDefaultOutputParameter("fields:Cpu",
                            "CPU Packages,CPU Cores,CPU Threads,Hyperthreading Active,Hyperthreading "
                            "Supported,Hyperthreading Enabled,HV Support");
  SetDefaultOutputParameter("show-header", "false");
}

std::shared_ptr<MetaObj::MetaStruct> CpuGet::GetOutputStructure() {
  auto cpu = MetaObj::MetaStruct::New("Cpu");
  cpu->SetField("CPU Packages", MetaObj::MetaInt::New());
  cpu->SetField("CPU Cores", MetaObj::MetaInt::New());
  cpu->SetField("CPU Threads", MetaObj::MetaInt::New());
  cpu->SetField("Hyperthreading Active", MetaObj::MetaBool::New());
  cpu->SetField("Hyperthreading Supported", MetaObj::MetaBool::New());
  cpu->SetField("Hyperthreading Enabled", MetaObj::MetaBool::New());
  cpu->SetField("HV Support", MetaObj::MetaInt::New());
  cpu->SetField("HV Replay Capable", MetaObj::MetaBool::New());
  cpu->SetField("HV Replay Disabled Reasons", MetaObj::MetaList::New(MetaObj::MetaType::String));
  return cpu;
}

std::shared_ptr<CallSpec::InputSpec> CpuGet::GetInputSpecInternal() { return CallSpec::InputSpec::New(); }

std::shared_ptr<CallSpec::OutputSpec> CpuGet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(GetOutputStructure());
  return spec;
}

void CpuGet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &,
                             const std::shared_ptr<CallSpec::Output> &output) {
  OstrelCtl::Hardware::CpuInfoImpl cpuInfo;
  try {
    auto cpu = GetOutputStructure();
    cpu->SetField("CPU Packages", cpuInfo.GetNumCpuPackages());
    cpu->SetField("CPU Cores", cpuInfo.GetNumCpuCores());
    cpu->SetField("CPU Threads", cpuInfo.GetNumCpuThreads());
    cpu->SetField("Hyperthreading Active", cpuInfo.GetHyperthreadingActive());
    cpu->SetField("Hyperthreading Supported", cpuInfo.GetHyperthreadingAvailable());
    cpu->SetField("Hyperthreading Enabled", cpuInfo.GetHyperthreadingEnabled());
    cpu->SetField("HV Support", cpuInfo.GetHVSupport());
    cpu->SetField("HV Replay Capable", false);
    auto reasons = MetaObj::MetaList::New(MetaObj::MetaType::String);
    reasons->Add(MetaObj::MetaString::New("incompatible CPU"));
    cpu->SetField("HV Replay Disabled Reasons", reasons);
    output->SetRootObject(cpu);
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(Halvo::Misc::StrCat("Unable to get CPU data : ", error.what()), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
