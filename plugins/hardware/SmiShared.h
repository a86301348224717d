#pragma once
// What the two SMI commands share: their one parameter and the reading of a
// CPU's SMI record.

#include <cstdint>
#include <memory>

#include "kestrix/CallSpec.h"
#include "ostrelctl/Reliability.h"

namespace TarselCli::Hardware {

// The required integer parameter "cpu" (-c) with that help text.
std::shared_ptr<Kestrix::CallSpec::InputSpec> NewCpuInputSpec(const char *description);

// Throws HalvoException when the host has no such CPU or cannot read its
// counter.
OstrelCtl::Reliability::SmiPcpuRecord ReadSmiRecord(std::int64_t cpuId);

}  // namespace TarselCli::Hardware
