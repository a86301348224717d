/*
 * Turns hyperthreading on or off for the whole host from the required boolean parameter, and
 * answers yes on success.
 */
#include "CpuSet.h"

#include "ostrelctl/CpuInfo.h"
#include "ostrelctl/HalvoException.h"
#include "ostrelctl/cpu/CpuInfoImpl.h"

namespace TarselCli::Hardware {

using namespace Kestrix;

CpuSet::CpuSet()
    : DeclaredCommand({.description = "Set properties that are global to all CPUs.",
                       .helpNote = "The hyperthreading setting is also kept in /etc/rivivodoz/hyperthreading, which\n"
                                   "rivivodoz-restore.service puts back at boot.",
                       .parameters = {{.name = "hyperthreading",
                                       .type = CallSpec::ParameterType::Boolean,
                                       .shortName = "t",
                                       .description = "Enable or disable hyperthreading",
                                       .required = true}},
                       .result = AutoCli::ResultShape::YesNo()}) {}

// A refusal shows the host's detailed reason alone.
void CpuSet::ExecuteInternal(const std::shared_ptr<CallSpec::Input> &input,
                             const std::shared_ptr<CallSpec::Output> &output) {
  // Read outside the try, so a failure to get the parameter is not turned into the host's detailed
  // message below.
  const bool hyperthreading = input->GetParameterBool("hyperthreading");
  // The try also covers constructing CpuInfoImpl. A HalvoException from either step ends with its
  // detailed message and kind, and no root object is set.
  try {
    OstrelCtl::Hardware::CpuInfoImpl cpuInfo;
    cpuInfo.SetHyperthreadingEnabled(hyperthreading);
    output->SetRootObject(MetaObj::MetaBool::New(true));
  } catch (const Halvo::Lib::HalvoException &error) {
    output->AddErrorMessage(error.GetDetailedMessage(), error.GetKind());
  }
}

}  // namespace TarselCli::Hardware
