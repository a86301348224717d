/*
 * Runs the CPUID library's gathering on a chosen CPU. ScopedAffinity pins the calling thread and
 * restores the saved mask when it is destroyed. The gathered record is walked into a vector and
 * then freed. A failure to get or set the affinity throws runtime_error with the errno text.
 */
#include "support/CpuidOnCpu.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace TestSupport {
namespace {

void SetThreadAffinity(const cpu_set_t &cpus) {
  if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
    throw std::runtime_error(std::string("sched_setaffinity: ") + std::strerror(errno));
  }
}

}  // namespace

cpu_set_t ThreadAffinity() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
    throw std::runtime_error(std::string("sched_getaffinity: ") + std::strerror(errno));
  }
  return cpus;
}

ScopedAffinity::ScopedAffinity(const cpu_set_t &cpus) : saved_(ThreadAffinity()) { SetThreadAffinity(cpus); }

ScopedAffinity::~ScopedAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }

cpu_set_t OnlyCpu(int cpu) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(cpu, &cpus);
  return cpus;
}

std::vector<CpuidInfoNode> Walk(const CpuidInfo *info) {
  std::vector<CpuidInfoNode> nodes;
  CpuidInfoIter iter;
  CpuidInfo_IterInit(&iter, info);
  for (CpuidInfoNode node; CpuidInfo_Next(info, &iter, &node);) nodes.push_back(node);
  return nodes;
}

std::vector<CpuidInfoNode> CpuidNodesOn(int cpu) {
  // The thread stays pinned until the function returns, so CpuidInfo_Populate runs on the chosen
  // CPU.
  const ScopedAffinity pinned(OnlyCpu(cpu));
  CpuidInfo *info = CpuidInfo_Populate(1, CpuidInfo_SimpleCPUIDQueryFunction);
  std::vector<CpuidInfoNode> nodes = Walk(info);
  CpuidInfo_Free(info);
  return nodes;
}

}  // namespace TestSupport
