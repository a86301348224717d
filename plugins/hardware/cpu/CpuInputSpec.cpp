/*
 * Builds the input of the single-CPU commands: one required integer parameter, cpu, with short
 * name c and the caller's help text.
 */
#include "CpuInputSpec.h"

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

}  // namespace TarselCli::Hardware
