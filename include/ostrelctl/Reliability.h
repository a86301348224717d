#pragma once
// The reliability kernel information node: SMI counts per physical CPU.

#include <cstdint>

// reliability.SMI.PCPUList: one instance per online CPU, addressed by the CPU
// id as one integer component; its record is an SmiPcpuRecord.
extern const std::uint16_t QUELM_NODE_reliability_SMI_PCPUList;

namespace OstrelCtl::Reliability {

struct SmiSample {
  std::uint64_t timestampTC;  // when the count was read, in nanoseconds of the record's clock
  std::uint64_t smiCount;     // SMIs the CPU has taken since it was reset
};

// 144 bytes in the host's (little-endian) order. On Linux sample 0 is the
// CPU's SMI counter (MSR 0x34) read just now; the kernel keeps no history, so
// the other samples are zero.
struct SmiPcpuRecord {
  std::uint32_t cpuId;
  std::uint32_t sampleCount;  // samples that hold a reading, from sample 0 on
  std::uint32_t clock;        // clock of the time stamps, a clockid_t: CLOCK_MONOTONIC
  std::uint32_t reserved;     // zero
  SmiSample samples[8];
};
static_assert(sizeof(SmiPcpuRecord) == 144);

}  // namespace OstrelCtl::Reliability
