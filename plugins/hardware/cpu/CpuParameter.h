#pragma once
// The one parameter of the commands that ask about a single CPU.

#include "kestrix/CallSpec.h"

namespace TarselCli::Hardware {

// The required integer parameter "cpu" (-c) with that help text.
inline Kestrix::CallSpec::Parameter CpuParameter(const char *description) {
  return {.name = "cpu",
          .type = Kestrix::CallSpec::ParameterType::Integer,
          .shortName = "c",
          .description = description,
          .required = true};
}

}  // namespace TarselCli::Hardware
