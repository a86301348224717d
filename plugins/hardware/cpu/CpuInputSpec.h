#pragma once
// The one parameter of the commands that ask about a single CPU.

#include <memory>

#include "kestrix/CallSpec.h"

namespace TarselCli::Hardware {

// The parameters of a command: only the required integer parameter "cpu" (-c)
// with that help text.
std::shared_ptr<Kestrix::CallSpec::InputSpec> NewCpuInputSpec(const char *description);

}  // namespace TarselCli::Hardware
