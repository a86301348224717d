#include "CpuSet.h"

#include "cpu/CpuInfoImpl.h"
#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HalvoException.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

std::shared_ptr<CpuSet> CpuSet::New() { return std::shared_ptr<CpuSet>(new CpuSet()); }

CpuSet::CpuSet() { SetDescription("Set properties that are global to all CPUs."); }

std::shared_ptr<CallSpec::InputSpec> CpuSet::GetInputSpecInternal() {
  auto spec = CallSpec::InputSpec::New();
  auto hyperthreading = CallSpec::ParameterSpec::New("hyperthreading", CallSpec::ParameterType::Boolean);
  hyperthreading->SetRequired(true);
  hyperthreading->SetShortName("t");
  hyperthreading->SetDescription("Enable or disable hyperthreading");
  spec->AddParameter(hyperthreading);
  return spec;
}

std::shared_ptr<CallSpec::OutputSpec> CpuSet::GetOutputSpecInternal() {
  auto spec = CallSpec::OutputSpec::New();
  spec->SetRootObject(MetaObj::MetaBool::New());
  return spec;
}

// A refusal shows the host's detailed reason alone.
void CpuSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                             const std::shared_ptr<CallSpec::Output> &output) {
  const bool hyperthreading = input->GetParameterBool("hyperthreading");
  try {
    OstrelCtl::Hardware::CpuInfoImpl cpuInfo;
    cpuInfo.SetHyperthreadingEnabled(hyperthreading);
    output->SetRootObject(MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(error.GetDetailedMessage(), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
