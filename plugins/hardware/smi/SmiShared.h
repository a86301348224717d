#pragma once
// What the two SMI commands share: the reading of a CPU's SMI record.

#include <cstdint>

#include "ostrelctl/Reliability.h"

namespace TarselCli::Hardware {

// Throws HalvoException when the host has no such CPU or cannot read its
// counter.
OstrelCtl::Reliability::SmiPcpuRecord ReadSmiRecord(std::int64_t cpuId);

}  // namespace TarselCli::Hardware
