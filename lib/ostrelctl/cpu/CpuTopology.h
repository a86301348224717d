#pragma once
// Where the online CPUs sit: ids, packages and cores, from
// sys/devices/system/cpu.

#include <cstdint>
#include <string>
#include <vector>

#include "ostrelctl/HostRoot.h"

namespace OstrelCtl::Hardware {

// "sys/devices/system/cpu/cpuN".
std::string CpuFolder(std::uint32_t cpu);
// "sys/devices/system/cpu/cpuN/" + name.
std::string CpuFile(std::uint32_t cpu, const char *name);

// Ascending. From cpu/online, or on kernels without it (or captures that
// kept it empty) the cpuN folders whose "online" file does not say 0. Throws
// HalvoException when the tree has neither: it holds no host.
std::vector<std::uint32_t> ReadOnlineCpus(const Util::HostRoot &root);

// The CPUs the host has, online or not, ascending: from cpu/present, else
// every cpuN folder. Throws HalvoException when the tree has neither.
std::vector<std::uint32_t> ReadPresentCpus(const Util::HostRoot &root);

// topology/physical_package_id; a package the kernel reports as -1 is 0xffffffff.
std::uint32_t ReadPackageId(const Util::HostRoot &root, std::uint32_t cpu);
// A number of topology/ (core_id, die_id, cluster_id), or -1 where the
// kernel has no such file (an offline CPU has no topology folder).
std::int64_t ReadOptionalTopologyNumber(const Util::HostRoot &root, std::uint32_t cpu, const char *name);
// The CPUs sharing cpu's core, as a list ("0,4"); "" when the kernel does not say.
std::string ReadThreadSiblingsText(const Util::HostRoot &root, std::uint32_t cpu);

// The number of distinct cores among the CPUs: the kernel's groups of thread
// siblings, or (package, die, core id) on kernels that do not list them.
std::uint32_t CountCores(const Util::HostRoot &root, const std::vector<std::uint32_t> &cpus);

// Whether any of the CPUs shares its core with another online CPU.
bool AnyCoreHasSiblings(const Util::HostRoot &root, const std::vector<std::uint32_t> &cpus);

}  // namespace OstrelCtl::Hardware
