#pragma once
// CPUID as the library reads it on a chosen CPU, and the thread's CPU
// affinity, for tests that compare a command's rows with the library's.

#include <sched.h>

#include <vector>

#include "cpuidInfo/CpuidInfo.h"

namespace TestSupport {

cpu_set_t ThreadAffinity();

// Pins the calling thread to one set of CPUs for the life of the object.
class ScopedAffinity {
 public:
  explicit ScopedAffinity(const cpu_set_t &cpus);
  ~ScopedAffinity();
  ScopedAffinity(const ScopedAffinity &) = delete;
  ScopedAffinity &operator=(const ScopedAffinity &) = delete;

 private:
  cpu_set_t saved_;
};

cpu_set_t OnlyCpu(int cpu);

// Every node of a record, in walk order.
std::vector<CpuidInfoNode> Walk(const CpuidInfo *info);

// Every node the library gathers on that CPU, in walk order.
std::vector<CpuidInfoNode> CpuidNodesOn(int cpu);

}  // namespace TestSupport
