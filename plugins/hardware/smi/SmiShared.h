#pragma once
// What the two SMI commands share: the reading of a CPU's SMI record, and
// the columns of a sample.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrix/Columns.h"
#include "ostrelctl/Reliability.h"

namespace TarselCli::Hardware {

// Throws HalvoException when the host has no such CPU or cannot read its
// counter.
OstrelCtl::Reliability::SmiPcpuRecord ReadSmiRecord(std::int64_t cpuId);

// A sample and its place in the CPU's record.
struct SmiSampleRow {
  std::size_t index;
  const OstrelCtl::Reliability::SmiSample &sample;
};

using SmiSampleColumns = Kestrix::AutoCli::Columns<const SmiSampleRow>;

// What a sample read: when, and the count. Both commands show a sample with
// these fields, the history behind its place in the record.
std::vector<SmiSampleColumns::Column> SmiReadingColumns();

}  // namespace TarselCli::Hardware
